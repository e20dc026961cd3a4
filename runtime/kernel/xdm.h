#pragma once
// Kernel objects and guest handles. Everything the game holds a handle to is an object of
// the KernelObject family placed in the runtime's physical heap inside guest memory, so a
// handle is simply the object's guest address (bit 31 always set). A host-side record of
// live objects lets every handle look-up refuse closed, never-made or garbage handles
// before it touches memory.
//
// Waitable objects change state only under the one dispatcher mutex; every change that can
// satisfy a wait wakes the waits registered on that object (kernel::WakeWaiters).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "runtime/kernel/runtime_heaps.h"

// Guest records that host objects may mirror (only their signal-state word is written).
struct XDISPATCHER_HEADER;
struct XKSEMAPHORE;

// Marks a kind that may mirror a guest record.
template <typename GuestRecord>
struct HostObject {};

namespace kernel {
struct WaitLink;
}

inline constexpr uint32_t GUEST_INVALID_HANDLE_VALUE = 0xFFFFFFFF;
inline constexpr uint32_t CURRENT_THREAD_HANDLE = 0xFFFFFFFE;

class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;
  // Waits for this object; kinds that can't be waited on fail an assertion.
  virtual uint32_t Wait(uint32_t milliseconds);

  std::atomic<int32_t> reference_count{1};
  int32_t waiter_count = 0;  // dispatcher waits now holding this object (dispatcher mutex)
  kernel::WaitLink* wait_links = nullptr;  // those waits, oldest first (dispatcher mutex)
};

class Waitable : public KernelObject {
 public:
  uint32_t Wait(uint32_t milliseconds) override;
  // Both are called with the dispatcher mutex held.
  virtual bool IsSignaled() = 0;
  virtual void Acquire() = 0;
};

class EventObject : public Waitable, public HostObject<XDISPATCHER_HEADER> {
 public:
  EventObject(bool manual_reset, bool initially_signalled)
      : manual_reset(manual_reset), signalled(initially_signalled) {}
  bool IsSignaled() override { return signalled != 0; }
  void Acquire() override;
  // Each takes the dispatcher mutex and returns the previous signalled flag.
  bool Set();
  bool Reset();
  bool Pulse();

  uint8_t manual_reset;
  uint8_t signalled;
  uint8_t* guest_header = nullptr;  // the guest dispatcher header it mirrors, or null

 private:
  void Mirror();
};

class SemaphoreObject : public Waitable, public HostObject<XKSEMAPHORE> {
 public:
  SemaphoreObject(int32_t count, int32_t limit) : count(count), limit(limit) {}
  bool IsSignaled() override { return count > 0; }
  void Acquire() override;
  // Takes the dispatcher mutex; 0 or 0xC0000047. The previous count is stored either way.
  uint32_t Release(int32_t amount, int32_t* previous_count);

  int32_t count;
  int32_t limit;
  uint8_t* guest_header = nullptr;

 private:
  void Mirror();
};

namespace kernel {
struct WaitDeadline;
}

class TimerObject : public Waitable {
 public:
  // Type 0: a notification timer (stays signalled when acquired); 1: synchronization.
  explicit TimerObject(uint32_t timer_type) : notification(timer_type == 0 ? 1 : 0) {}
  bool IsSignaled() override { return signalled != 0; }
  void Acquire() override {
    if (!notification) signalled = 0;
  }
  // Arms the timer (no deadline: fires at once); period 0 fires once. Returns the previous
  // signalled flag.
  bool Set(const kernel::WaitDeadline& deadline, uint32_t period_ms);
  // Stops pending firings; returns the signalled flag, which it leaves as it is.
  bool Cancel();

  uint8_t notification;
  uint8_t signalled = 0;
  uint64_t generation = 0;
  uint32_t period = 0;  // ms
  int64_t due = 0;      // guest-clock ns
  // Firings of this timer now in the timer queue (each holds one reference).
  std::atomic<int32_t> queued_firings{0};
};

// A mutant (mutex) kind; no import creates one, but a release of one is possible.
class MutantObject : public Waitable {
 public:
  bool IsSignaled() override;
  void Acquire() override;
  // Takes the dispatcher mutex; 0 or 0xC0000046.
  uint32_t Release(int32_t* previous_count);

  uint32_t owner = 0;  // guest thread id, 0 when free
  int32_t recursion = 0;
};

// An open file or folder of the game's devices (runtime/kernel/imports_files.h). Always
// signalled: a wait on a file handle is satisfied at once, as every transfer is complete
// before its import returns.
class FileObject : public Waitable {
 public:
  FileObject(std::filesystem::path host_path, std::string guest_path, bool read_only,
             bool synchronous)
      : host_path(std::move(host_path)),
        guest_path(std::move(guest_path)),
        read_only(read_only),
        synchronous(synchronous) {}
  ~FileObject() override;
  bool IsSignaled() override { return true; }
  void Acquire() override {}

