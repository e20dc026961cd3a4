// The synchronisation imports.

#include "runtime/kernel/imports_sync.h"

#include <cassert>
#include <cstdio>
#include <vector>

#include <sched.h>

#include "runtime/cpu/backoff.h"
#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/apc_delivery.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/imports_wait.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"
#include "runtime/kernel/xdm.h"

namespace kernel {
namespace {

// Drops the reference RetainObjectAs or a header link took.
struct Held {
  // Takes over a reference that was already retained. The struct can be copied, and each copy
  // would release the object again, so it stays a local that is built once and never passed on.
  KernelObject* object;
  ~Held() {
    // Runs on every way out of the scope, early returns and exceptions included, which is why
    // callers build a Held right after the null check and before anything that can return.
    if (object != nullptr) ReleaseObject(object);
  }
};

// Whether an optional guest pointer is null or has `length` bytes inside guest memory.
bool OptionalFits(const void* host, uint32_t length) {
  // Null passes because the guest may leave the argument out. A pointer to the runtime's own
  // storage also passes, through HostRangeFits.
  return host == nullptr || HostRangeFits(host, length);
}

// A null output means the caller didn't ask for the value. The range isn't checked here: callers
// run OptionalFits first, before they touch the object.
void StoreWord(uint8_t* out, uint32_t value) {
  if (out != nullptr) StoreBig32(out, value);
}

// Object attributes: the name pointer at offset 4 is the only field read.
constexpr uint32_t kAttributesSize = 12;

// Must run after CheckCreation, since it reads the word at offset 4 unchecked. The name itself is
// never read, so two creations with the same name give two separate objects.
void NamedObjectNotice(const char* import_name, const uint8_t* attributes) {
  if (attributes != nullptr && LoadBig32(attributes + 4) != 0) {
    std::fprintf(stderr, "[sync] %s: named objects are not supported yet (creating an unnamed one)\n",
                 import_name);
  }
}

// The checks every creating import makes before it makes anything.
uint32_t CheckCreation(const uint8_t* handle_out, const uint8_t* attributes) {
  // The handle output is required, unlike the attributes. An output at guest address 0xFFFFFFFE is
  // refused: 0xFFFFFFFE + 4 is 0x100000002, past the end of the 4 GB space.
  if (handle_out == nullptr || !HostRangeFits(handle_out, 4)) return kStatusInvalidParameter;
  if (!OptionalFits(attributes, kAttributesSize)) return kStatusInvalidParameter;
  return kStatusSuccess;
}

// The reference that came with the new object becomes the handle's own, so nothing is released
// here; CloseGuestHandle drops it later. On a null object the guest's output is left as it was.
uint32_t StoreNewHandle(uint8_t* handle_out, KernelObject* object) {
  if (object == nullptr) return kStatusNoMemory;
  StoreBig32(handle_out, ObjectToHandle(object));
  return kStatusSuccess;
}

// A dispatcher header is 16 bytes; a semaphore record adds its limit.
constexpr uint32_t kHeaderSize = 16;
// The limit is the 32-bit word at offset 16, so the record ends at 16 + 4 = 20.
constexpr uint32_t kSemaphoreSize = 20;

// The host object of a guest header, retained, or null when the record doesn't fit in guest
// memory or no object can be made.
Waitable* LinkHeader(uint8_t* header, uint32_t size = kHeaderSize) {
  // The range is checked before HostObjectForHeader gets the record. Callers see the same null for
  // a record that doesn't fit and for an object that can't be made.
  if (!HostRangeFits(header, size)) return nullptr;
  return HostObjectForHeader(header);
}

// A guest time-out is one 64-bit value, hence 8 bytes; null is accepted as no time-out.
bool TimeoutFits(const uint8_t* timeout) { return OptionalFits(timeout, 8); }

bool WaitCountFits(uint32_t count, const uint8_t* array) {
  // The order matters: with the count already limited to 64, count * 4 is at most 256. Unchecked,
  // a count of 0x40000001 would wrap to a length of 4 and pass the range check.
  return count != 0 && count <= kMaxWaitObjects && HostRangeFits(array, count * 4);
}

// Drops the references a wait for several objects holds.
struct HeldList {
  // Holds retained objects only. An object named twice in the guest's array is retained twice and
  // stands here twice, so the releases balance.
  std::vector<Waitable*> objects;
  ~HeldList() {
    for (Waitable* object : objects) ReleaseObject(object);
  }
};

}  // namespace

// Events, semaphores and timers by handle.

uint32_t NtCreateEvent(uint8_t* handle_out, const uint8_t* attributes, uint32_t event_type,
                       uint32_t initial_state) {
  // Success is 0, so the branch is taken for failures only.
  if (uint32_t status = CheckCreation(handle_out, attributes)) return status;
  NamedObjectNotice("NtCreateEvent", attributes);
  // Type 0 is NT's notification event, which stays signaled until it is reset; any other type
  // passes false. Any nonzero initial state counts as signaled.
  return StoreNewHandle(handle_out, NewObject<EventObject>(event_type == 0, initial_state != 0));
}

namespace {

// Set and pulse: the event's change, then its previous state stored.
template <bool (EventObject::*Change)()>
uint32_t ChangeEvent(uint32_t handle, uint8_t* previous_state) {
  // Checked before the event is looked up, so a bad output pointer fails with the event unchanged.
  if (!OptionalFits(previous_state, 4)) return kStatusInvalidParameter;
  EventObject* event = RetainObjectAs<EventObject>(handle);
  if (event == nullptr) return kStatusInvalidHandle;
  Held held{event};
  // Change is a template argument, so set, pulse and reset share these checks and differ in this
  // one call.
  bool previous = (event->*Change)();
  StoreWord(previous_state, previous ? 1 : 0);
  return kStatusSuccess;
}

}  // namespace

uint32_t NtSetEvent(uint32_t handle, uint8_t* previous_state) {
  return ChangeEvent<&EventObject::Set>(handle, previous_state);
}

uint32_t NtPulseEvent(uint32_t handle, uint8_t* previous_state) {
  return ChangeEvent<&EventObject::Pulse>(handle, previous_state);
}

// Reset's previous state is dropped: the null output passes OptionalFits and StoreWord skips it.
uint32_t NtClearEvent(uint32_t handle) {
  return ChangeEvent<&EventObject::Reset>(handle, nullptr);
}

uint32_t NtCreateSemaphore(uint8_t* handle_out, const uint8_t* attributes, int32_t initial_count,
                           int32_t maximum_count) {
  if (uint32_t status = CheckCreation(handle_out, attributes)) return status;
  NamedObjectNotice("NtCreateSemaphore", attributes);
  return StoreNewHandle(handle_out, NewObject<SemaphoreObject>(initial_count, maximum_count));
}

uint32_t NtReleaseSemaphore(uint32_t handle, int32_t release_count, uint8_t* previous_count) {
  // Refused before the release, so a bad pointer can't leave the count changed with no answer
  // stored.
  if (!OptionalFits(previous_count, 4)) return kStatusInvalidParameter;
  SemaphoreObject* semaphore = RetainObjectAs<SemaphoreObject>(handle);
  if (semaphore == nullptr) return kStatusInvalidHandle;
  Held held{semaphore};
  int32_t previous = 0;
  uint32_t status = semaphore->Release(release_count, &previous);
  // Stored whatever the status is; a caller has to look at the returned status to know whether the
  // count moved.
  StoreWord(previous_count, static_cast<uint32_t>(previous));
  return status;
}

uint32_t NtCreateTimer(uint8_t* handle_out, const uint8_t* attributes, uint32_t timer_type) {
  if (uint32_t status = CheckCreation(handle_out, attributes)) return status;
  NamedObjectNotice("NtCreateTimer", attributes);
  return StoreNewHandle(handle_out, NewObject<TimerObject>(timer_type));
}

uint32_t NtSetTimerEx(uint32_t handle, const uint8_t* due_time, uint32_t routine, uint32_t,
                      uint32_t, uint32_t, uint32_t period_ms, uint8_t* previous_state) {
  // Both pointers are checked before the look-up, so a refused call leaves a running timer as it
  // was.
  if (!TimeoutFits(due_time) || !OptionalFits(previous_state, 4)) return kStatusInvalidParameter;
  TimerObject* timer = RetainObjectAs<TimerObject>(handle);
  if (timer == nullptr) return kStatusInvalidHandle;
  Held held{timer};
  if (routine != 0) {
    std::fprintf(stderr, "[sync] NtSetTimerEx with an APC routine (%08X) is not supported yet\n",
                 routine);
    std::fflush(stderr);
    assert(false && "timer APC routines are not implemented");
  }
  bool previous = timer->Set(DeadlineFromTimeout(due_time), period_ms);
  StoreWord(previous_state, previous ? 1 : 0);
  return kStatusSuccess;
}

uint32_t NtCancelTimer(uint32_t handle, uint8_t* current_state) {
  if (!OptionalFits(current_state, 4)) return kStatusInvalidParameter;
  TimerObject* timer = RetainObjectAs<TimerObject>(handle);
  if (timer == nullptr) return kStatusInvalidHandle;
  Held held{timer};
  bool state = timer->Cancel();
  StoreWord(current_state, state ? 1 : 0);
  return kStatusSuccess;
}

// The game's own event and semaphore records.

namespace {

// The guest gets the previous state and no status, so a record that doesn't fit, an object that
// can't be made and an object of another type all answer 0, the same as an event that wasn't
// signaled.
template <bool (EventObject::*Change)()>
uint32_t ChangeHeaderEvent(uint8_t* header) {
  Waitable* object = LinkHeader(header);
  if (object == nullptr) return 0;
  // Taken before the cast, so the reference is also dropped when the object turns out not to be an
  // event.
  Held held{object};
  auto* event = dynamic_cast<EventObject*>(object);
  if (event == nullptr) return 0;
  return (event->*Change)() ? 1 : 0;
}

}  // namespace

// The second and third arguments are accepted to match the guest's call and have no effect here.
uint32_t KeSetEvent(Required<uint8_t> header, int32_t, uint32_t) {
  return ChangeHeaderEvent<&EventObject::Set>(header.get());
}

uint32_t KeResetEvent(Required<uint8_t> header) {
  return ChangeHeaderEvent<&EventObject::Reset>(header.get());
}

uint32_t KePulseEvent(Required<uint8_t> header, int32_t, uint32_t) {
  return ChangeHeaderEvent<&EventObject::Pulse>(header.get());
}

void KeInitializeSemaphore(Required<uint8_t> record, int32_t count, int32_t limit) {
  // The call returns nothing, so a record that doesn't fit is left untouched without a sign to the
  // guest.
  if (!HostRangeFits(record.get(), kSemaphoreSize)) return;
  record[0] = 5;
  // Only the guest's record is written; no host object is made until a release or a wait passes
  // the record to HostObjectForHeader. Count and limit are stored big-endian, as the guest reads
  // them, and bytes 1 to 3 keep their old values.
  StoreBig32(record + 4, static_cast<uint32_t>(count));
  StoreBig64(record + 8, 0);
  StoreBig32(record + 16, static_cast<uint32_t>(limit));
}

uint32_t KeReleaseSemaphore(Required<uint8_t> record, int32_t, int32_t adjustment, uint32_t) {
  // Asks for 20 bytes, not the header's 16, because the limit lies behind the header.
  Waitable* object = LinkHeader(record.get(), kSemaphoreSize);
  if (object == nullptr) return 0;
  Held held{object};
  auto* semaphore = dynamic_cast<SemaphoreObject*>(object);
  if (semaphore == nullptr) return 0;
  int32_t previous = 0;
  // The guest gets only the previous count back, so the status is used by the assertion alone and
  // would be an unused variable in a build with NDEBUG.
  [[maybe_unused]] uint32_t status = semaphore->Release(adjustment, &previous);
  assert(status == kStatusSuccess && "KeReleaseSemaphore past its limit");
  return static_cast<uint32_t>(previous);
}

// Waits.

uint32_t KeWaitForSingleObject(Required<uint8_t> header, uint32_t, uint32_t, bool alertable,
                               const uint8_t* timeout) {
  // Checked here and not through LinkHeader, whose single null couldn't tell a bad record (invalid
  // parameter) from an object that can't be made (no memory).
  if (!HostRangeFits(header.get(), kHeaderSize) || !TimeoutFits(timeout)) {
    return kStatusInvalidParameter;
  }
  Waitable* object = HostObjectForHeader(header.get());
  if (object == nullptr) return kStatusNoMemory;
  Held held{object};
  // If any queued routine ran, the call ends with the APC status and doesn't wait at all; the
  // guest has to call again to wait. Held drops the reference on this path too.
  if (alertable && DeliverApcs("KeWaitForSingleObject") > 0) return kStatusUserApc;
  Waitable* objects[1] = {object};
  return WaitForObjects(objects, false, DeadlineFromTimeout(timeout));
}

uint32_t KeWaitForMultipleObjects(uint32_t count, const uint8_t* headers, uint32_t wait_type,
                                  uint32_t, uint32_t, bool alertable, const uint8_t* timeout,
                                  uint32_t) {
  // WaitCountFits must pass before the loop reads the array, and it also keeps the reserve below
  // to 64 entries.
  if (headers == nullptr || !WaitCountFits(count, headers) || !TimeoutFits(timeout)) {
    return kStatusInvalidParameter;
  }
  HeldList held;
  held.objects.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* header = HostAddress(LoadBig32(headers + 4 * i));
    // Each header is checked as it is loaded. When a later one fails, HeldList releases those
    // already retained: with the third of four bad, the first two are released.
    if (!HostRangeFits(header, kHeaderSize)) return kStatusInvalidParameter;
    Waitable* object = HostObjectForHeader(header);
    if (object == nullptr) return kStatusNoMemory;
    held.objects.push_back(object);
  }
  if (alertable && DeliverApcs("KeWaitForMultipleObjects") > 0) return kStatusUserApc;
  // Wait type 0 asks for all objects and any other value for one of them, hence the comparison
  // with 0.
  return WaitForObjects(held.objects, wait_type == 0, DeadlineFromTimeout(timeout));
}

