#pragma once
// Back-off of the game's busy waits: counts its zero-length delays, yields and GPU fence
// waits, and with DFMNW_BACKOFF_LOG=1 prints a "[backoff]" statistics line every 10 s.

#include <cstdint>

namespace cpu {

enum class BackoffRow : int {
  kSleep0 = 0,   // zero-length delays of the kernel's delay import
  kYield = 1,    // the kernel's yield import
  kGpuWait = 2,  // the game's GPU fence wait
};

// Counts a call of the row and yields the processor.
void BackoffYield(BackoffRow row);
// Counts a call of the "yield" row (the yield import yields itself).
void BackoffCountWait();
// Counts a call of the "gpu wait" row; does not sleep.
void BackoffSleep0();
// Whether the fence wait may take the sleep path: false for every row in this build.
bool BackoffSleepEnabled(BackoffRow row);
// The back-off sleep: sleeps `us` microseconds, or only yields for a second after a sleep
// that came back late.
void BackoffSleepUs(BackoffRow row, uint64_t us);

// Tests give the back-off a clock (host monotonic ns) and a sleep of their own, so that its
// windows, lateness and counts don't depend on the machine's load; null restores the host
// clock and SleepForUs.
using BackoffNowNs = int64_t (*)();
using BackoffSleep = void (*)(uint64_t us);
void SetBackoffTimeForTesting(BackoffNowNs now_ns, BackoffSleep sleep_us);

}  // namespace cpu
