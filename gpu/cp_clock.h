#pragma once
// The command processor's busy-time accounting. Busy time is the time "dfmnw-cp" spends on
// batches less the waits charged to CpTimeScope; the waits are split by kind:
//   0 WAIT_REG_MEM polling   1 front-buffer capture   2 range-watch waits   3 submit-and-wait
//     (and a submission's wait for the queue, which video output holds up to its present)
//   4 frame-slot waits       5 pipeline work          6 suspended (inside a wait or a submit)
// Only "dfmnw-cp" charges; everything is read without locks by the statistics. With its CPU
// timed (DFMNW_GPU_TIMING=1), the thread's CPU time is also split: the CPU its waits took
// (the charged ones, and polling for the game's next packets with no batch to run), so that
// what is left is the CPU of its work.

#include <atomic>
#include <cstdint>

namespace gpu {

inline constexpr int kCpWaitKinds = 7;

struct CpClocks {
  std::atomic<uint64_t> busyTotal{0};
  std::atomic<uint64_t> excludedTotal{0};
  std::atomic<uint64_t> kindTotals[kCpWaitKinds] = {};
  std::atomic<int64_t> busyMark{0};
  std::atomic<int64_t> excludedMark{0};
  // The CPU split, kept only while `cpuTimed` (thread CPU nanoseconds).
  std::atomic<bool> cpuTimed{false};
  std::atomic<uint64_t> idleCpuTotal{0};  // polling with no batch to run
  std::atomic<uint64_t> waitCpuTotal{0};  // inside the charged waits
  // The game's own frame figures, from the game patches' frame-statistics hooks; those are
  // off, so they stay 0. The hitch line takes the longest frame with an exchange to 0.
  std::atomic<uint64_t> gameLongestFrameNs{0};
  std::atomic<uint64_t> gamePresentNs{0};
  std::atomic<uint64_t> gameWaitNs{0};
};
CpClocks& Clocks();

// Marks the calling thread as the command processor's, the one thread whose scopes charge.
void MarkCommandProcessorThread();
bool IsCommandProcessorThread();

// The calling thread's CPU time (user and system), in nanoseconds.
uint64_t ThreadCpuNs();

// Starts a busy stretch: the busy mark is now, the excluded mark the excluded total.
void BeginCpBusy();
// Brings the busy total up to now; adds nothing when more was excluded than elapsed, or when
// no stretch was begun (a mark of 0).
void AccountCpBusy();

// A wait of "dfmnw-cp" left out of its busy time.
struct CpTimeScope {
  int32_t kind = 0;
  int64_t start = 0;
  bool open = false;
  uint64_t cpuStart = 0;  // the thread's CPU clock at the start, 0 when its CPU isn't timed

  // Charges the open wait to its kind, then opens one of `newKind` from now.
  void Switch(int32_t newKind);
  // Charges the open wait and closes it.
  void Stop();
  // The renderer's scopes: charges from start to now to the scope's kind.
  void End();
};

}  // namespace gpu
