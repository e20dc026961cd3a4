/*
 * Completes overlapped operations and runs their completion routines as guest code.
 * CompleteOverlapped fills in the record, signals its event and queues the routine on the calling
 * thread; DeliverApcs later takes the entries in order and runs them on that same thread. The
 * queue is thread-local, so these functions take no lock on it, but an entry waits until its own
 * thread calls DeliverApcs with no critical region open.
 */
#include "runtime/kernel/apc_delivery.h"

#include <cassert>
#include <cstdio>
#include <memory>

#include "runtime/cpu/guest_code.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/xdm.h"

namespace kernel {
namespace {

// The thread_local's destructor is the thread-exit clean-up.
thread_local std::unique_ptr<ApcQueue> t_queue;

// Puts the thread's record back even when the routine ends the thread.
struct CurrentRecordSwap {
  CurrentRecordSwap(cpu::GuestContext& context, PPCContext& fresh)
      : context(context), previous(context.current) {
    context.current = &fresh;
  }
  ~CurrentRecordSwap() { context.current = previous; }
  cpu::GuestContext& context;
  PPCContext* previous;
};

}  // namespace

ApcQueue& CurrentApcQueue() {
  if (!t_queue) t_queue = std::make_unique<ApcQueue>();
  return *t_queue;
}

// Unlike CurrentApcQueue, gives null instead of creating a queue on a thread that has none.
ApcQueue* ExistingApcQueue() { return t_queue.get(); }

void CompleteOverlapped(uint8_t* overlapped, uint32_t result, uint32_t extended_error,
                        uint32_t length) {
  // Stored big-endian, as the guest reads them, and before the event is set, so that a waiter it
  // wakes finds the results in place.
  StoreBig32(overlapped + 0, result);
  StoreBig32(overlapped + 24, extended_error);
  StoreBig32(overlapped + 4, length);
  uint32_t event_handle = LoadBig32(overlapped + 12);
  if (event_handle != 0 && IsKernelHandle(event_handle)) {
    assert(event_handle != GUEST_INVALID_HANDLE_VALUE && "handle != GUEST_INVALID_HANDLE_VALUE");
    if (KernelObject* object = RetainKernelObject(event_handle)) {
      if (auto* event = dynamic_cast<EventObject*>(object)) event->Set();
      ReleaseObject(object);
    }
  }
  uint32_t routine = LoadBig32(overlapped + 16);
  if (routine == 0) return;
  assert(IsInMemoryRange(overlapped) && "IsInMemoryRange(host)");
  uint32_t record = GuestAddressOf(overlapped);
  CurrentApcQueue().entries.push_back({routine, result, length, record});
  std::fprintf(stderr,
               "[apc] completion routine %08X queued on thread %08X (overlapped %08X, result "
               "%08X)\n",
               routine, GuestThread::GetCurrentThreadId(), record, result);
}

unsigned DeliverApcs(const char* import_name) {
  ApcQueue* queue = t_queue.get();
  if (queue == nullptr || queue->entries.empty() || queue->critical_region_depth > 0) return 0;
  cpu::GuestContext* context = cpu::CurrentGuestContext();
  // Only a guest thread has a stack and registers a routine can run on.
  if (context == nullptr) return 0;
  unsigned count = 0;
  while (!queue->entries.empty()) {
    ApcEntry entry = queue->entries.front();
    // Removed before it runs, so a routine that leads back into DeliverApcs doesn't start the same
    // entry again.
    queue->entries.pop_front();
    uint32_t thread_id = GuestThread::GetCurrentThreadId();
    std::fprintf(stderr, "[apc] running %08X(%08X, %08X, %08X) on thread %08X (%s)\n",
                 entry.routine, entry.result, entry.length, entry.overlapped, thread_id,
                 import_name);
    PPCContext& thread_record = *context->current;
    PPCContext fresh{};
    fresh.msr = kInitialMsr;
    // Shares the thread's stack pointer, so the routine's frames go below those of the interrupted
    // code, while its other registers stay apart in fresh.
    fresh.r1 = thread_record.r1;
    fresh.r13 = thread_record.r13;
    fresh.fpscr = thread_record.fpscr;
    fresh.r3.u64 = entry.result;
    fresh.r4.u64 = entry.length;
    fresh.r5.u64 = entry.overlapped;
    {
      CurrentRecordSwap swap(*context, fresh);
      CallIndirect(fresh, g_guest_memory.base, entry.routine);
    }
    thread_record.fpscr = fresh.fpscr;
    ++count;
    // The routine may itself have entered a critical region; the entries left wait for a later
    // call.
    if (queue->critical_region_depth > 0) break;
  }
  return count;
}

}  // namespace kernel
