/*
 * Checks the platform clock and sleep calls against the host's real clocks. MonotonicNs serves as
 * the measure throughout: it brackets a clock reading, times the sleeps and supplies the absolute
 * deadlines that PreciseSleep takes. Lower bounds are exact, because a sleep must not end early,
 * while upper bounds are wide, because a loaded machine may wake a thread late.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(Clock, PageSizeKnowsOnlyThePageSizeName) {
  EXPECT_EQ(platform::PageSize(30), sysconf(_SC_PAGESIZE));
  // The neighbours 29 and 31 would expose a range check used in place of an exact match.
  for (int name : {0, 29, 31, -1, 0x7fffffff}) {
    // Cleared in each round so that an EINVAL left by the round before can't pass the check.
    errno = 0;
    EXPECT_EQ(platform::PageSize(name), -1) << name;
    EXPECT_EQ(errno, EINVAL) << name;
  }
}

TEST(Clock, ClockGetTimeGivesTheThreeClocksAndRefusesOthers) {
  for (int clock : {2, 4, 5, 7, -1, 100}) {
    timespec time{};
    errno = 0;
    EXPECT_EQ(platform::ClockGetTime(clock, &time), -1) << clock;
    EXPECT_EQ(errno, EINVAL) << clock;
  }

  timespec time{};
  // Clock 1 is read between two MonotonicNs calls, so its value can lie between theirs only if
  // both count from the same origin.
  const std::int64_t before = platform::MonotonicNs();
  ASSERT_EQ(platform::ClockGetTime(1, &time), 0);
  const std::int64_t after = platform::MonotonicNs();
  const std::int64_t monotonic = time.tv_sec * 1'000'000'000LL + time.tv_nsec;
  EXPECT_LE(before, monotonic);
  EXPECT_LE(monotonic, after);
  EXPECT_LT(time.tv_nsec, 1'000'000'000);

  ASSERT_EQ(platform::ClockGetTime(0, &time), 0);
  // std::time gives whole seconds and is read later, so the two may differ across a second's
  // boundary.
  EXPECT_LE(std::abs(time.tv_sec - std::time(nullptr)), 2);

  timespec cpu_before{}, cpu_after{};
  ASSERT_EQ(platform::ClockGetTime(3, &cpu_before), 0);
  volatile std::uint64_t sink = 0;
  const std::int64_t spin_until = platform::MonotonicNs() + 20 * kMs;
  while (platform::MonotonicNs() < spin_until) sink = sink + 1;
  ASSERT_EQ(platform::ClockGetTime(3, &cpu_after), 0);
  // The nanosecond part may be negative: from 1 s 900'000'000 to 2 s 100'000'000 it is
  // 1'000'000'000 - 800'000'000 = 200'000'000.
  const std::int64_t used = (cpu_after.tv_sec - cpu_before.tv_sec) * 1'000'000'000LL +
                            (cpu_after.tv_nsec - cpu_before.tv_nsec);
  EXPECT_GT(used, 0);
}

TEST(Clock, NanoSleepRefusesBadRequests) {
  const timespec bad[] = {{0, 1'000'000'000}, {0, -1}, {-1, 0}, {-1, 999'999'999}};
  for (const timespec& request : bad) {
    errno = 0;
    EXPECT_EQ(platform::NanoSleep(&request, nullptr), -1) << request.tv_sec << " " << request.tv_nsec;
    EXPECT_EQ(errno, EINVAL);
  }
  errno = 0;
  EXPECT_EQ(platform::NanoSleep(nullptr, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(Clock, NanoSleepSleepsTheWholeTime) {
  for (long ns : {500'000L, 999'999'999L}) {
    const timespec request{0, ns};
    // Starts non-zero so that the zeros checked below prove that the call wrote them.
    timespec remaining{5, 5};
    const std::int64_t start = platform::MonotonicNs();
    ASSERT_EQ(platform::NanoSleep(&request, &remaining), 0);
    const std::int64_t elapsed = platform::MonotonicNs() - start;
    EXPECT_GE(elapsed, ns);
    EXPECT_LT(elapsed, ns + 2000 * kMs);
    EXPECT_EQ(remaining.tv_sec, 0);
    EXPECT_EQ(remaining.tv_nsec, 0);
  }
}

TEST(Clock, NanoSleepIsNotCutShortBySignals) {
  struct sigaction action {};
  // The handler does nothing, but it has to exist: the default action of SIGALRM ends the process.
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the sleep sees EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval timer{};
  timer.it_value.tv_usec = 10'000;
  timer.it_interval.tv_usec = 10'000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

  const timespec request{0, 100'000'000};
  const std::int64_t start = platform::MonotonicNs();
  EXPECT_EQ(platform::NanoSleep(&request, nullptr), 0);
  const std::int64_t elapsed = platform::MonotonicNs() - start;

  // The timer stops before the earlier action returns, or a late alarm could meet the default
  // action.
  timer = {};
  setitimer(ITIMER_REAL, &timer, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GE(elapsed, 100 * kMs);
}

TEST(Clock, PreciseSleepReturnsAtOnceForAPastDeadline) {
  for (std::int64_t back : {std::int64_t{0}, std::int64_t{1}, 1000 * kMs}) {
    const std::int64_t start = platform::MonotonicNs();
    platform::PreciseSleep(start - back);
    EXPECT_LT(platform::MonotonicNs() - start, 50 * kMs) << back;
  }
  const std::int64_t start = platform::MonotonicNs();
  platform::PreciseSleep(0);
  EXPECT_LT(platform::MonotonicNs() - start, 50 * kMs);
}

TEST(Clock, PreciseSleepNeverEndsBeforeItsDeadline) {
  // In nanoseconds these are 10'000, 60'000, 2'000'000 and 16'000'000.
  for (std::int64_t wait : {kMs / 100, kMs * 6 / 100, 2 * kMs, 16 * kMs}) {
    const std::int64_t deadline = platform::MonotonicNs() + wait;
    platform::PreciseSleep(deadline);
    const std::int64_t late = platform::MonotonicNs() - deadline;
    EXPECT_GE(late, 0) << wait;
    EXPECT_LT(late, 500 * kMs) << wait;
  }
}

}  // namespace
