// With DFMNW_BACKOFF_LOG=1 (set for this program) the back-off counts its calls and prints
// the statistics of each 10-second window. The back-off runs on an injected clock and sleep
// here, so every count, window and lateness is exact whatever the machine's load.

#include <gtest/gtest.h>

#include <string>

#include "runtime/cpu/backoff.h"

namespace {

constexpr int64_t kStart = 1'000'000'000'000;  // the injected clock's first reading
int64_t g_now = kStart;
int64_t g_oversleep_ns = 0;  // how late each injected sleep comes back

int64_t Now() { return g_now; }
void Sleep(uint64_t us) { g_now += static_cast<int64_t>(us) * 1000 + g_oversleep_ns; }

TEST(Backoff, PrintsEachWindowsRatesSleepsAndLatenessTenSecondsApart) {
  EXPECT_FALSE(cpu::BackoffSleepEnabled(cpu::BackoffRow::kGpuWait));
  cpu::SetBackoffTimeForTesting(Now, Sleep);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 50; ++i) cpu::BackoffYield(cpu::BackoffRow::kSleep0);  // starts the windows
  for (int i = 0; i < 20; ++i) cpu::BackoffCountWait();
  for (int i = 0; i < 9; ++i) cpu::BackoffSleep0();
  for (int i = 0; i < 3; ++i) cpu::BackoffSleepUs(cpu::BackoffRow::kGpuWait, 200);
  // One sleep 3 ms late (more than the 2 ms slack): for the next second the sleeps only yield.
  g_oversleep_ns = 3'000'000;
  cpu::BackoffSleepUs(cpu::BackoffRow::kGpuWait, 200);
  g_oversleep_ns = 0;
  cpu::BackoffSleepUs(cpu::BackoffRow::kGpuWait, 200);
  g_now += 990'000'000;  // still inside that second
  cpu::BackoffSleepUs(cpu::BackoffRow::kGpuWait, 200);
  g_now = kStart + 9'999'999'999;
  cpu::BackoffSleep0();  // one ns before the window's end: no report
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  g_now = kStart + 10'000'000'000;
  testing::internal::CaptureStderr();
  cpu::BackoffSleep0();  // the eleventh call of the row, and the one that reports
  cpu::BackoffSleep0();  // the next window
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[backoff] 10 s: sleep0 5/s, slept 0/s (avg 0 us, max 0 us), late 0, yielded after "
            "late 0; yield 2/s, slept 0/s (avg 0 us, max 0 us), late 0, yielded after late 0; "
            "gpu wait 1/s, slept 0/s (avg 950 us, max 3200 us), late 1, yielded after late 2\n");

  // The report emptied the counters; the next window starts 10 s after the first.
  for (int i = 0; i < 25; ++i) cpu::BackoffSleepUs(cpu::BackoffRow::kSleep0, 1000);
  g_now = kStart + 20'000'000'000;
  testing::internal::CaptureStderr();
  cpu::BackoffCountWait();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[backoff] 20 s: sleep0 0/s, slept 2/s (avg 1000 us, max 1000 us), late 0, yielded "
            "after late 0; yield 0/s, slept 0/s (avg 0 us, max 0 us), late 0, yielded after late "
            "0; gpu wait 0/s, slept 0/s (avg 0 us, max 0 us), late 0, yielded after late 0\n");
  cpu::SetBackoffTimeForTesting(nullptr, nullptr);
}

}  // namespace