uint32_t NtWaitForSingleObjectEx(uint32_t handle, uint32_t, bool alertable,
                                 const uint8_t* timeout) {
  if (!TimeoutFits(timeout)) return kStatusInvalidParameter;
  // Delivery comes before the handle is looked up, so a routine may close the handle first, and
  // routines run even when the handle turns out to be invalid.
  if (alertable && DeliverApcs("NtWaitForSingleObjectEx") > 0) return kStatusUserApc;
  // The wait holds its own reference: a close meanwhile leaves the object to the wait.
  Waitable* object = RetainWaitable(handle);
  if (object == nullptr) return kStatusInvalidHandle;
  Held held{object};
  Waitable* objects[1] = {object};
  return WaitForObjects(objects, false, DeadlineFromTimeout(timeout));
}

uint32_t NtWaitForMultipleObjectsEx(uint32_t count, const uint8_t* handles, uint32_t wait_type,
                                    uint32_t, bool alertable, const uint8_t* timeout) {
  if (handles == nullptr || !WaitCountFits(count, handles) || !TimeoutFits(timeout)) {
    return kStatusInvalidParameter;
  }
  // No object is held yet, so the handles are resolved as they stand after the routines have run.
  if (alertable && DeliverApcs("NtWaitForMultipleObjectsEx") > 0) return kStatusUserApc;
  HeldList held;
  held.objects.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Waitable* object = RetainWaitable(LoadBig32(handles + 4 * i));
    // One bad handle fails the whole wait; the objects retained before it are released by
    // HeldList.
    if (object == nullptr) return kStatusInvalidHandle;
    held.objects.push_back(object);
  }
  return WaitForObjects(held.objects, wait_type == 0, DeadlineFromTimeout(timeout));
}