  int32_t host_descriptor = -1;  // -1 for a folder
  const std::filesystem::path host_path;
  const std::string guest_path;  // as the game named it; the base of opens relative to it
  const bool read_only;          // the device's
  bool is_directory = false;
  bool synchronous;
  bool append_only = false;  // opened to append without write access: every write goes at the end
  // A transfer without a byte offset holds the lock from reading the position to writing the
  // new one, so threads sharing a handle never read a byte twice; one with a byte offset only
  // stores its new position. The lock also covers the directory state below: a listing is
  // never rebuilt under a thread that walks it.
  std::mutex lock;
  std::atomic<uint64_t> position{0};
  bool listed = false;  // the listing was built by a query
  std::vector<std::filesystem::path> listing;
  uint64_t listing_index = 0;
  std::string pattern;
};

// The object at base + handle for a kernel handle (asserting it isn't 0xFFFFFFFF), or null
// when bit 31 is clear or no live object starts there. The current-thread handle 0xFFFFFFFE
// names no object here either: callers that accept it test for it first (GetWaitable does).
KernelObject* GetKernelObject(uint32_t handle);
// The object address of the invalid handle (base + 0xFFFFFFFF).
KernelObject* GetInvalidKernelObject();

namespace kernel {

// Lock order, outermost first: kernel::HeaderLinkLock (dispatcher.h), DispatcherMutex, the
// timer queue's mutex, the runtime heaps' locks.
std::mutex& DispatcherMutex();

// The dispatcher mutex, held by a change of objects: the wake-up calls of the waits it wakes
// are made once the mutex is released, so a woken thread doesn't run into the mutex still
// taken.
class DispatcherLock {
 public:
  DispatcherLock();
  ~DispatcherLock();
  DispatcherLock(const DispatcherLock&) = delete;
  DispatcherLock& operator=(const DispatcherLock&) = delete;
};
// Wakes the waits registered on the object (dispatcher mutex held): every change of an
// object that can satisfy a wait calls it (runtime/kernel/dispatcher.cpp).
void WakeWaiters(KernelObject* object);
// Ends, at once, every wait registered on the object that its state now satisfies, as the
// waits themselves would have (dispatcher mutex held): a pulse releases what it satisfies
// at that moment and leaves nothing behind.
void EndSatisfiedWaits(KernelObject* object);

inline bool IsKernelHandle(uint32_t handle) { return (handle & 0x80000000u) != 0; }

// The guest address of the object (asserting it lies in guest memory).
uint32_t ObjectToHandle(const KernelObject* object);

// Whether a live kernel object starts at this guest address.
bool IsLiveObject(uint32_t guest_address);

// 0xFFFFFFFF: null; 0xFFFFFFFE: the calling thread's object; a live Waitable's handle: it;
// anything else: null.
Waitable* GetWaitable(uint32_t handle);

// Adds one reference unless the count has already reached zero (the object is on its way to
// being destroyed); true when the reference was taken.
inline bool TryRetainObject(KernelObject* object) {
  int32_t count = object->reference_count.load(std::memory_order_relaxed);
  while (count > 0) {
    if (object->reference_count.compare_exchange_weak(count, count + 1, std::memory_order_acquire,
                                                      std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// Look-up and reference in one step, for whoever keeps an object past its look-up (a wait,
// a queued operation): the live object a kernel handle names, with one reference taken for
// the caller, who drops it with ReleaseObject; null where GetKernelObject gives null, and
// for an object whose last reference is being dropped. Another thread's close can then no
// longer free the object under its user, and the storage can't pass to a new object while
// the reference is held.
KernelObject* RetainKernelObject(uint32_t handle);
// The same for GetWaitable's answer (the calling thread's object too).
Waitable* RetainWaitable(uint32_t handle);

// The object of a kind, or null for any handle that names no live object of that kind.
template <typename T>
T* GetObjectAs(uint32_t handle) {
  if (handle == GUEST_INVALID_HANDLE_VALUE) return nullptr;
  return dynamic_cast<T*>(GetKernelObject(handle));
}

// Records an object made in the physical runtime heap as live (NewObject does it).
void RegisterLiveObject(KernelObject* object);
void UnregisterLiveObject(KernelObject* object);

// Makes an object in the physical runtime heap and records it as live; null when the heap
// is exhausted (the import then answers 0xC0000017).
template <typename T, typename... Args>
T* NewObject(Args&&... args) {
  void* storage = RuntimeHeaps::AllocateAligned(sizeof(T), 8);
  if (storage == nullptr) return nullptr;
  T* object = new (storage) T(std::forward<Args>(args)...);
  RegisterLiveObject(object);
  return object;
}

// Adds one reference.
inline void RetainObject(KernelObject* object) {
  object->reference_count.fetch_add(1, std::memory_order_relaxed);
}

// Drops one reference; the last one destroys the object and frees its storage.
void ReleaseObject(KernelObject* object);

// Destroys and frees an object whatever its count (one never handed to the game).
void DiscardObject(KernelObject* object);

// RetainKernelObject for one kind: the live object of that kind the handle names, with one
// reference taken for the caller (who drops it with ReleaseObject), or null (0xFFFFFFFF too).
template <typename T>
T* RetainObjectAs(uint32_t handle) {
  if (handle == GUEST_INVALID_HANDLE_VALUE) return nullptr;
  KernelObject* object = RetainKernelObject(handle);
  if (object == nullptr) return nullptr;
  if (auto* typed = dynamic_cast<T*>(object)) return typed;
  ReleaseObject(object);
  return nullptr;
}

}  // namespace kernel
