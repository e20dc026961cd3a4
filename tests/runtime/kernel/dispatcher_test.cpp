#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/imports_wait.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"
#include "runtime/kernel/xdm.h"

namespace {

using kernel::kStatusTimeout;
using kernel::WaitDeadline;

constexpr int64_t kMs = 1'000'000;

int64_t NowNs() { return cpu::HostMonotonicNs(); }

// A big-endian guest time-out value.
struct GuestTimeout {
  explicit GuestTimeout(int64_t value) { bytes = __builtin_bswap64(static_cast<uint64_t>(value)); }
  uint64_t bytes;
};

uint32_t WaitAny(std::vector<Waitable*> objects, WaitDeadline deadline) {
  return kernel::WaitForObjects(objects, false, deadline);
}

// Polls until the condition holds under the dispatcher mutex (bounded by 10 s).
template <typename Condition>
bool EventuallyUnderLock(Condition condition) {
  for (int i = 0; i < 10'000; ++i) {
    {
      std::lock_guard lock(kernel::DispatcherMutex());
      if (condition()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class Dispatcher : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    kernel::InitRuntimeHeaps();
    cpu::SetResumeCallback(&kernel::WakeTimedWaits);
  }
};

TEST_F(Dispatcher, ZeroTimeOutsAnswerAtOnce) {
  auto* event = kernel::NewObject<EventObject>(false, false);
  const int64_t past = kernel::GuestSystemTime() - 10'000'000;
  for (int64_t value : {int64_t{0}, INT64_MIN, past}) {
    GuestTimeout timeout(value);
    int64_t start = NowNs();
    EXPECT_EQ(WaitAny({event}, kernel::DeadlineFromTimeout(&timeout)), kStatusTimeout);
    EXPECT_LT(NowNs() - start, 500 * kMs) << value;
  }
  event->Set();
  GuestTimeout zero(0);
  EXPECT_EQ(WaitAny({event}, kernel::DeadlineFromTimeout(&zero)), 0u);
  EXPECT_EQ(event->signalled, 0) << "the wait acquired it";
  EXPECT_EQ(event->Wait(0), kStatusTimeout);
  EXPECT_FALSE(kernel::DeadlineFromTimeout(nullptr).set);
  EXPECT_FALSE(kernel::DeadlineFromMs(0xFFFFFFFF).set);
  kernel::ReleaseObject(event);
}

TEST_F(Dispatcher, RelativeTimeOutWaitsItsLength) {
  auto* event = kernel::NewObject<EventObject>(true, false);
  GuestTimeout fifty_ms(-500'000);
  int64_t start = NowNs();
  EXPECT_EQ(WaitAny({event}, kernel::DeadlineFromTimeout(&fifty_ms)), kStatusTimeout);
  int64_t elapsed = NowNs() - start;
  EXPECT_GE(elapsed, 50 * kMs);
  EXPECT_LT(elapsed, 5000 * kMs);
  // An absolute time 50 ms ahead.
  GuestTimeout absolute(kernel::GuestSystemTime() + 500'000);
  start = NowNs();
  EXPECT_EQ(WaitAny({event}, kernel::DeadlineFromTimeout(&absolute)), kStatusTimeout);
  EXPECT_GE(NowNs() - start, 45 * kMs);
  start = NowNs();
  EXPECT_EQ(event->Wait(50), kStatusTimeout);
  EXPECT_GE(NowNs() - start, 50 * kMs);
  kernel::ReleaseObject(event);
}

TEST_F(Dispatcher, WaitAnyTakesOnlyTheFirstSignalled) {
  auto* unset = kernel::NewObject<EventObject>(false, false);
  auto* semaphore = kernel::NewObject<SemaphoreObject>(1, 5);
  auto* set = kernel::NewObject<EventObject>(false, true);
  EXPECT_EQ(WaitAny({unset, semaphore, set}, kernel::DeadlineFromMs(0)), 1u);
  EXPECT_EQ(semaphore->count, 0);
  EXPECT_EQ(set->signalled, 1);
  EXPECT_EQ(WaitAny({unset, semaphore, set}, kernel::DeadlineFromMs(0)), 2u);
  EXPECT_EQ(set->signalled, 0);
  for (KernelObject* object : std::initializer_list<KernelObject*>{unset, semaphore, set}) {
    EXPECT_EQ(object->waiter_count, 0);
    kernel::ReleaseObject(object);
  }
}

TEST_F(Dispatcher, EmptyListsDoNotBlock) {
  EXPECT_EQ(kernel::WaitForObjects({}, false, {}), kernel::kStatusInvalidParameter);
  EXPECT_EQ(kernel::WaitForObjects({}, true, {}), 0u);
}

TEST_F(Dispatcher, WaitAllTakesAllOrNone) {
  auto* event = kernel::NewObject<EventObject>(false, true);
  auto* semaphore = kernel::NewObject<SemaphoreObject>(0, 1);
  std::atomic<uint32_t> result{0xFFFFFFFF};
  std::thread waiter([&] {
    Waitable* objects[] = {event, semaphore};
    result = kernel::WaitForObjects(objects, true, {});
  });
  ASSERT_TRUE(EventuallyUnderLock([&] { return semaphore->waiter_count == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  {
    std::lock_guard lock(kernel::DispatcherMutex());
    EXPECT_EQ(event->signalled, 1) << "nothing acquired while the semaphore is unsignalled";
  }
  EXPECT_EQ(result.load(), 0xFFFFFFFFu);
  EXPECT_EQ(semaphore->Release(1, nullptr), 0u);
  waiter.join();
  EXPECT_EQ(result.load(), 0u);
  EXPECT_EQ(event->signalled, 0);
  EXPECT_EQ(semaphore->count, 0);
  kernel::ReleaseObject(event);
  kernel::ReleaseObject(semaphore);
}

// Starts `count` threads waiting forever on the object; returns once all of them wait.
struct Waiters {
  Waiters(Waitable* waited, int count) : object(waited) {
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([this] {
        object->Wait(0xFFFFFFFF);
        ++returned;
      });
    }
    EXPECT_TRUE(EventuallyUnderLock([this, count] { return this->object->waiter_count == count; }));
  }
  ~Waiters() {
    for (auto& thread : threads) thread.join();
  }
  Waitable* object;
  std::vector<std::thread> threads;
  std::atomic<int> returned{0};
};

TEST_F(Dispatcher, SynchronizationEventReleasesOneWaiterPerSet) {
  auto* event = kernel::NewObject<EventObject>(false, false);
  {
    Waiters waiters(event, 2);
    event->Set();
    ASSERT_TRUE(EventuallyUnderLock([&] { return waiters.returned == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(waiters.returned.load(), 1);
    event->Set();
  }
  EXPECT_EQ(event->signalled, 0);
  kernel::ReleaseObject(event);
}

TEST_F(Dispatcher, PulseLetsThroughWhoWasWaiting) {
  auto* manual = kernel::NewObject<EventObject>(true, false);
  {
    Waiters waiters(manual, 3);
    manual->Pulse();
  }
  EXPECT_EQ(manual->signalled, 0) << "clear again after the last waiter";
  auto* synchronization = kernel::NewObject<EventObject>(false, false);
  {
    Waiters waiters(synchronization, 3);
    synchronization->Pulse();
    ASSERT_TRUE(EventuallyUnderLock([&] { return waiters.returned == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(waiters.returned.load(), 1);
    EXPECT_EQ(synchronization->signalled, 0);
    // Each later Set lets one more through (two quick Sets may also merge into one).
    for (int i = 0; i < 10'000 && waiters.returned < 3; ++i) {
      synchronization->Set();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(waiters.returned.load(), 3);
  }
  kernel::ReleaseObject(manual);
  kernel::ReleaseObject(synchronization);
}

// A pulse releases the waits it satisfies at that moment and leaves the event clear: a
// wait-all still missing its other object, or a wait-any that takes an earlier object,
// doesn't take the pulse, and no later wait finds the event set.
TEST_F(Dispatcher, PulseReleasesOnlyWhatItSatisfiesAndLeavesTheEventClear) {
  struct Case {
    const char* name;
    bool manual_reset;
    bool wait_all;
    bool other_released_first;  // the waiter's other object, a semaphore before the event
    bool released;              // by the pulse
  } cases[] = {
      {"manual-reset, a wait-all whose other object is clear", true, true, false, false},
      {"synchronization, a wait-all whose other object is clear", false, true, false, false},
      {"manual-reset, a wait-any that takes the earlier object", true, false, true, true},
      {"synchronization, a wait-any that takes the earlier object", false, false, true, true},
      {"manual-reset, a wait-all that the pulse completes", true, true, true, true},
      {"synchronization, a wait-all that the pulse completes", false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* event = kernel::NewObject<EventObject>(c.manual_reset, false);
    auto* other = kernel::NewObject<SemaphoreObject>(0, 1);
    std::atomic<uint32_t> result{0xFFFFFFFF};
    std::thread waiter([&] {
      Waitable* objects[] = {other, event};
      result = kernel::WaitForObjects(objects, c.wait_all, {});
    });
    ASSERT_TRUE(EventuallyUnderLock([&] { return event->waiter_count == 1; }));
    if (c.other_released_first) other->Release(1, nullptr);
    EXPECT_FALSE(event->Pulse());
    EXPECT_EQ(event->Wait(0), kStatusTimeout) << "the pulse left the event set";
    if (c.released) {
      waiter.join();
      EXPECT_EQ(result.load(), 0u);
      std::lock_guard lock(kernel::DispatcherMutex());
      EXPECT_EQ(other->count, 0) << "the waiter took its other object";
    } else {
      EXPECT_EQ(result.load(), 0xFFFFFFFFu);
      other->Release(1, nullptr);
      event->Set();
      waiter.join();
      EXPECT_EQ(result.load(), 0u);
    }
    kernel::ReleaseObject(event);
    kernel::ReleaseObject(other);
  }
}

TEST_F(Dispatcher, PeriodicTimerFiresAtItsPeriod) {
  auto* timer = kernel::NewObject<TimerObject>(1);
  uint64_t fired_before = kernel::TimerFireCount();
  int64_t start = NowNs();
  EXPECT_FALSE(timer->Set(kernel::DeadlineFromMs(16), 16));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(timer->Wait(5000), 0u);
  int64_t elapsed = NowNs() - start;
  EXPECT_GE(elapsed, 159 * kMs);  // ten firings 16 ms apart, the first after 16 ms
  EXPECT_LT(elapsed, 5000 * kMs);
  EXPECT_GE(kernel::TimerFireCount() - fired_before, 10u);
  // Cancelling stops further firings (one that came just before may still be pending).
  timer->Cancel();
  timer->Wait(0);
  EXPECT_EQ(timer->Wait(100), kStatusTimeout);
  kernel::ReleaseObject(timer);
}

TEST_F(Dispatcher, RearmingSkipsTheQueuedFiringAndNoDueTimeFiresAtOnce) {
  auto* timer = kernel::NewObject<TimerObject>(0);
  timer->Set(kernel::DeadlineFromMs(20), 0);
  timer->Set(kernel::DeadlineFromMs(5000), 0);
  EXPECT_EQ(timer->Wait(150), kStatusTimeout);
  timer->Set({}, 0);
  EXPECT_EQ(timer->Wait(5000), 0u);
  EXPECT_EQ(timer->Wait(0), 0u) << "a notification timer stays signalled";
  EXPECT_TRUE(timer->Cancel());
  kernel::ReleaseObject(timer);
}

TEST_F(Dispatcher, ClosedPeriodicTimerStops) {
  auto* timer = kernel::NewObject<TimerObject>(1);
  uint32_t handle = kernel::ObjectToHandle(timer);
  timer->Set({}, 2);
  ASSERT_EQ(timer->Wait(5000), 0u);
  kernel::ReleaseObject(timer);  // the game's last handle
  // Its firings drain and the timer is destroyed instead of requeuing forever.
  bool gone = false;
  for (int i = 0; i < 5000 && !gone; ++i) {
    gone = !kernel::IsLiveObject(handle);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(gone);
}

TEST_F(Dispatcher, SuspensionStretchesATimedWait) {
  auto* event = kernel::NewObject<EventObject>(true, false);
  std::atomic<int64_t> suspended_at{0}, resumed_at{0};
  std::thread suspender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    suspended_at = NowNs();
    cpu::SuspendClocks();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    resumed_at = NowNs();
    cpu::ResumeClocks();
  });
  int64_t start = NowNs();
  EXPECT_EQ(event->Wait(200), kStatusTimeout);
  int64_t end = NowNs();
  suspender.join();
  // The wait lasts its 200 ms of guest time plus the part of the suspension inside it.
  int64_t overlap = std::max<int64_t>(
      0, std::min(end, resumed_at.load()) - std::max(start, suspended_at.load()));
  EXPECT_GE(end - start, 200 * kMs + overlap - 2 * kMs);
  EXPECT_LT(end - start, 10'000 * kMs);
  // A timer doesn't fire while suspended either.
  auto* timer = kernel::NewObject<TimerObject>(1);
  cpu::SuspendClocks();
  timer->Set(kernel::DeadlineFromMs(10), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(kernel::DispatcherMutex());
    EXPECT_EQ(timer->signalled, 0);
  }
  cpu::ResumeClocks();
  EXPECT_EQ(timer->Wait(5000), 0u);
  kernel::ReleaseObject(timer);
  kernel::ReleaseObject(event);
}

// A wait holds its object: another thread's close during the wait leaves the object to the
// wait, so the next object made (of another kind, in storage of the same size) is never
// where the waiter still looks. Without that reference the close frees the event, the
// semaphore takes its storage and the stale waiter acquires the semaphore and leaves its
// waiter count at -1. The clocks are suspended so that the timed wait surely outlasts the
// close, whatever the machine's load.
TEST_F(Dispatcher, CloseDuringAWaitLeavesTheNextObjectAtThatAddressUntouched) {
  auto* event = kernel::NewObject<EventObject>(false, false);
  ASSERT_NE(event, nullptr);
  const uint32_t handle = kernel::ObjectToHandle(event);
  ASSERT_TRUE(cpu::SuspendClocks());
  std::atomic<uint32_t> result{0xFFFFFFFF};
  std::thread waiter([&] {
    GuestTimeout timeout(-10 * 10'000);  // 10 ms of guest time
    result = kernel::NtWaitForSingleObjectEx(handle, 1, false,
                                             reinterpret_cast<const uint8_t*>(&timeout.bytes));
  });
  ASSERT_TRUE(EventuallyUnderLock([&] { return event->waiter_count == 1; }));
  EXPECT_EQ(kernel::NtClose(handle), 0u);
  auto* semaphore = kernel::NewObject<SemaphoreObject>(1, 5);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_NE(kernel::ObjectToHandle(semaphore), handle) << "the waited-on event is still held";
  EXPECT_TRUE(kernel::IsLiveObject(handle));
  cpu::ResumeClocks();
  waiter.join();
  EXPECT_EQ(result.load(), kStatusTimeout);
  {
    std::lock_guard lock(kernel::DispatcherMutex());
    EXPECT_EQ(semaphore->waiter_count, 0);
    EXPECT_EQ(semaphore->count, 1);
    EXPECT_EQ(semaphore->reference_count.load(), 1);
  }
  // The wait's reference was the last: the event is gone and its handle names nothing.
  EXPECT_FALSE(kernel::IsLiveObject(handle));
  GuestTimeout no_wait(0);
  EXPECT_EQ(kernel::NtWaitForSingleObjectEx(handle, 1, false,
                                            reinterpret_cast<const uint8_t*>(&no_wait.bytes)),
            kernel::kStatusInvalidHandle);
  kernel::ReleaseObject(semaphore);
}

}  // namespace
