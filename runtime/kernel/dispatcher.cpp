#include "runtime/kernel/dispatcher.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <mutex>
#include <queue>
#include <unordered_map>
#include <vector>

#include "platform/thread.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"

namespace kernel {
namespace {

constexpr int64_t kMaxRelative100ns = INT64_MAX / 400;
constexpr int64_t kOneDayMs = 86'400'000;
constexpr int64_t kOneDayNs = 86'400'000'000'000;

// A host wait for the time left, in whole milliseconds rounded up, at most one day.
std::chrono::milliseconds HostWaitSlice(int64_t ns_left) {
  if (ns_left > kOneDayNs) return std::chrono::milliseconds(kOneDayMs);
  return std::chrono::milliseconds((ns_left + 999'999) / 1'000'000);
}

// Checks the list once; the result or -1 when nothing was acquired.
int64_t TryAcquire(std::span<Waitable* const> objects, bool wait_all) {
  if (wait_all) {
    bool all = true;
    for (Waitable* object : objects) all &= object->IsSignaled();
    if (!all) return -1;
    for (Waitable* object : objects) object->Acquire();
    return 0;
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->IsSignaled()) {
      objects[i]->Acquire();
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

bool NamesAnObjectTwice(std::span<Waitable* const> objects) {
  for (size_t i = 0; i < objects.size(); ++i) {
    for (size_t j = i + 1; j < objects.size(); ++j) {
      if (objects[i] == objects[j]) return true;
    }
  }
  return false;
}

}  // namespace

// One wait in progress. Its thread sleeps on `wake`, a futex word of its own, and each
// object of its list holds a link to it, so a change of an object wakes only the waits that
// name it. It lives in the waiting thread's frame for the length of the wait and is reached
// by others only under the dispatcher mutex, so no wake can outlive it.
struct WaitBlock {
  std::span<Waitable* const> objects;
  bool wait_all = false;
  uint32_t thread_id = 0;  // the waiter's, when its list holds a mutant (taken on its behalf)
  int64_t result = -1;     // set when a pulse ended the wait on its behalf
  std::atomic<uint32_t> wake{0};
  WaitBlock* next = nullptr;  // every wait in progress, for the resume wake
  WaitBlock* previous = nullptr;
};

struct WaitLink {
  WaitBlock* wait;
  WaitLink* next;      // null at the newest
  WaitLink* previous;  // the oldest's points at the newest
};

namespace {

WaitBlock* g_waits = nullptr;  // every wait in progress (dispatcher mutex)

void Register(WaitBlock& wait, WaitLink* links) {
  for (size_t i = 0; i < wait.objects.size(); ++i) {
    KernelObject* object = wait.objects[i];
    WaitLink* link = &links[i];
    *link = {&wait, nullptr, link};
    if (WaitLink* oldest = object->wait_links) {
      link->previous = oldest->previous;
      oldest->previous->next = link;
      oldest->previous = link;
    } else {
      object->wait_links = link;
    }
    ++object->waiter_count;
  }
  wait.next = g_waits;
  if (g_waits != nullptr) g_waits->previous = &wait;
  g_waits = &wait;
}

void Unregister(WaitBlock& wait, WaitLink* links) {
  for (size_t i = 0; i < wait.objects.size(); ++i) {
    KernelObject* object = wait.objects[i];
    WaitLink* link = &links[i];
    if (link == object->wait_links) {
      object->wait_links = link->next;
      if (link->next != nullptr) link->next->previous = link->previous;
    } else {
      link->previous->next = link->next;
      (link->next != nullptr ? link->next : object->wait_links)->previous = link->previous;
    }
    --object->waiter_count;
  }
  if (wait.previous != nullptr) wait.previous->next = wait.next;
  if (wait.next != nullptr) wait.next->previous = wait.previous;
  if (g_waits == &wait) g_waits = wait.next;
}

long Futex(std::atomic<uint32_t>* word, int operation, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), operation | FUTEX_PRIVATE_FLAG,
                 value, timeout, nullptr, 0);
}

// The wake-up calls a DispatcherLock of this thread makes when it releases the mutex. A call
// made after the wait has ended (it saw its word set and left) reaches at most a later
// futex waiter at that address, as a spurious wake, which every futex waiter tolerates.
constexpr int kDeferredWakes = 32;
thread_local bool t_deferring = false;
thread_local int t_deferred_count = 0;
thread_local std::atomic<uint32_t>* t_deferred[kDeferredWakes];

void Wake(WaitBlock& wait) {
  if (wait.wake.exchange(1, std::memory_order_release) != 0) return;
  if (t_deferring && t_deferred_count < kDeferredWakes) {
    t_deferred[t_deferred_count++] = &wait.wake;
  } else {
    Futex(&wait.wake, FUTEX_WAKE, 1, nullptr);
  }
}

// Sleeps with the dispatcher mutex released until the wait is woken (or, with a time left,
// until that passes); false when the time ran out. Spurious returns count as wakes: the
// caller checks its objects again either way.
bool Sleep(WaitBlock& wait, std::unique_lock<std::mutex>& lock, const timespec* slice) {
  wait.wake.store(0, std::memory_order_relaxed);
  lock.unlock();
  bool timed_out = false;
  while (wait.wake.load(std::memory_order_acquire) == 0) {
    if (Futex(&wait.wake, FUTEX_WAIT, 0, slice) != 0 && errno == ETIMEDOUT) {
      timed_out = true;
      break;
    }
    if (slice != nullptr) break;
  }
  lock.lock();
  return !timed_out;
}

// Timers.

struct TimerEntry {
  int64_t due;
  TimerObject* timer;
  uint64_t generation;
};

struct LaterDue {
  bool operator()(const TimerEntry& a, const TimerEntry& b) const { return a.due > b.due; }
};

struct TimerQueue {
  // Taken inside the dispatcher mutex (never the other way round), outside the heaps' locks.
  std::mutex mutex;
  std::condition_variable condition;
  std::priority_queue<TimerEntry, std::vector<TimerEntry>, LaterDue> heap;
};

std::mutex g_timer_queue_creation;
TimerQueue* g_timer_queue = nullptr;

// Pushes a firing; the caller has added the entry's reference. Queue mutex held.
void PushFiring(TimerQueue& queue, const TimerEntry& entry) {
  entry.timer->queued_firings.fetch_add(1, std::memory_order_relaxed);
  queue.heap.push(entry);
}

void TimerThreadMain(void* argument) {
  // Named for debuggers and /proc like every runtime thread; like the time-stamp updater it
  // isn't registered for reports.
  platform::SetThreadName("dfmnw-timers");
  auto& queue = *static_cast<TimerQueue*>(argument);
  std::unique_lock lock(queue.mutex);
  for (;;) {
    if (queue.heap.empty() || cpu::IsSuspended()) {
      queue.condition.wait(lock);
      continue;
    }
    TimerEntry entry = queue.heap.top();
    int64_t remaining = entry.due - cpu::ReadGuestNs();
    if (remaining > 0) {
      int64_t target = cpu::HostMonotonicNs() + remaining;
      for (;;) {
        int64_t left = target - cpu::HostMonotonicNs();
        if (left <= 0) break;
        if (queue.condition.wait_for(lock, HostWaitSlice(left)) == std::cv_status::no_timeout) {
          break;  // a new entry may be earlier, or the game resumed
        }
      }
      continue;
    }
    queue.heap.pop();
    lock.unlock();
    {
      DispatcherLock dispatcher;
      TimerObject* timer = entry.timer;
      if (entry.generation == timer->generation) {
        timer->signalled = 1;
        CountTimerFiring();
        WakeWaiters(timer);
        // A periodic timer requeues itself only while someone besides the queued firings
        // holds it: once the game has closed its last handle, it stops.
        int32_t outside = timer->reference_count.load(std::memory_order_acquire) -
                          timer->queued_firings.load(std::memory_order_relaxed);
        if (timer->period != 0 && outside > 0) {
          RetainObject(timer);
          std::lock_guard queue_lock(queue.mutex);
          PushFiring(queue,
                     {entry.due + int64_t{timer->period} * 1'000'000, timer, entry.generation});
        }
      }
    }
    entry.timer->queued_firings.fetch_sub(1, std::memory_order_relaxed);
    ReleaseObject(entry.timer);
    lock.lock();
  }
}

TimerQueue& TimerQueueForArming() {
  std::lock_guard creation(g_timer_queue_creation);
  if (g_timer_queue == nullptr) {
    g_timer_queue = new TimerQueue;
    platform::ThreadHandle thread;
    int error = platform::StartThread(&thread, 0, TimerThreadMain, g_timer_queue);
    if (error != 0) {
      std::fprintf(stderr, "[dispatcher] the timer thread can't start (error %d)\n", error);
      std::abort();
    }
    platform::DetachThread(thread);
  }
  return *g_timer_queue;
}

std::mutex g_header_link_lock;

}  // namespace

DispatcherLock::DispatcherLock() {
  DispatcherMutex().lock();
  t_deferring = true;
}

DispatcherLock::~DispatcherLock() {
  t_deferring = false;
  int count = t_deferred_count;
  t_deferred_count = 0;
  DispatcherMutex().unlock();
  for (int i = 0; i < count; ++i) Futex(t_deferred[i], FUTEX_WAKE, 1, nullptr);
}

void WakeWaiters(KernelObject* object) {
  for (WaitLink* link = object->wait_links; link != nullptr; link = link->next) Wake(*link->wait);
}

void EndSatisfiedWaits(KernelObject* object) {
  uint32_t own_id = 0;
  for (WaitLink* link = object->wait_links; link != nullptr; link = link->next) {
    WaitBlock& wait = *link->wait;
    if (wait.result >= 0) continue;
    // A mutant taken on the waiter's behalf is the waiter's.
    if (wait.thread_id != 0) {
      if (own_id == 0) own_id = GuestThread::GetCurrentThreadId();
      cpu::SetCurrentThreadId(wait.thread_id);
    }
    wait.result = TryAcquire(wait.objects, wait.wait_all);
    if (wait.thread_id != 0) cpu::SetCurrentThreadId(own_id);
    if (wait.result >= 0) Wake(wait);
  }
}

uint32_t WaitForObjects(std::span<Waitable* const> objects, bool wait_all,
                        WaitDeadline deadline) {
  if (objects.empty() && !wait_all) return kStatusInvalidParameter;
  // As the console's kernel: a wait for all can't take one object twice.
  if (wait_all && NamesAnObjectTwice(objects)) return kStatusInvalidParameterMix;
  WaitBlock wait;
  wait.objects = objects;
  wait.wait_all = wait_all;
  for (Waitable* object : objects) {
    if (dynamic_cast<MutantObject*>(object) != nullptr) {
      wait.thread_id = GuestThread::GetCurrentThreadId();
      break;
    }
  }
  WaitLink near_links[4];
  std::unique_ptr<WaitLink[]> far_links;
  if (objects.size() > std::size(near_links)) far_links.reset(new WaitLink[objects.size()]);
  WaitLink* links = far_links ? far_links.get() : near_links;

  std::unique_lock lock(DispatcherMutex());
  Register(wait, links);
  uint32_t result;
  for (;;) {
    int64_t acquired = wait.result >= 0 ? wait.result : TryAcquire(objects, wait_all);
    if (acquired >= 0) {
      result = static_cast<uint32_t>(acquired);
      break;
    }
    if (!deadline.set || cpu::IsSuspended()) {
      Sleep(wait, lock, nullptr);
      continue;
    }
    int64_t remaining = deadline.deadline - cpu::ReadGuestNs();
    if (remaining <= 0) {
      result = kStatusTimeout;
      break;
    }
    int64_t target = cpu::HostMonotonicNs() + remaining;
    for (;;) {
      int64_t left = target - cpu::HostMonotonicNs();
      if (left <= 0) break;
      int64_t ms = HostWaitSlice(left).count();
      timespec slice{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
      if (Sleep(wait, lock, &slice)) break;
    }
  }
  Unregister(wait, links);
  return result;
}

WaitDeadline DeadlineFromTimeout(const void* guest_timeout) {
  if (guest_timeout == nullptr) return {};
  auto value = static_cast<int64_t>(LoadBig64(guest_timeout));
  int64_t relative;
  if (value <= 0) {
    relative = value == INT64_MIN ? 0 : -value;
  } else {
    relative = std::max<int64_t>(value - GuestSystemTime(), 0);
  }
  return {cpu::ReadGuestNs() + std::min(relative, kMaxRelative100ns) * 100, true};
}

WaitDeadline DeadlineFromMs(uint32_t milliseconds) {
  if (milliseconds == 0xFFFFFFFF) return {};
  return {cpu::ReadGuestNs() + int64_t{milliseconds} * 1'000'000, true};
}

int64_t GuestSystemTime() { return cpu::ReadGuestSystemTime(); }

namespace {

// The object last made for each guest header (by the header's guest address), so that a
// record the game initialises again and again (an event on the stack of a function called
// every frame) reuses its object instead of leaking one per initialisation. Header link lock.
std::unordered_map<uint32_t, uint32_t>& LastLinkedObjects() {
  static auto* map = new std::unordered_map<uint32_t, uint32_t>;
  return *map;
}

// Whether an object of this kind can stand for a header of this type.
bool KindFitsType(KernelObject* object, uint8_t type) {
  if (type == 0 || type == 1) return dynamic_cast<EventObject*>(object) != nullptr;
  return type == 5 && dynamic_cast<SemaphoreObject*>(object) != nullptr;
}

// Sets an object's state from the record, as a new object made for it would start.
void ResetFromHeader(Waitable* object, const uint8_t* header) {
  uint8_t type = header[0];
  auto signal_state = static_cast<int32_t>(LoadBig32(header + 4));
  if (auto* event = dynamic_cast<EventObject*>(object)) {
    event->manual_reset = type == 0;
    event->signalled = signal_state != 0;
  } else if (auto* semaphore = dynamic_cast<SemaphoreObject*>(object)) {
    semaphore->count = signal_state;
    semaphore->limit = static_cast<int32_t>(LoadBig32(header + 16));
  }
}

// The object last made for this header, retained and reset from the record, when nothing
// but the header holds it (the header's reference and ours, no waiter); else null.
Waitable* ReuseLastLinked(uint8_t* header) {
  auto& map = LastLinkedObjects();
  auto found = map.find(GuestAddressOf(header));
  if (found == map.end()) return nullptr;
  KernelObject* object = RetainKernelObject(found->second);
  if (object == nullptr) return nullptr;
  auto* waitable = dynamic_cast<Waitable*>(object);
  bool mirrors_header = false;
  if (auto* event = dynamic_cast<EventObject*>(object)) mirrors_header = event->guest_header == header;
  if (auto* semaphore = dynamic_cast<SemaphoreObject*>(object)) {
    mirrors_header = semaphore->guest_header == header;
  }
  if (waitable != nullptr && mirrors_header && KindFitsType(object, header[0])) {
    std::lock_guard lock(DispatcherMutex());
    if (object->reference_count.load(std::memory_order_acquire) == 2 &&
        object->waiter_count == 0) {
      ResetFromHeader(waitable, header);
      return waitable;
    }
  }
  ReleaseObject(object);
  return nullptr;
}

}  // namespace

std::mutex& HeaderLinkLock() { return g_header_link_lock; }

Waitable* HostObjectForHeader(uint8_t* header) {
  std::lock_guard lock(g_header_link_lock);
  // The link is guest-written memory: it is used only when it names a live object that was
  // linked to this very header, else the header gets a new object.
  if (std::memcmp(header + 8, "XBOX", 4) == 0) {
    uint32_t linked = LoadBig32(header + 12);
    if (IsKernelHandle(linked) && linked != GUEST_INVALID_HANDLE_VALUE) {
      if (KernelObject* object = RetainKernelObject(linked)) {
        if (auto* event = dynamic_cast<EventObject*>(object);
            event != nullptr && event->guest_header == header) {
          return event;
        }
        if (auto* semaphore = dynamic_cast<SemaphoreObject*>(object);
            semaphore != nullptr && semaphore->guest_header == header) {
          return semaphore;
        }
        ReleaseObject(object);
      }
    }
  }
  uint8_t type = header[0];
  if (type != 0 && type != 1 && type != 5) {
    std::fprintf(stderr, "[dispatcher] guest dispatcher header type %u is not supported yet\n",
                 type);
    assert(false && "unsupported guest dispatcher object type");
    return nullptr;
  }
  if (Waitable* reused = ReuseLastLinked(header)) {
    std::memcpy(header + 8, "XBOX", 4);
    StoreBig32(header + 12, ObjectToHandle(reused));
    return reused;
  }
  auto signal_state = static_cast<int32_t>(LoadBig32(header + 4));
  Waitable* made = nullptr;
  if (type == 0 || type == 1) {
    EventObject* event = NewObject<EventObject>(type == 0, signal_state != 0);
    if (event == nullptr) return nullptr;
    event->guest_header = header;
    made = event;
  } else {
    auto limit = static_cast<int32_t>(LoadBig32(header + 16));
    SemaphoreObject* semaphore = NewObject<SemaphoreObject>(signal_state, limit);
    if (semaphore == nullptr) return nullptr;
    semaphore->guest_header = header;
    made = semaphore;
  }
  std::memcpy(header + 8, "XBOX", 4);
  StoreBig32(header + 12, ObjectToHandle(made));
  LastLinkedObjects()[GuestAddressOf(header)] = ObjectToHandle(made);
  RetainObject(made);  // the caller's; the header keeps the first for the run
  return made;
}

void WakeTimedWaits() {
  {
    DispatcherLock lock;
    for (WaitBlock* wait = g_waits; wait != nullptr; wait = wait->next) Wake(*wait);
  }
  TimerQueue* queue;
  {
    std::lock_guard creation(g_timer_queue_creation);
    queue = g_timer_queue;
  }
  if (queue != nullptr) {
    std::lock_guard lock(queue->mutex);
    queue->condition.notify_all();
  }
}

}  // namespace kernel

uint32_t Waitable::Wait(uint32_t milliseconds) {
  Waitable* self = this;
  return kernel::WaitForObjects({&self, 1}, false, kernel::DeadlineFromMs(milliseconds));
}

bool TimerObject::Set(const kernel::WaitDeadline& deadline, uint32_t period_ms) {
  bool previous;
  int64_t due_ns;
  uint64_t armed_generation;
  {
    std::lock_guard lock(kernel::DispatcherMutex());
    previous = signalled;
    signalled = 0;
    period = period_ms;
    due = deadline.set ? deadline.deadline : cpu::ReadGuestNs();
    generation += 1;
    due_ns = due;
    armed_generation = generation;
  }
  kernel::TimerQueue& queue = kernel::TimerQueueForArming();
  kernel::RetainObject(this);
  std::lock_guard lock(queue.mutex);
  kernel::PushFiring(queue, {due_ns, this, armed_generation});
  queue.condition.notify_all();
  return previous;
}

bool TimerObject::Cancel() {
  std::lock_guard lock(kernel::DispatcherMutex());
  generation += 1;
  return signalled;
}
