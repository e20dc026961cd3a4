#pragma once

#include <time.h>

#include <cstdint>

namespace platform {

// POSIX-style calls with Linux's numbering: they fail with errno EINVAL and -1 on a refused
// argument.

// The page size for name 30 (_SC_PAGESIZE); any other name is refused.
int PageSize(int name);

// Nanoseconds of the monotonic clock (CLOCK_MONOTONIC, the clock of std::chrono::steady_clock).
std::int64_t MonotonicNs();

// Sleeps the whole requested time (never cut short by signals); remaining, when given, is set
// to zero. A null request, negative seconds or nanoseconds outside 0..999,999,999 are refused.
int NanoSleep(const timespec* request, timespec* remaining);

// Clock 0 (CLOCK_REALTIME), 1 (CLOCK_MONOTONIC) or 3 (CLOCK_THREAD_CPUTIME_ID: the calling
// thread's user plus system time); every other clock is refused.
int ClockGetTime(int clock, timespec* time);

// Sleeps until deadline_ns on the MonotonicNs clock, ending within tens of microseconds after
// it without keeping a processor busy for the wait. A deadline already past returns at once.
// It sleeps on the clock until shortly before the deadline (25 µs, plus twice the thread's
// usual wake-up delay, at most 1 ms more) and yields the processor for the rest. The first
// call on a thread sets that thread's timer slack to 1 ns, which its other timed waits share.
void PreciseSleep(std::int64_t deadline_ns);

}  // namespace platform
