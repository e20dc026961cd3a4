#pragma once
// The type-3 executor's process-wide state, and what the diagnostics, the vertical blank and
// the video imports read or set of it. Everything but the atomics is touched only on
// "dfmnw-cp".

#include <atomic>
#include <cstdint>

namespace gpu {

// The WAIT_REG_MEM in progress, for the hang report.
struct WaitRecord {
  std::atomic<uint32_t> info{0};  // data dword 0: function in bits 0-2, bit 4 memory
  std::atomic<uint32_t> pollWord{0};
  std::atomic<uint32_t> reference{0};
  std::atomic<uint32_t> mask{0};
  std::atomic<int64_t> startNs{0};  // 0: not waiting
};

// What SWAP keeps between frames; the stamps are on the guest clock.
struct FrameTiming {
  bool started = false;
  int64_t lastFrameNs = 0;
  int64_t lastSampleNs = 0;
  double worstFrameMs = 0;
  uint32_t vblanksAtLastFrame = 0;
  uint64_t drawsAtLastSample = 0;
  uint64_t busyAtLastSample = 0;
  uint64_t gpuExecutingAtLastSample = 0;  // us
  uint64_t gpuBusyAtLastSample = 0;       // us
};

struct ExecutorState {
  uint64_t binMask = ~0ull;
  uint64_t binSelect = ~0ull;
  std::atomic<uint64_t> draws{0};
  std::atomic<uint64_t> frames{0};
  uint32_t unhandled[128] = {};
  WaitRecord wait;
  FrameTiming timing;
  uint32_t indirectDepth = 0;
};
// Constant-initialised, so every packet reaches it without a call or a guard.
extern ExecutorState g_executor;
inline ExecutorState& Executor() { return g_executor; }

// Raised once per guest vblank and once per SWAP.
extern std::atomic<uint32_t> EventCounter;
// Guest vblanks delivered so far.
extern std::atomic<uint32_t> GuestVblanks;
// Set by the hang test: no WAIT_REG_MEM completes while it is 1.
extern std::atomic<uint8_t> HoldWaits;
// Set by the watchdog's crash test; never cleared. The next VdSwap crashes on its thread.
extern std::atomic<uint8_t> CrashAtNextSwap;

// SWAP packets executed.
uint64_t GetFrameCount();
// Monotonic ns at which the WAIT_REG_MEM in progress began failing; 0 when none.
int64_t WaitStartNs();

// function (low 3 bits): 0 never, 1 <, 2 <=, 3 ==, 4 !=, 5 >=, 6 >, 7 always; unsigned.
bool CompareWaitValue(uint32_t function, uint32_t maskedValue, uint32_t reference);

}  // namespace gpu
