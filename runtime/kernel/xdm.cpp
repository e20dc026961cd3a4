#include "runtime/kernel/xdm.h"

#include <cassert>

#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"

namespace kernel {
namespace {


// One bit per 16-byte slot of the physical runtime heap: set while a live object starts
// there. Objects are 16-byte aligned, so a handle into the middle of one finds no bit.
constexpr uint32_t kSlotShift = 4;
constexpr uint32_t kSlotCount = kPhysicalHeapSize >> kSlotShift;
std::atomic<uint64_t> g_live_bits[kSlotCount / 64];
// Orders a retaining look-up against the unregistering of a dying object: while it is held,
// a set live bit means the object's storage hasn't been freed yet.
std::mutex g_retain_lock;

// The slot index of a guest address, or -1 outside the physical runtime heap.
int64_t SlotOf(uint32_t guest_address) {
  uint32_t begin = RuntimeHeapRangesOf().physical_begin;
  if (begin == 0 || guest_address < begin || guest_address - begin >= kPhysicalHeapSize ||
      (guest_address & ((1u << kSlotShift) - 1)) != 0) {
    return -1;
  }
  return (guest_address - begin) >> kSlotShift;
}

void StoreBigSigned(uint8_t* header_word, int32_t value) {
  StoreBig32(header_word, static_cast<uint32_t>(value));
}

}  // namespace

// Guest and host threads may still signal and wait while the process exits and runs its
// static destructors, so the dispatcher's lock is never destroyed.
std::mutex& DispatcherMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

uint32_t ObjectToHandle(const KernelObject* obj) {
  assert(obj != GetInvalidKernelObject());
  return GuestAddressOf(obj);
}

bool IsLiveObject(uint32_t guest_address) {
  int64_t slot = SlotOf(guest_address);
  if (slot < 0) return false;
  return (g_live_bits[slot / 64].load(std::memory_order_acquire) >> (slot % 64)) & 1;
}

void RegisterLiveObject(KernelObject* object) {
  int64_t slot = SlotOf(GuestAddressOf(object));
  assert(slot >= 0 && "kernel objects live in the physical runtime heap");
  g_live_bits[slot / 64].fetch_or(uint64_t{1} << (slot % 64), std::memory_order_release);
}

void UnregisterLiveObject(KernelObject* object) {
  int64_t slot = SlotOf(GuestAddressOf(object));
  if (slot < 0) return;
  std::lock_guard lock(g_retain_lock);
  g_live_bits[slot / 64].fetch_and(~(uint64_t{1} << (slot % 64)), std::memory_order_acq_rel);
}

Waitable* GetWaitable(uint32_t handle) {
  if (handle == GUEST_INVALID_HANDLE_VALUE) return nullptr;
  if (handle == CURRENT_THREAD_HANDLE) return cpu::CurrentThreadObject();
  if (!IsKernelHandle(handle)) return nullptr;
  return dynamic_cast<Waitable*>(GetKernelObject(handle));
}

KernelObject* RetainKernelObject(uint32_t handle) {
  if (!IsKernelHandle(handle)) return nullptr;
  assert(handle != GUEST_INVALID_HANDLE_VALUE);
  std::lock_guard lock(g_retain_lock);
  KernelObject* object = GetKernelObject(handle);
  return object != nullptr && TryRetainObject(object) ? object : nullptr;
}

Waitable* RetainWaitable(uint32_t handle) {
  if (handle == GUEST_INVALID_HANDLE_VALUE) return nullptr;
  if (handle == CURRENT_THREAD_HANDLE) {
    // The calling thread holds its own object for as long as it runs.
    Waitable* self = cpu::CurrentThreadObject();
    if (self != nullptr) RetainObject(self);
    return self;
  }
  KernelObject* object = RetainKernelObject(handle);
  if (object == nullptr) return nullptr;
  if (auto* waitable = dynamic_cast<Waitable*>(object)) return waitable;
  ReleaseObject(object);
  return nullptr;
}

void ReleaseObject(KernelObject* object) {
  if (object->reference_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    DiscardObject(object);
  }
}

void DiscardObject(KernelObject* object) {
  UnregisterLiveObject(object);
  object->~KernelObject();
  RuntimeHeaps::Free(object);
}

}  // namespace kernel

KernelObject* GetInvalidKernelObject() {
  return reinterpret_cast<KernelObject*>(kernel::HostAddress(GUEST_INVALID_HANDLE_VALUE));
}

KernelObject* GetKernelObject(uint32_t handle) {
  if (!kernel::IsKernelHandle(handle)) return nullptr;
  assert(handle != GUEST_INVALID_HANDLE_VALUE);
  if (!kernel::IsLiveObject(handle)) return nullptr;
  return reinterpret_cast<KernelObject*>(kernel::HostAddress(handle));
}

uint32_t KernelObject::Wait(uint32_t) {
  assert(false && "Wait not implemented for this kernel object.");
  return kernel::kStatusTimeout;
}

// Events.

void EventObject::Mirror() {
  if (guest_header != nullptr) kernel::StoreBigSigned(guest_header + 4, signalled);
}

bool EventObject::Set() {
  kernel::DispatcherLock lock;
  bool previous = signalled;
  signalled = 1;
  Mirror();
  kernel::WakeWaiters(this);
  return previous;
}

bool EventObject::Reset() {
  kernel::DispatcherLock lock;
  bool previous = signalled;
  signalled = 0;
  Mirror();
  return previous;
}

bool EventObject::Pulse() {
  kernel::DispatcherLock lock;
  bool previous = signalled;
  // Signalled only for the waits it satisfies now: a wait-all still missing another object,
  // or a wait-any that takes an earlier one, doesn't take it, and no later wait finds it set.
  signalled = 1;
  kernel::EndSatisfiedWaits(this);
  signalled = 0;
  Mirror();
  return previous;
}

void EventObject::Acquire() {
  if (!manual_reset) signalled = 0;
  Mirror();
}

// Semaphores.

void SemaphoreObject::Mirror() {
  if (guest_header != nullptr) kernel::StoreBigSigned(guest_header + 4, count);
}

uint32_t SemaphoreObject::Release(int32_t amount, int32_t* previous_count) {
  kernel::DispatcherLock lock;
  if (previous_count != nullptr) *previous_count = count;
  if (amount > 0 && int64_t{count} + amount <= int64_t{limit}) {
    count += amount;
    Mirror();
    kernel::WakeWaiters(this);
    return kernel::kStatusSuccess;
  }
  return kernel::kStatusSemaphoreLimitExceeded;
}

void SemaphoreObject::Acquire() {
  count -= 1;
  Mirror();
}

// Mutants.

bool MutantObject::IsSignaled() {
  return owner == 0 || owner == GuestThread::GetCurrentThreadId();
}

void MutantObject::Acquire() {
  owner = GuestThread::GetCurrentThreadId();
  recursion += 1;
}

uint32_t MutantObject::Release(int32_t* previous_count) {
  kernel::DispatcherLock lock;
  if (previous_count != nullptr) *previous_count = recursion;
  if (recursion != 0 && owner == GuestThread::GetCurrentThreadId()) {
    recursion -= 1;
    if (recursion == 0) {
      owner = 0;
      kernel::WakeWaiters(this);
    }
    return kernel::kStatusSuccess;
  }
  return kernel::kStatusMutantNotOwned;
}