uint32_t NtSignalAndWaitForSingleObjectEx(uint32_t signal_handle, uint32_t wait_handle,
                                          bool alertable, uint32_t, const uint8_t* timeout) {
  // Checked before the signal, because a signal can't be taken back once the time-out is found to
  // be bad.
  if (!TimeoutFits(timeout)) return kStatusInvalidParameter;
  assert(signal_handle != GUEST_INVALID_HANDLE_VALUE && "handle != GUEST_INVALID_HANDLE_VALUE");
  KernelObject* object = RetainKernelObject(signal_handle);
  // A signal handle that names no object gives the type mismatch status, not the invalid handle
  // status that the other calls by handle return.
  if (object == nullptr) return kStatusObjectTypeMismatch;
  {
    // The inner scope drops the signaled object's reference before the wait starts, so a long wait
    // doesn't keep that object alive.
    Held held{object};
    if (auto* event = dynamic_cast<EventObject*>(object)) {
      event->Set();
    } else if (auto* semaphore = dynamic_cast<SemaphoreObject*>(object)) {
      semaphore->Release(1, nullptr);  // past its limit: ignored
    } else if (auto* mutant = dynamic_cast<MutantObject*>(object)) {
      mutant->Release(nullptr);  // not owned: ignored
    } else {
      return kStatusObjectTypeMismatch;
    }
  }
  // Delivered after the signal: a call that ends with the APC status has already signaled its
  // object, so repeating it signals again.
  if (alertable && DeliverApcs("NtSignalAndWaitForSingleObjectEx") > 0) return kStatusUserApc;
  // Passes false because the routines were delivered just above. The wait handle is first looked
  // up in this call, so an invalid one is reported after the signal has taken effect. Signal and
  // wait are two steps, and other threads can run between them.
  return NtWaitForSingleObjectEx(wait_handle, 0, false, timeout);
}

