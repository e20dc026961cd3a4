#pragma once
// The suspend gate: freezes and thaws the guest clocks, holds threads that must not run while
// the game is suspended, and runs a resume callback on its own thread after each resume.

#include <cstdint>

#include "runtime/cpu/guest_clock.h"

namespace cpu {

// The suspended flag, read under the sequence protocol.
bool IsSuspended();
// The nanosecond offset (host monotonic ns less guest ns); grows by each suspension.
int64_t GuestClockOffsetNs();
// Number of suspensions so far.
uint64_t SuspendCount();
// Host monotonic ns of the last resume, 0 before any.
int64_t LastResumeNs();

// Freezes the clocks; true when it changed the state (false when already suspended).
bool SuspendClocks();
// Thaws them; true when the game was suspended.
bool ResumeClocks();
// The same with the host clocks' readings given (monotonic ns, UTC in 100-ns units since
// 1970) instead of read, so that tests can check the published values exactly.
bool SuspendClocksAt(int64_t monotonic_ns, int64_t utc_100ns);
bool ResumeClocksAt(int64_t monotonic_ns, int64_t utc_100ns);

// Returns at once when not suspended, else blocks until a resume.
void WaitWhileSuspended();
// Sleeps until the guest clock reaches the deadline (guest ns), holding through suspensions.
void SleepUntilGuestNs(int64_t deadline);
// Sleep for a duration of the host monotonic clock, in whole milliseconds rounded up.
void SleepForNs(uint64_t ns);
void SleepForUs(uint64_t us);

// The function the resume-callback thread runs after resumes (several resumes between two
// wake-ups give one call). Null runs nothing.
using ResumeCallback = void (*)();
void SetResumeCallback(ResumeCallback callback);

}  // namespace cpu
