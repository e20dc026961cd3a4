#pragma once
// The dispatcher: every kernel wait ends in WaitForObjects over a list of Waitable objects,
// under the one dispatcher mutex; each wait sleeps on a wake-up of its own that only the
// objects of its list (and the resume) use. Time-outs run on the guest clock, which stands
// still while the game is suspended. The game's own dispatcher headers in
// guest memory are linked to host objects on first use; timers fire on one timer thread.

#include <cstdint>
#include <mutex>
#include <span>

#include "runtime/kernel/timer_fire_count.h"
#include "runtime/kernel/xdm.h"

namespace kernel {

struct WaitDeadline {
  int64_t deadline = 0;  // guest-clock ns
  bool set = false;      // false: no time-out
};

// 0 when all were acquired (wait all), the index of the acquired object (wait any), 0x102
// on a time-out, or 0xC000000D for a wait for any of an empty list. The caller holds a
// reference on every object for the whole wait (RetainWaitable), so that a close meanwhile
// can't free one under it.
uint32_t WaitForObjects(std::span<Waitable* const> objects, bool wait_all,
                        WaitDeadline deadline);

// The deadline of a guest time-out: a big-endian signed 64-bit count of 100 ns (negative
// relative, positive absolute system time, zero no waiting); null waits forever.
WaitDeadline DeadlineFromTimeout(const void* guest_timeout);

// 0xFFFFFFFF: no deadline; otherwise now plus that many milliseconds.
WaitDeadline DeadlineFromMs(uint32_t milliseconds);

// The guest system time, 100-ns units since 1601.
int64_t GuestSystemTime();

// Guards the links between guest dispatcher headers and host objects. Lock order, outermost
// first: HeaderLinkLock, DispatcherMutex, the timer queue's mutex, the runtime heaps' locks.
// Nothing takes HeaderLinkLock while holding the dispatcher mutex.
std::mutex& HeaderLinkLock();

// The host object linked to a guest dispatcher header (types 0, 1: event; 5: semaphore),
// made on first use (or the object last made for this header, reset from the record, when
// the game rewrote the link and nothing but the header holds the object), with one reference taken for the caller, who drops it (ReleaseObject)
// when done; the header's own reference keeps the object for the run. A header of another
// type is fatal. Null when the physical runtime heap is exhausted (the import answers
// 0xC0000017).
Waitable* HostObjectForHeader(uint8_t* header);

// Wakes every dispatcher waiter and the timer thread (the suspend gate's resume callback).
void WakeTimedWaits();

}  // namespace kernel
