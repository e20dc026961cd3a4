#pragma once
// A renderer double for command-processor tests: records every call with its arguments,
// answers ReportZpd and CaptureFrontBuffer as told, and hands jobs on in one of three ways:
// at once on the caller's thread (the default, as a renderer without a device does), held
// back until the test runs them on a thread of its own (as the GPU-done thread would), or
// with the caller blocked inside RunWhenGpuDone until the test lets it go.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpu/renderer/testing.h"

namespace test_support {

class RecordingRenderer : public gpu::renderer::TestRenderer {
 public:
  struct Call {
    std::string name;
    std::vector<uint64_t> args;
  };
  enum class Jobs { kAtOnce, kHeld, kBlockCaller };

  RecordingRenderer() { gpu::renderer::SetTestRenderer(this); }
  ~RecordingRenderer() override {
    gpu::renderer::SetTestRenderer(nullptr);
    Release();
  }
  RecordingRenderer(const RecordingRenderer&) = delete;
  RecordingRenderer& operator=(const RecordingRenderer&) = delete;

  // --- what the test sets and reads ---
  void SetJobs(Jobs mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
  }
  void AnswerReportZpd(bool answer) {
    std::lock_guard lock(mutex_);
    zpd_answer_ = answer;
  }
  void AnswerCapture(bool answer) {
    std::lock_guard lock(mutex_);
    capture_answer_ = answer;
  }
  std::vector<Call> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  size_t Count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return CountLocked(name);
  }
  std::vector<std::string> Names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const Call& call : calls_) names.push_back(call.name);
    return names;
  }
  void ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // Waits (at most 20 s, so a broken command processor fails instead of hanging) until the
  // call was made `count` times; true when it was.
  bool WaitForCount(const std::string& name, size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return CountLocked(name) >= count; });
  }
  size_t HeldJobs() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // Runs the oldest `count` held jobs, in order, on a thread of its own, and waits for it.
  void RunHeldJobs(size_t count = SIZE_MAX) {
    std::vector<gpu::renderer::GpuJob> jobs;
    {
      std::lock_guard lock(mutex_);
      while (count-- > 0 && !held_.empty()) {
        jobs.push_back(std::move(held_.front()));
        held_.pop_front();
      }
    }
    std::thread doneThread([&] {
      for (auto& job : jobs) job();
    });
    doneThread.join();
  }
  // With kBlockCaller: waits until a caller is blocked inside RunWhenGpuDone.
  bool WaitForBlockedCaller() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return blocked_ > 0; });
  }
  // Lets every blocked caller go on (each then runs its job) and blocks no more.
  void Release() {
    std::lock_guard lock(mutex_);
    mode_ = Jobs::kAtOnce;
    changed_.notify_all();
  }

  // --- the renderer's calls ---
  bool Initialize(gpu::RegisterFile& registers) override {
    Note("Initialize", {reinterpret_cast<uintptr_t>(&registers)});
    return false;
  }
  void SubmitNow() override { Note("SubmitNow", {}); }
  void SubmitIfIdle() override { Note("SubmitIfIdle", {}); }
  void SubmitIfDue() override { Note("SubmitIfDue", {}); }
  void SubmitAndWaitIdle() override { Note("SubmitAndWaitIdle", {}); }
  void RunWhenGpuDone(gpu::renderer::GpuJob job) override {
    std::unique_lock lock(mutex_);
    calls_.push_back({"RunWhenGpuDone", {}});
    changed_.notify_all();
    if (mode_ == Jobs::kHeld) {
      held_.push_back(std::move(job));
      return;
    }
    if (mode_ == Jobs::kBlockCaller) {
      ++blocked_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return mode_ != Jobs::kBlockCaller; });
      --blocked_;
    }
    lock.unlock();
    job();
  }
  void Draw(uint32_t initiator, uint32_t indexBase, uint32_t indexSize) override {
    Note("Draw", {initiator, indexBase, indexSize});
  }
  void LoadShader(uint32_t type, const uint32_t* microcode, uint32_t dwordCount) override {
    Note("LoadShader", {type, reinterpret_cast<uintptr_t>(microcode), dwordCount});
  }
  bool ReportZpd(uint32_t address) override {
    Note("ReportZpd", {address});
    std::lock_guard lock(mutex_);
    return zpd_answer_;
  }
  bool CaptureFrontBuffer(const uint32_t* fetchConstant, uint32_t width, uint32_t height, float inBetweenTime,
                          uint32_t passThrough0, uint32_t passThrough1) override {
    std::vector<uint64_t> args(fetchConstant, fetchConstant + 6);
    args.insert(args.end(), {width, height, static_cast<uint64_t>(inBetweenTime * 1000), passThrough0, passThrough1});
    Note("CaptureFrontBuffer", args);
    std::lock_guard lock(mutex_);
    return capture_answer_;
  }
  void EndFrame(uint64_t frame) override { Note("EndFrame", {frame}); }
  void LogHitch(uint64_t frame, double frameMs, uint32_t vblanks) override {
    Note("LogHitch", {frame, static_cast<uint64_t>(frameMs * 1000), vblanks});
  }
  void SetFrameTimes(const gpu::renderer::FrameTimes& times) override {
    Note("SetFrameTimes", {static_cast<uint64_t>(times.cpMs * 1000), static_cast<uint64_t>(times.gpuMs * 1000),
                           static_cast<uint64_t>(times.draws * 1000)});
  }
  void SnapshotPassCounters(gpu::renderer::RenderCounters& counters) override {
    Note("SnapshotPassCounters", {});
    counters = {};
  }
  void GetCounters(gpu::renderer::ScaledCounters& counters) override {
    Note("GetCounters", {});
    counters = {};
  }
  void GetMemoryBudget(gpu::renderer::MemoryUse& use) override {
    Note("GetMemoryBudget", {});
    use = {};
  }
  void LogZpdCounts(const char* label) override { Note("LogZpdCounts", {}); }

 private:
  void Note(const char* name, std::vector<uint64_t> args) {
    std::lock_guard lock(mutex_);
    calls_.push_back({name, std::move(args)});
    changed_.notify_all();
  }
  size_t CountLocked(const std::string& name) const {
    size_t n = 0;
    for (const Call& call : calls_) n += call.name == name;
    return n;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;
  std::deque<gpu::renderer::GpuJob> held_;
  Jobs mode_ = Jobs::kAtOnce;
  int blocked_ = 0;
  bool zpd_answer_ = false;
  bool capture_answer_ = false;
};

}  // namespace test_support