// Delays and yields.

uint32_t KeDelayExecutionThread(uint32_t, bool alertable, const uint8_t* interval) {
  if (!TimeoutFits(interval)) return kStatusInvalidParameter;
  if (alertable && DeliverApcs("KeDelayExecutionThread") > 0) return kStatusUserApc;
  WaitDeadline deadline = DeadlineFromTimeout(interval);
  // Only a deadline still ahead on the guest clock sleeps. With the clock at 6000 ns, a deadline
  // of 9000 sleeps until 9000, while one of 5000, or none set, falls through to the yield.
  if (deadline.set && deadline.deadline > cpu::ReadGuestNs()) {
    cpu::SleepUntilGuestNs(deadline.deadline);
    return kStatusSuccess;
  }
  // A thread that has been suspended stops here, before it gives up its time slice.
  cpu::WaitWhileSuspended();
  cpu::BackoffYield(cpu::BackoffRow::kSleep0);
  return kStatusSuccess;
}

// Returns success whether or not another thread was there to run.
uint32_t NtYieldExecution() {
  cpu::WaitWhileSuspended();
  cpu::BackoffCountWait();
  sched_yield();
  return kStatusSuccess;
}

// Critical regions: queued completion routines wait until the region ends.

void KeEnterCriticalRegion() { CurrentApcQueue().critical_region_depth += 1; }

