/*
 * Finds or builds the pipeline of a draw in a fixed order: the memo of the last hit, the map of
 * finished pipelines, the map of builds under way, and only then a new build. A build reports
 * through FinishPipeline on a shared PendingPipeline, and the drawing thread moves the result to
 * the finished map when it collects it. How long a draw may wait depends on the setting, the frame
 * number and a budget that timed waits use up until it is refilled.
 */
#include "gpu/renderer/pipelines.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <utility>

#include "gpu/cp_clock.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/pipeline_build.h"
#include "gpu/renderer/pipeline_threads.h"
#include "gpu/renderer/shader_cache.h"
#include "settings/store.h"

namespace gpu::renderer {
namespace {

constexpr settings::Id kAsyncShaders = 123;
constexpr int32_t kPipelineWait = 5;  // the command processor's wait kind

PipelineBuilder g_builder = nullptr;

void Build(const PipelineJob& job) { (g_builder != nullptr ? g_builder : BuildPipeline)(job); }

// Step 6: waits as the setting and the budget allow; true when the build has ended.
bool WaitForBuild(PipelineState& s, PendingPipeline& pending) {
  std::unique_lock lock(pending.mutex);
  const bool async = settings::GetValue(kAsyncShaders) != 0;
  // Below fullWaitFrame a draw waits to the end even with the setting on: with its initial 120,
  // frame 119 waits in full and frame 120 is the first with timed waits.
  if (!async || s.frame < s.fullWaitFrame) {
    pending.done.wait(lock, [&] { return pending.ready; });
    return true;
  }
  // Each build gets one timed wait; after it has run out, later draws only look at ready. An
  // overdrawn budget counts as 0.
  const int64_t allowedUs = pending.waited || s.waitBudgetUs < 0 ? 0 : s.waitBudgetUs;
  const int64_t start = NowNs();
  if (!pending.ready && allowedUs > 0) {
    ++s.timedWaits;
    // A larger count of microseconds would overflow when multiplied by 1000 into nanoseconds.
    const int64_t limit = std::numeric_limits<int64_t>::max() / 1000;
    const auto wait = std::chrono::microseconds(allowedUs > limit ? limit : allowedUs);
    pending.done.wait_for(lock, wait, [&] { return pending.ready; });
  }
  // Charges the time spent, not the time allowed: with 2000 left and a build ready after 500,
  // other draws still have 1500.
  s.waitBudgetUs -= (NowNs() - start) / 1000;  // may go below 0
  if (!pending.ready && allowedUs > 0) pending.waited = true;
  return pending.ready;
}

}  // namespace

uint64_t HashPipelineKey(const PipelineKey& key) {
  // Ten 8-byte words cover the 80 packed bytes exactly, so the hash sees the same bytes as the
  // memcmp of operator==.
  uint64_t words[10];
  std::memcpy(words, &key, sizeof words);
  uint64_t h = 0xCBF29CE484222325ull;
  // The shift reads h as it was before this step and folds its high bits down, since a multiply
  // carries changes only upwards.
  for (uint64_t w : words) h = ((h ^ w) * 0x100000001B3ull) ^ (h >> 29);
  return h;
}

size_t PipelineKeyHash::operator()(const PipelineKey& key) const { return HashPipelineKey(key); }

PipelineState& Pipelines() {
  static PipelineState state;
  return state;
}

void SetPipelineBuilderForTesting(PipelineBuilder builder) { g_builder = builder; }

void RefillPipelineWaitBudget() { Pipelines().waitBudgetUs = RendererOptions().pipelineWaitUs; }

void PutOffTimedPipelineWaits(uint64_t frame) { Pipelines().fullWaitFrame = frame + 120; }

void FinishPipeline(PendingPipeline& pending, VkPipeline pipeline, double compileMs) {
  {
    // GetPipeline reads pipeline and compileMs without the lock once it has seen ready under it,
    // so they must be set before this lock is released.
    std::lock_guard lock(pending.mutex);
    pending.pipeline = pipeline;
    pending.compileMs = compileMs;
    pending.ready = true;
  }
  pending.done.notify_all();
}

VkPipeline GetPipeline(const PipelineKey& key, VkPipelineLayout layout, bool& notReady) {
  notReady = false;
  PipelineState& s = Pipelines();
  // A failed build sits in the ready map as null. The memo passes over it, and the map lookup
  // returns it without queueing the build again.
  if (s.memoSet && s.memo != VK_NULL_HANDLE && s.memoKey == key) return s.memo;
  if (const auto found = s.ready.find(key); found != s.ready.end()) {
    s.memoSet = true;
    s.memoKey = key;
    s.memo = found->second;
    return found->second;
  }
  std::shared_ptr<PendingPipeline> pending;
  if (const auto found = s.pending.find(key); found != s.pending.end()) {
    pending = found->second;
  } else {
    ++s.requested;
    pending = std::make_shared<PendingPipeline>();
    pending->requestedAtNs = NowNs();
    pending->requestedFrame = s.frame;
    s.pending.emplace(key, pending);
    // The job and the drop callback hold their own shares of the record, so a builder can still
    // notify through it after the draw has erased the map entry.
    PipelineJob job{pending, key, layout, FindShader(key.vertexShader), FindShader(key.pixelShader)};
    // A build the quit's stop drops ends as a failed one, so no draw waits for it for ever.
    const auto dropped = [pending] { FinishPipeline(*pending, VK_NULL_HANDLE, 0); };
    if (!QueueBuild([job] { Build(job); }, dropped)) {
      const int64_t start = NowNs();
      Build(job);
      AddMsSince(s.pipelineMs, start);
    }
  }
  CpTimeScope scope;
  if (IsCommandProcessorThread()) scope.Switch(kPipelineWait);
  const int64_t waitStart = NowNs();
  const bool ready = WaitForBuild(s, *pending);
  scope.Stop();
  AddMsSince(s.pipelineMs, waitStart);
  // The entry stays in the pending map, so the next draw of this key joins the same build.
  if (!ready) {
    notReady = true;
    ++s.toldNotReady;
    return VK_NULL_HANDLE;
  }
  if (RendererOptions().pipelineLog)
    std::fprintf(stderr,
                 "[pipeline] vs %016llx ps %016llx: %.1f ms to compile, ready %.1f ms and %llu frames after the first "
                 "draw\n",
                 static_cast<unsigned long long>(key.vertexShader), static_cast<unsigned long long>(key.pixelShader),
                 pending->compileMs, static_cast<double>(NowNs() - pending->requestedAtNs) / 1e6,
                 static_cast<unsigned long long>(s.frame - pending->requestedFrame));
  ++s.collected;
  const VkPipeline pipeline = pending->pipeline;
  s.ready[key] = pipeline;
  s.pending.erase(key);
  return pipeline;
}

}  // namespace gpu::renderer
