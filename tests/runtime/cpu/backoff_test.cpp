// With DFMNW_BACKOFF_LOG=1 (set for this program) the back-off counts its calls and prints
// the statistics of each 10-second window.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "runtime/cpu/backoff.h"
#include "runtime/cpu/guest_clock.h"

namespace {

TEST(Backoff, PrintsTheWindowsRatesTenSecondsAfterTheFirstCall) {
  EXPECT_FALSE(cpu::BackoffSleepEnabled(cpu::BackoffRow::kGpuWait));
  testing::internal::CaptureStderr();
  const int64_t first = cpu::HostMonotonicNs();
  for (int i = 0; i < 50; ++i) cpu::BackoffYield(cpu::BackoffRow::kSleep0);
  for (int i = 0; i < 20; ++i) cpu::BackoffCountWait();
  for (int i = 0; i < 9; ++i) cpu::BackoffSleep0();
  for (int i = 0; i < 3; ++i) cpu::BackoffSleepUs(cpu::BackoffRow::kGpuWait, 200);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // not before 10 s

  std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                std::chrono::nanoseconds(10'050'000'000 -
                                                         (cpu::HostMonotonicNs() - first)));
  testing::internal::CaptureStderr();
  cpu::BackoffSleep0();  // the tenth call of the row, and the one that reports
  cpu::BackoffSleep0();  // next window
  std::string line = testing::internal::GetCapturedStderr();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      line, m,
      std::regex("\\[backoff\\] 10 s: sleep0 5/s, slept 0/s \\(avg 0 us, max 0 us\\), late 0, "
                 "yielded after late 0; yield 2/s, slept 0/s \\(avg 0 us, max 0 us\\), late 0, "
                 "yielded after late 0; gpu wait 1/s, slept 0/s \\(avg ([0-9]+) us, max ([0-9]+) "
                 "us\\), late ([0-9]+), yielded after late 0\n")))
      << line;
  EXPECT_GE(std::stoi(m[1]), 200);  // each sleep lasts at least its 200 µs
  EXPECT_GE(std::stoi(m[2]), std::stoi(m[1]));
}

}  // namespace