void KeLeaveCriticalRegion() {
  ApcQueue& queue = CurrentApcQueue();
  // A leave without a matching enter is ignored, so the depth can't go below 0 and spoil the next
  // region's count.
  if (queue.critical_region_depth <= 0) return;
  queue.critical_region_depth -= 1;
  // Regions nest: after two enters the first leave takes the depth from 2 to 1 and delivers
  // nothing, and the second reaches 0 and runs what was queued meanwhile.
  if (queue.critical_region_depth == 0) DeliverApcs("KeLeaveCriticalRegion");
}

// Ends the thread by unwinding, so once the exception is caught further up, the destructors of the
// host frames in between have run and given back their references. A catch-all on the way would
// swallow the exit.
[[noreturn]] void ExTerminateThread(uint32_t exit_code) { throw GuestThreadExit{exit_code}; }

}  // namespace kernel

DFMNW_IMPORT(NtCreateEvent, kernel::NtCreateEvent)
DFMNW_IMPORT(NtSetEvent, kernel::NtSetEvent)
DFMNW_IMPORT(NtClearEvent, kernel::NtClearEvent)
DFMNW_IMPORT(NtPulseEvent, kernel::NtPulseEvent)
DFMNW_IMPORT(KeSetEvent, kernel::KeSetEvent)
DFMNW_IMPORT(KeResetEvent, kernel::KeResetEvent)
DFMNW_IMPORT(KePulseEvent, kernel::KePulseEvent)
DFMNW_IMPORT(KeInitializeSemaphore, kernel::KeInitializeSemaphore)
DFMNW_IMPORT(KeReleaseSemaphore, kernel::KeReleaseSemaphore)
DFMNW_IMPORT(NtCreateSemaphore, kernel::NtCreateSemaphore)
DFMNW_IMPORT(NtReleaseSemaphore, kernel::NtReleaseSemaphore)
DFMNW_IMPORT(NtCreateTimer, kernel::NtCreateTimer)
DFMNW_IMPORT(NtSetTimerEx, kernel::NtSetTimerEx)
DFMNW_IMPORT(NtCancelTimer, kernel::NtCancelTimer)
DFMNW_IMPORT(KeWaitForSingleObject, kernel::KeWaitForSingleObject)
DFMNW_IMPORT(KeWaitForMultipleObjects, kernel::KeWaitForMultipleObjects)
DFMNW_IMPORT(NtWaitForSingleObjectEx, kernel::NtWaitForSingleObjectEx)
DFMNW_IMPORT(NtWaitForMultipleObjectsEx, kernel::NtWaitForMultipleObjectsEx)
DFMNW_IMPORT(NtSignalAndWaitForSingleObjectEx, kernel::NtSignalAndWaitForSingleObjectEx)
DFMNW_IMPORT(KeDelayExecutionThread, kernel::KeDelayExecutionThread)
DFMNW_IMPORT(NtYieldExecution, kernel::NtYieldExecution)
DFMNW_IMPORT(KeEnterCriticalRegion, kernel::KeEnterCriticalRegion)
DFMNW_IMPORT(KeLeaveCriticalRegion, kernel::KeLeaveCriticalRegion)
DFMNW_IMPORT(ExTerminateThread, kernel::ExTerminateThread)
