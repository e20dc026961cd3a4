#pragma once
// Shared pieces of the write guard's tests: the guard set up once per process with the real
// crash handlers in front of it, fresh 256 KB blocks of the physical region for each case
// (the guard is process-wide), submission numbers above every earlier one, and the stand-in
// threads of the GPU side.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "gpu/guard/guard.h"
#include "gpu/guard/guard_internal.h"
#include "platform/crash_handlers.h"
#include "runtime/kernel/guest_memory.h"

namespace guardtest {

namespace guard = gpu::guard;

// The write sequence before anything was stamped, and the first stamp the process made.
inline std::uint64_t g_sequence_at_start = 0;
inline std::uint64_t g_first_stamp = 0;

inline constexpr std::uint32_t kBlockSize = 0x40000;

inline void EnsureGuard() {
  static std::once_flag once;
  std::call_once(once, [] {
    guard::Init();
    platform::InstallCrashHandlers(guard::OnHostFault, nullptr);
    g_sequence_at_start = guard::WriteSequence();
    // The last block is kept for this one stamp.
    g_first_stamp = guard::NoteWrite(0xA0000000 + 0x1FFC0000, 4096, guard::kWriterRange, 0);
  });
}

// Blocks of their own for one case, from block 8 up (the last one is the first stamp's).
inline std::uint32_t FreshBlocks(std::uint32_t count = 1) {
  static std::atomic<std::uint32_t> next{8};
  const std::uint32_t block = next.fetch_add(count);
  if (block + count >= 2047) std::abort();
  return block * kBlockSize;
}

inline std::uint32_t Guest(std::uint32_t offset, int view = 0) {
  return kernel::kPhysicalViews[view] + offset;
}
inline std::uint8_t* Host(std::uint32_t offset, int view = 0) {
  return kernel::g_guest_memory.base + kernel::kPhysicalViews[view] + offset;
}
inline void Write(std::uint32_t offset, std::uint32_t value = 1) {
  *reinterpret_cast<volatile std::uint32_t*>(Host(offset)) = value;
}
inline std::uint32_t Read(std::uint32_t offset) {
  return *reinterpret_cast<volatile std::uint32_t*>(Host(offset));
}

inline std::uint32_t HostPage(std::uint32_t offset) { return offset >> guard::g.page_shift; }
inline std::uint8_t State(std::uint32_t offset) { return guard::g.state[HostPage(offset)].load(); }
inline bool Watched(std::uint32_t offset) { return guard::g.watched[HostPage(offset)].load() != 0; }
inline std::uint64_t Stamp(std::uint32_t offset) { return guard::g.stamp[offset >> 12].load(); }

// Submission numbers for one case: base + k lies above everything completed or registered
// before, so cases never lower the completed submission.
inline std::uint64_t FreshSubmissions() {
  static std::atomic<std::uint64_t> next{1000};
  return next.fetch_add(1000);
}

// Waits until a stalled thread asks for its submission (no clock involved).
inline void WaitForStallRequest() {
  while (guard::StallRequested.exchange(0) == 0) std::this_thread::yield();
}

// The stand-in command processor: a GPU-side thread that, once a stall asks for it, completes
// the submission.
class Completer {
 public:
  explicit Completer(std::uint64_t submission)
      : thread_([submission] {
          guard::MarkThreadGpuSide();
          WaitForStallRequest();
          guard::SetCompletedSubmission(submission);
        }) {}
  ~Completer() { thread_.join(); }

 private:
  std::thread thread_;
};

class GuardCase : public ::testing::Test {
 protected:
  void SetUp() override { EnsureGuard(); }
};

}  // namespace guardtest
