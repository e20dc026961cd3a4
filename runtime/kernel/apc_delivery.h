#pragma once
// Completion routines. The system library finishes every asynchronous operation before its
// import returns; an operation's completion routine is then queued on the calling thread
// and runs only at that thread's next alertable point (an alertable wait or delay, or the end
// of a critical region), as on the console.

#include <cstdint>
#include <deque>

namespace kernel {

struct ApcEntry {
  uint32_t routine;     // guest address of the routine
  uint32_t result;      // r3
  uint32_t length;      // r4
  uint32_t overlapped;  // r5: guest address of the completed record
};

// One per host thread, touched only by that thread.
struct ApcQueue {
  std::deque<ApcEntry> entries;
  int32_t critical_region_depth = 0;
};

// The calling thread's queue, made empty on first use; freed when the host thread ends,
// dropping routines still queued.
ApcQueue& CurrentApcQueue();

// The calling thread's queue, or null when it has none yet.
ApcQueue* ExistingApcQueue();

// Finishes an overlapped record (host pointer into guest memory): writes result, length and
// extended error, sets its event and queues its completion routine on the calling thread.
void CompleteOverlapped(uint8_t* overlapped, uint32_t result, uint32_t extended_error,
                        uint32_t length);

// Runs the calling thread's queued completion routines in order, unless it is inside a
// critical region; stops after a routine that enters one. Returns how many ran.
unsigned DeliverApcs(const char* import_name);

}  // namespace kernel
