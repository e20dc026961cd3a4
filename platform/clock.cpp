#include "platform/clock.h"

#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <cstdio>
#include <thread>

namespace platform {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr int kPageSizeName = 30;  // _SC_PAGESIZE on Linux
// The sleep before the deadline wakes at least this early; the rest is spent yielding. With
// no wake-up delay seen, the last 50 µs are yielded, as in kYieldWindowNs.
constexpr std::int64_t kEarlyWakeNs = 25'000;
constexpr std::int64_t kYieldWindowNs = 50'000;
// On top of that, twice the thread's usual delay between a timer's expiry and the thread
// running again (long in virtual machines and deep idle states), at most this much.
constexpr std::int64_t kMaxExtraEarlyNs = 1'000'000;

int Refuse() {
  errno = EINVAL;
  return -1;
}

timespec ToTimespec(std::int64_t ns) {
  timespec time{};
  time.tv_sec = ns / kNsPerSecond;
  time.tv_nsec = ns % kNsPerSecond;
  return time;
}

// Normal threads get up to 50 µs of timer slack added to each sleep; a precise sleep needs
// none. Done once per thread, on its first precise sleep.
void RemoveTimerSlack() {
  thread_local bool tried = false;
  if (tried) return;
  tried = true;
  if (prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) != 0) {
    std::fprintf(stderr, "[timer] the timer slack can't be lowered (error %d): sleeps may end up to 50 us late\n",
                 errno);
  }
}

}  // namespace

static_assert(kPageSizeName == _SC_PAGESIZE);
static_assert(CLOCK_REALTIME == 0 && CLOCK_MONOTONIC == 1 && CLOCK_THREAD_CPUTIME_ID == 3);

int PageSize(int name) {
  if (name != kPageSizeName) return Refuse();
  return static_cast<int>(sysconf(_SC_PAGESIZE));
}

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

int NanoSleep(const timespec* request, timespec* remaining) {
  if (request == nullptr || static_cast<std::uint64_t>(request->tv_nsec) >= static_cast<std::uint64_t>(kNsPerSecond) ||
      request->tv_sec < 0) {
    return Refuse();
  }
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // A request too long for the clock sleeps until the clock's end.
  constexpr time_t kLastSecond = std::numeric_limits<time_t>::max() - 1;
  deadline.tv_sec = request->tv_sec > kLastSecond - deadline.tv_sec ? kLastSecond
                                                                     : deadline.tv_sec + request->tv_sec;
  deadline.tv_nsec += request->tv_nsec;
  if (deadline.tv_nsec >= kNsPerSecond) {
    deadline.tv_nsec -= kNsPerSecond;
    ++deadline.tv_sec;
  }
  // An absolute deadline lets a signal's interruption resume without drifting.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
  if (remaining != nullptr) *remaining = timespec{};
  return 0;
}

int ClockGetTime(int clock, timespec* time) {
  if (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC && clock != CLOCK_THREAD_CPUTIME_ID) {
    return Refuse();
  }
  if (clock_gettime(clock, time) != 0) return Refuse();
  return 0;
}

void PreciseSleep(std::int64_t deadline_ns) {
  std::int64_t remaining = deadline_ns - MonotonicNs();
  if (remaining < 1) return;
  RemoveTimerSlack();
  // Moving average (1/8 weight) of how late this thread's timed sleeps returned.
  thread_local std::int64_t wake_delay_ns = 0;
  while (remaining > 0) {
    const std::int64_t early = kEarlyWakeNs + std::min(2 * wake_delay_ns, kMaxExtraEarlyNs);
    if (remaining > early + (kYieldWindowNs - kEarlyWakeNs)) {
      const std::int64_t wake_ns = deadline_ns - early;
      const timespec wake = ToTimespec(wake_ns);
      const int error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
      if (error == 0) {
        // One long preemption moves the average by at most kMaxExtraEarlyNs / 8.
        const std::int64_t delay =
            std::clamp<std::int64_t>(MonotonicNs() - wake_ns, 0, kMaxExtraEarlyNs);
        wake_delay_ns += (delay - wake_delay_ns) / 8;
      } else if (error != EINTR) {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            std::chrono::nanoseconds(deadline_ns)));
      }
    } else {
      sched_yield();
    }
    remaining = deadline_ns - MonotonicNs();
  }
}

}  // namespace platform
