// The synchronisation imports through their entries: events, semaphores and timers by handle
// and by the game's own records, waits for several objects, delays, and the fatal uses.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/runtime_heaps.h"
#include "runtime/kernel/status.h"
#include "runtime/kernel/xdm.h"
#include "tests/support/import_call.h"
#include "tests/support/stderr_capture.h"

// Drives the synchronisation imports with guest arguments and judges the objects mostly by waits
// with a zero time-out, which answer 0 for a signalled object and the time-out status otherwise.
// Creating imports write a handle into the scratch block; the Ke imports instead take a guest
// record, which is linked to a runtime object on first use and mirrors that object's state. A
// successful wait may consume the signal, so the order of calls within a test matters. Handles are
// closed at the end, and some tests compare heap use before and after.
DFMNW_DECLARE_IMPORT(NtCreateEvent)
DFMNW_DECLARE_IMPORT(NtSetEvent)
DFMNW_DECLARE_IMPORT(NtClearEvent)
DFMNW_DECLARE_IMPORT(NtPulseEvent)
DFMNW_DECLARE_IMPORT(KeSetEvent)
DFMNW_DECLARE_IMPORT(KeResetEvent)
DFMNW_DECLARE_IMPORT(KeInitializeSemaphore)
DFMNW_DECLARE_IMPORT(KeReleaseSemaphore)
DFMNW_DECLARE_IMPORT(NtCreateSemaphore)
DFMNW_DECLARE_IMPORT(NtReleaseSemaphore)
DFMNW_DECLARE_IMPORT(NtCreateTimer)
DFMNW_DECLARE_IMPORT(NtSetTimerEx)
DFMNW_DECLARE_IMPORT(NtCancelTimer)
DFMNW_DECLARE_IMPORT(KeWaitForSingleObject)
DFMNW_DECLARE_IMPORT(KeWaitForMultipleObjects)
DFMNW_DECLARE_IMPORT(NtWaitForSingleObjectEx)
DFMNW_DECLARE_IMPORT(NtWaitForMultipleObjectsEx)
DFMNW_DECLARE_IMPORT(NtSignalAndWaitForSingleObjectEx)
DFMNW_DECLARE_IMPORT(KeDelayExecutionThread)
DFMNW_DECLARE_IMPORT(NtYieldExecution)
DFMNW_DECLARE_IMPORT(NtClose)

namespace {

using kernel::kStatusInvalidHandle;
using kernel::kStatusInvalidParameter;
using kernel::kStatusTimeout;
using test_support::CallImport;
using test_support::GuestScratch;
using test_support::SetGuestWord;
using test_support::GuestWord;

// Each test gets its own scratch block and places handles, records and time values at fixed
// offsets in it, which must stay below 0x3F0.
class SyncImports : public testing::Test {
 protected:
  static void SetUpTestSuite() { kernel::InitRuntimeHeaps(); }
  void SetUp() override {
    scratch = GuestScratch(0x400);
    // Nothing writes these eight bytes, so the tests rely on the scratch block being zeroed. A
    // time-out pointer of 0 means something else: the wait then has no limit.
    zero_timeout = scratch + 0x3F0;  // a zero time-out: answer at once
  }
  // Type 0 stays signalled until it is cleared; type 1 is reset by the wait it satisfies. The
  // handle always lands in the first scratch word, so a second creation overwrites it and callers
  // have to keep the returned value.
  uint32_t NewEvent(uint32_t type, uint32_t initial) {
    EXPECT_EQ(CallImport(imports::NtCreateEvent, {scratch, 0, type, initial}), 0u);
    return GuestWord(scratch);
  }
  uint32_t NewSemaphore(uint32_t count, uint32_t maximum) {
    EXPECT_EQ(CallImport(imports::NtCreateSemaphore, {scratch, 0, count, maximum}), 0u);
    return GuestWord(scratch);
  }
  uint32_t scratch = 0;
  uint32_t zero_timeout = 0;
};

// Bytes in use by the runtime heap, which is how the tests see whether an object was made, reused
// or freed.
size_t PhysicalUse() { return kernel::RuntimeHeapUseOf().physical_bytes; }

TEST_F(SyncImports, EventChangesStoreThePreviousState) {
  struct Case {
    const char* name;
    uint32_t type, initial;
    PPCFunc* change;
    uint32_t previous;  // stored word
    bool signalled_after;
  } cases[] = {
      {"set of a clear event stores 0", 0, 0, imports::NtSetEvent, 0, true},
      {"set of a set event stores 1", 0, 1, imports::NtSetEvent, 1, true},
      {"pulse without waiters leaves it clear", 0, 1, imports::NtPulseEvent, 1, false},
      {"pulse of a clear event", 1, 0, imports::NtPulseEvent, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t handle = NewEvent(c.type, c.initial);
    // The marker is neither 0 nor 1, so the check fails if the import doesn't store a previous
    // state.
    SetGuestWord(scratch + 8, 0xAAAAAAAA);
    EXPECT_EQ(CallImport(c.change, {handle, scratch + 8}), 0u);
    EXPECT_EQ(GuestWord(scratch + 8), c.previous);
    // The wait only reads the state here. A pulse wakes those waiting at that moment and leaves
    // the event clear, so with nobody waiting even a set event of type 0 times out afterwards.
    EXPECT_EQ(CallImport(imports::NtWaitForSingleObjectEx, {handle, 0, 0, zero_timeout}),
              c.signalled_after ? 0u : kStatusTimeout);
    EXPECT_EQ(CallImport(imports::NtClose, {handle}), 0u);
  }
  uint32_t handle = NewEvent(0, 1);
  EXPECT_EQ(CallImport(imports::NtClearEvent, {handle}), 0u);
  EXPECT_EQ(CallImport(imports::NtWaitForSingleObjectEx, {handle, 0, 0, zero_timeout}),
            kStatusTimeout);
  EXPECT_EQ(CallImport(imports::NtClose, {handle}), 0u);
}

TEST_F(SyncImports, HandlesOfTheWrongKindOrDeadAreRefused) {
  uint32_t semaphore = NewSemaphore(0, 1);
  uint32_t event = NewEvent(0, 0);
  struct Case {
    const char* name;
    PPCFunc* entry;
    uint32_t handle;
  } cases[] = {
      {"set of a semaphore", imports::NtSetEvent, semaphore},
      {"clear of 0xFFFFFFFF", imports::NtClearEvent, 0xFFFFFFFF},
      {"pulse of a value without bit 31", imports::NtPulseEvent, 0x1234},
      {"release of an event", imports::NtReleaseSemaphore, event},
      {"timer set of an event", imports::NtSetTimerEx, event},
      {"timer cancel of a semaphore", imports::NtCancelTimer, semaphore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The other arguments are 0, which would be wrong for some of these calls: a release of 0 has
    // a status of its own. The invalid-handle answer shows that the handle is checked first.
    EXPECT_EQ(CallImport(c.entry, {c.handle, 0, 0, 0, 0, 0, 0, 0}), kStatusInvalidHandle);
  }
  EXPECT_EQ(CallImport(imports::NtClose, {semaphore}), 0u);
  // A double close names no live object any more: refused, and the run goes on.
  EXPECT_EQ(CallImport(imports::NtClose, {semaphore}), kStatusInvalidHandle);
  // No object was created since the close, so the value can't have come to name a new one.
  EXPECT_EQ(CallImport(imports::NtSetEvent, {semaphore, 0}), kStatusInvalidHandle);
  // The invalid handle isn't refused with a status as the dead one is: the value itself comes
  // back.
  EXPECT_EQ(CallImport(imports::NtClose, {0xFFFFFFFF}), 0xFFFFFFFFu);
  EXPECT_EQ(CallImport(imports::NtClose, {event}), 0u);
}

TEST_F(SyncImports, CreationChecksItsPointersAndNamesPrintANotice) {
  size_t before = PhysicalUse();
  struct Case {
    const char* name;
    PPCFunc* entry;
  } creators[] = {{"NtCreateEvent", imports::NtCreateEvent},
                  {"NtCreateSemaphore", imports::NtCreateSemaphore},
                  {"NtCreateTimer", imports::NtCreateTimer}};
  for (const Case& c : creators) {
    SCOPED_TRACE(c.name);
    // The fourth argument is the semaphore's maximum or the event's initial state. 1 is valid for
    // both, so the pointer is the only thing wrong.
    EXPECT_EQ(CallImport(c.entry, {0, 0, 0, 1}), kStatusInvalidParameter);
    // 0xFFFFFFFE + 4 ends two bytes past the 4 GB space. The pointer has to be checked before the
    // object is made, or a refused call would leave one behind with no handle to close it.
    EXPECT_EQ(CallImport(c.entry, {0xFFFFFFFE, 0, 0, 1}), kStatusInvalidParameter)
        << "a handle word ending past 4 GB";
    EXPECT_EQ(PhysicalUse(), before) << "nothing made";
    // Attributes naming an object: the notice, and an unnamed object all the same.
    uint32_t attributes = scratch + 0x40;
    // The second word of the attributes points to the name. A pointer other than 0 is enough for
    // the notice, which doesn't print the name itself.
    SetGuestWord(attributes + 4, scratch + 0x80);
    test_support::StderrCapture capture;
    EXPECT_EQ(CallImport(c.entry, {scratch, attributes, 0, 1}), 0u);
    EXPECT_EQ(capture.Take(), std::string("[sync] ") + c.name +
                                  ": named objects are not supported yet (creating an unnamed one)\n");
    EXPECT_EQ(CallImport(imports::NtClose, {GuestWord(scratch)}), 0u);
    SetGuestWord(attributes + 4, 0);
    EXPECT_EQ(CallImport(c.entry, {scratch, attributes, 0, 1}), 0u);
    // The capture is still the one from above; the first Take emptied it, so a notice from the
    // second call would show here.
    EXPECT_EQ(capture.Take(), "") << "no name, no notice";
    EXPECT_EQ(CallImport(imports::NtClose, {GuestWord(scratch)}), 0u);
  }
  // Each object made was closed again, so its memory has to be back in the heap.
  EXPECT_EQ(PhysicalUse(), before);
}

TEST_F(SyncImports, SemaphoreReleasesAgainstTheirLimit) {
  struct Case {
    const char* name;
    uint32_t count, maximum, release;
    // previous is the count stored through the pointer, and the rows expect it for refused
    // releases too. count_after shows that a refused release adds nothing, not even the part that
    // would fit: 1 + 2 is over 2, and the count stays 1.
    uint32_t status, previous, count_after;
  } cases[] = {
      {"within the limit", 1, 3, 2, 0, 1, 3},
      {"past the limit changes nothing", 1, 2, 2, 0xC0000047, 1, 1},
      {"a release of 0 is refused", 1, 2, 0, 0xC0000047, 1, 1},
      {"from 0 to the limit", 0, 1, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t handle = NewSemaphore(c.count, c.maximum);
    SetGuestWord(scratch + 8, 0xAAAAAAAA);
    EXPECT_EQ(CallImport(imports::NtReleaseSemaphore, {handle, c.release, scratch + 8}),
              c.status);
    EXPECT_EQ(GuestWord(scratch + 8), c.previous);
    uint32_t acquired = 0;
    // Each successful wait takes one from the count, so the number of successes before the first
    // time-out is the count itself.
    while (CallImport(imports::NtWaitForSingleObjectEx, {handle, 0, 0, zero_timeout}) == 0) {
      ++acquired;
    }
    EXPECT_EQ(acquired, c.count_after);
    EXPECT_EQ(CallImport(imports::NtClose, {handle}), 0u);
  }
}

TEST_F(SyncImports, GuestRecordsMirrorTheirStateAndReinitialisedSemaphoresStartOver) {
  uint32_t event = scratch + 0x100;  // type 1 (synchronization), clear
  std::memset(kernel::HostAddress(event), 0, 16);
  // Byte 0 of a record is its kind. The rest is zero: no signal in the word at +4 and no link in
  // the words at +8 and +12.
  kernel::HostAddress(event)[0] = 1;
  // KeSetEvent returns the previous state, so the first call gives 0 and the repeat below gives 1.
  EXPECT_EQ(CallImport(imports::KeSetEvent, {event, 1, 0}), 0u);
  EXPECT_EQ(GuestWord(event + 4), 1u) << "the mirrored signal word";
  EXPECT_EQ(CallImport(imports::KeSetEvent, {event, 1, 0}), 1u);
  EXPECT_EQ(CallImport(imports::KeResetEvent, {event}), 1u);
  EXPECT_EQ(GuestWord(event + 4), 0u);

  uint32_t semaphore = scratch + 0x140;
  SetGuestWord(semaphore, 0x00112233);  // bytes 1-3 stay
  CallImport(imports::KeInitializeSemaphore, {semaphore, 1, 2});
  // Only the kind byte becomes 5. The record's count is at +4 and its limit at +16.
  EXPECT_EQ(GuestWord(semaphore), 0x05112233u);
  EXPECT_EQ(GuestWord(semaphore + 4), 1u);
  EXPECT_EQ(GuestWord(semaphore + 16), 2u);
  EXPECT_EQ(CallImport(imports::KeReleaseSemaphore, {semaphore, 1, 1, 0}), 1u);
  EXPECT_EQ(GuestWord(semaphore + 4), 2u);
  EXPECT_NE(GuestWord(semaphore + 8), 0u) << "linked";
  // Initialised again: the link is undone and the next release works on the record's count.
  CallImport(imports::KeInitializeSemaphore, {semaphore, 0, 1});
  EXPECT_EQ(GuestWord(semaphore + 8), 0u);
  EXPECT_EQ(GuestWord(semaphore + 12), 0u);
  // The answer has to come from the record's new numbers, a count of 0 and a limit of 1. The old
  // object stood at 2 of 2, and one more release on it would have been past its limit.
  EXPECT_EQ(CallImport(imports::KeReleaseSemaphore, {semaphore, 1, 1, 0}), 0u);
  EXPECT_EQ(GuestWord(semaphore + 4), 1u);
  EXPECT_EQ(CallImport(imports::KeWaitForSingleObject, {semaphore, 0, 0, 0, zero_timeout}), 0u);
  EXPECT_EQ(CallImport(imports::KeWaitForSingleObject, {semaphore, 0, 0, 0, zero_timeout}),
            kStatusTimeout);
}

TEST_F(SyncImports, RecordsInitialisedOverAndOverReuseTheirObject) {
  // An event on the stack of a function called every frame: the game writes its header
  // afresh each time, which undoes the link.
  uint32_t event = scratch + 0x180;
  // Does what the game's own inline code does, with no import involved. Clearing the record also
  // wipes the link, so the runtime only learns of it at the next call.
  auto initialise = [&](uint32_t signalled) {
    std::memset(kernel::HostAddress(event), 0, 16);
    kernel::HostAddress(event)[0] = 0;
    SetGuestWord(event + 4, signalled);
  };
  initialise(0);
  EXPECT_EQ(CallImport(imports::KeSetEvent, {event, 1, 0}), 0u);
  // Taken after the first set, so the one object this record needs is already counted.
  size_t before = PhysicalUse();
  for (int i = 0; i < 100'000; ++i) {
    initialise(i & 1);
    // Each set leaves the object signalled, so a reused object that kept its state would answer 1
    // every time. The alternating 0 and 1 show that it is reset from the record's signal word.
    ASSERT_EQ(CallImport(imports::KeSetEvent, {event, 1, 0}), uint32_t(i & 1)) << i;
  }
  EXPECT_EQ(PhysicalUse(), before);
  // Initialised as a semaphore, the record needs an object of that kind.
  CallImport(imports::KeInitializeSemaphore, {event, 0, 1});
  EXPECT_EQ(CallImport(imports::KeReleaseSemaphore, {event, 1, 1, 0}), 0u);
  // The event's object can't serve as a semaphore, so this use takes more memory.
  EXPECT_GT(PhysicalUse(), before);
}

TEST_F(SyncImports, RelinkWhileAWaitHoldsTheObjectMakesANewOne) {
  uint32_t event = scratch + 0x1C0;
  std::memset(kernel::HostAddress(event), 0, 16);
  kernel::HostAddress(event)[0] = 1;
  // A value no successful wait returns, used to tell that the waiter hasn't come back yet.
  std::atomic<uint32_t> result{0xFFFFFFFF};
  std::thread waiter([&] {
    // The time-out pointer is 0, so this wait ends only when its object is signalled.
    result = CallImport(imports::KeWaitForSingleObject, {event, 0, 0, 0, 0});
  });
  Waitable* first = nullptr;
  // Waits about ten seconds at most for the other thread to be inside its wait. Going on earlier
  // would clear a link that no wait depends on yet, and the object could then simply be reused.
  for (int i = 0; i < 10'000 && first == nullptr; ++i) {
    {
      // The link is written under the header link lock.
      std::lock_guard link(kernel::HeaderLinkLock());
      if (GuestWord(event + 8) != 0) {
        auto* object = GetKernelObject(GuestWord(event + 12));
        // Taken after the header link lock, in that order. waiter_count belongs to the
        // dispatcher's state, and a count of 1 shows that the waiter is registered and not merely
        // on its way.
        std::lock_guard lock(kernel::DispatcherMutex());
        if (object != nullptr && object->waiter_count == 1) first = dynamic_cast<Waitable*>(object);
      }
    }
    // Both locks are released by the end of the inner block, so the waiter can go on while this
    // thread sleeps.
    if (first == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(first, nullptr);
  // Kept because clearing the link removes the record's only path to the first object, and the
  // waiter can be woken through that object alone.
  uint32_t first_handle = GuestWord(event + 12);
  // The game writes the header again while the wait runs: the waiter's object can't be
  // reset under it, so the new use gets an object of its own.
  std::memset(kernel::HostAddress(event + 8), 0, 8);
  // The new object starts from the record's clear signal word, so the previous state is 0.
  EXPECT_EQ(CallImport(imports::KeSetEvent, {event, 1, 0}), 0u);
  EXPECT_NE(GuestWord(event + 12), first_handle);
  EXPECT_EQ(result.load(), 0xFFFFFFFFu) << "the waiter's object wasn't touched";
  // The link is these four characters at +8 and the handle at +12. Both are restored, so that the
  // next set reaches the object the waiter sleeps on and join can return.
  std::memcpy(kernel::HostAddress(event + 8), "XBOX", 4);  // back to the first object
  SetGuestWord(event + 12, first_handle);
  // The record's signal word is 1 from the set above, yet the answer is 0: a linked record answers
  // from its object, and the first object was never set.
  EXPECT_EQ(CallImport(imports::KeSetEvent, {event, 1, 0}), 0u);
  waiter.join();
  EXPECT_EQ(result.load(), 0u);
}

TEST_F(SyncImports, WaitsForSeveralObjects) {
  // Type 0 events stay set after a wait, so the cases below don't depend on one another.
  uint32_t set_a = NewEvent(0, 1);
  uint32_t set_b = NewEvent(0, 1);
  uint32_t clear = NewEvent(0, 0);
  uint32_t one = NewSemaphore(1, 1);
  uint32_t array = scratch + 0x200;
  auto arrange = [&](std::vector<uint32_t> handles) {
    for (size_t i = 0; i < handles.size(); ++i) SetGuestWord(array + 4 * uint32_t(i), handles[i]);
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> handles;
    // A wait type of 0 waits for all objects and 1 for any of them. For any, the result is the
    // position in the array of the object that ended the wait.
    uint32_t count, wait_type, result;
  } cases[] = {
      {"all signalled", {set_a, set_b}, 2, 0, 0},
      {"all, one clear", {set_a, clear}, 2, 0, kStatusTimeout},
      {"any: the index of the first signalled", {clear, set_b}, 2, 1, 1},
      {"any, none signalled", {clear, clear}, 2, 1, kStatusTimeout},
      {"a bad second handle, without waiting", {set_a, 0x1234}, 2, 1, kStatusInvalidHandle},
      {"the invalid handle", {0xFFFFFFFF}, 1, 1, kStatusInvalidHandle},
      {"the calling thread ends only by time-out", {0xFFFFFFFE}, 1, 1, kStatusTimeout},
      {"a count of 0", {set_a}, 0, 1, kStatusInvalidParameter},
      {"a count of 65", {set_a}, 65, 1, kStatusInvalidParameter},
      {"all naming one semaphore twice is refused", {one, one}, 2, 0,
       kernel::kStatusInvalidParameterMix},
      {"all naming one event twice is refused", {set_a, clear, set_a}, 3, 0,
       kernel::kStatusInvalidParameterMix},
      {"any may name one object twice", {set_a, set_a}, 2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    arrange(c.handles);
    // The bad second handle is refused even though the first object is signalled, so handles are
    // checked before the wait looks at states. A semaphore of 1 named twice could not satisfy a
    // wait for all, and such repeats are refused instead of timing out.
    EXPECT_EQ(CallImport(imports::NtWaitForMultipleObjectsEx,
                         {c.count, array, c.wait_type, 0, 0, zero_timeout}),
              c.result);
  }
  // An array that would end past 4 GB is refused before it is read.
  EXPECT_EQ(CallImport(imports::NtWaitForMultipleObjectsEx,
                       {2, 0xFFFFFFFC, 1, 0, 0, zero_timeout}),
            kStatusInvalidParameter);
  // A time-out is eight bytes long, so 0xFFFFFFFC would put its second half past the end of the
  // space.
  EXPECT_EQ(CallImport(imports::NtWaitForSingleObjectEx, {set_a, 0, 0, 0xFFFFFFFC}),
            kStatusInvalidParameter)
      << "a time-out ending past 4 GB";
  EXPECT_EQ(CallImport(imports::NtWaitForSingleObjectEx, {one, 0, 0, zero_timeout}), 0u)
      << "the refused wait took nothing of the semaphore";
  for (uint32_t handle : {set_a, set_b, clear, one}) CallImport(imports::NtClose, {handle});

  // By guest records.
  uint32_t records = scratch + 0x280;
  for (uint32_t i = 0; i < 2; ++i) {
    std::memset(kernel::HostAddress(records + 16 * i), 0, 16);
    // Both records are events of type 0. i is also the signal word, so record 0 is clear and
    // record 1 is set.
    SetGuestWord(records + 16 * i + 4, i);  // the second signalled
    SetGuestWord(array + 4 * i, records + 16 * i);
  }
  EXPECT_EQ(CallImport(imports::KeWaitForMultipleObjects,
                       {2, array, 0, 0, 0, 0, zero_timeout, 0}),
            kStatusTimeout);
  // Nothing was signalled between the two calls. The wait for all timed out on record 0, and the
  // wait for any ends with index 1.
  EXPECT_EQ(CallImport(imports::KeWaitForMultipleObjects,
                       {2, array, 1, 0, 0, 0, zero_timeout, 0}),
            1u);
  EXPECT_EQ(CallImport(imports::KeWaitForMultipleObjects, {65, array, 1, 0, 0, 0, zero_timeout, 0}),
            kStatusInvalidParameter);
  SetGuestWord(array + 4, records);  // the first record twice
  EXPECT_EQ(CallImport(imports::KeWaitForMultipleObjects, {2, array, 0, 0, 0, 0, zero_timeout, 0}),
            kernel::kStatusInvalidParameterMix);
}

TEST_F(SyncImports, SignalAndWaitSignalsByKind) {
  // Stays set, so the waiting half succeeds at once and the result depends on the signalling half.
  uint32_t to_wait = NewEvent(0, 1);
  uint32_t event = NewEvent(1, 0);
  // Already at its limit of 1, so the release can't succeed. The import ignores that and goes on
  // to the wait, where NtReleaseSemaphore would return a status.
  uint32_t semaphore = NewSemaphore(1, 1);
  CallImport(imports::NtCreateTimer, {scratch, 0, 0});
  uint32_t timer = GuestWord(scratch);
  struct Case {
    const char* name;
    uint32_t signal;
    uint32_t result;
  } cases[] = {
      {"an event is set", event, 0},
      {"a semaphore at its limit: the release is ignored", semaphore, 0},
      {"a timer can't be signalled", timer, 0xC0000024},
      {"a value without bit 31", 0x1234, 0xC0000024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CallImport(imports::NtSignalAndWaitForSingleObjectEx,
                         {c.signal, to_wait, 0, 0, zero_timeout}),
              c.result);
  }
  // The event was set by the first case and by nothing else. It is of type 1, so this wait uses
  // the signal up.
  EXPECT_EQ(CallImport(imports::NtWaitForSingleObjectEx, {event, 0, 0, zero_timeout}), 0u);
  // The same bad value gives another status on this side: 0xC0000024 as the object to signal, the
  // invalid-handle status as the object to wait for.
  EXPECT_EQ(CallImport(imports::NtSignalAndWaitForSingleObjectEx,
                       {event, 0x1234, 0, 0, zero_timeout}),
            kStatusInvalidHandle);
  for (uint32_t handle : {to_wait, event, semaphore, timer}) CallImport(imports::NtClose, {handle});
}

TEST_F(SyncImports, TimersFireCancelAndReportTheirState) {
  CallImport(imports::NtCreateTimer, {scratch, 0, 0});
  uint32_t timer = GuestWord(scratch);
  uint32_t due = scratch + 0x20;
  // A positive due time is an absolute system time in 100 ns units, so 10,000,000 less than now is
  // one second ago.
  kernel::StoreBig64(kernel::HostAddress(due), uint64_t(kernel::GuestSystemTime() - 10'000'000));
  SetGuestWord(scratch + 8, 0xAAAAAAAA);
  EXPECT_EQ(CallImport(imports::NtSetTimerEx, {timer, due, 0, 0, 0, 0, 0, scratch + 8}), 0u);
  EXPECT_EQ(GuestWord(scratch + 8), 0u);
  // There is no time-out here, so the wait can end only because the timer fires.
  EXPECT_EQ(CallImport(imports::NtWaitForSingleObjectEx, {timer, 0, 0, 0}), 0u)
      << "a due time in the past fires at once";
  EXPECT_EQ(CallImport(imports::NtCancelTimer, {timer, scratch + 8}), 0u);
  EXPECT_EQ(GuestWord(scratch + 8), 1u) << "a notification timer stays signalled";
  // Armed an hour ahead and cancelled: it doesn't fire.
  kernel::StoreBig64(kernel::HostAddress(due), uint64_t(-36'000'000'000ll));
  // A negative due time counts from now: 36,000,000,000 units of 100 ns are 3600 seconds.
  EXPECT_EQ(CallImport(imports::NtSetTimerEx, {timer, due, 0, 0, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(CallImport(imports::NtCancelTimer, {timer, 0}), 0u);
  // The timer was still signalled from its first firing. The time-out shows that arming it again
  // cleared that state and that cancelling doesn't signal it.
  EXPECT_EQ(CallImport(imports::NtWaitForSingleObjectEx, {timer, 0, 0, zero_timeout}),
            kStatusTimeout);
  CallImport(imports::NtClose, {timer});
}

TEST_F(SyncImports, DelaysAndYieldsReturnZero) {
  uint32_t interval = scratch + 0x30;
  kernel::StoreBig64(kernel::HostAddress(interval), 0);
  EXPECT_EQ(CallImport(imports::KeDelayExecutionThread, {1, 0, interval}), 0u);
  // The interval is eight bytes long and would end four bytes past the space, so the call is
  // refused without a delay.
  EXPECT_EQ(CallImport(imports::KeDelayExecutionThread, {1, 1, 0xFFFFFFFC}),
            kStatusInvalidParameter);
  kernel::StoreBig64(kernel::HostAddress(interval), uint64_t(-1 * 10'000));  // 1 ms
  int64_t before = cpu::ReadGuestNs();
  EXPECT_EQ(CallImport(imports::KeDelayExecutionThread, {1, 1, interval}), 0u);
  // Only the lower bound is checked, in nanoseconds of the guest clock. The scheduler may wake the
  // thread later than asked.
  EXPECT_GE(cpu::ReadGuestNs() - before, 1'000'000);
  EXPECT_EQ(CallImport(imports::NtYieldExecution, {}), 0u);
}

// The uses the runtime doesn't support stop the run with their assertion text. The child
// writes no core (it would hold the whole guest space).
void WithoutCore() {
  // Called inside the death statements, so it lowers the limit in the child alone and the test
  // process keeps its own.
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

using SyncImportsDeathTest = SyncImports;

TEST_F(SyncImportsDeathTest, UnsupportedUsesAreFatal) {
  // In this style the child starts the test program again and runs this test up to the death
  // statement. The records and timers are therefore made anew in the child, and other threads of
  // this process can't leave it with a held lock.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint32_t record = scratch + 0x300;
  CallImport(imports::KeInitializeSemaphore, {record, 1, 1});
  // The record is at 1 of 1. The same release through NtReleaseSemaphore returns a status; on a
  // guest record it ends the run.
  EXPECT_DEATH((WithoutCore(), CallImport(imports::KeReleaseSemaphore, {record, 1, 1, 0})),
               "KeReleaseSemaphore past its limit");
  CallImport(imports::NtCreateTimer, {scratch, 0, 0});
  uint32_t timer = GuestWord(scratch);
  // The third argument is the APC routine. Two texts are expected, the notice with the address and
  // then the assertion, and (.|\n)* allows for whatever is printed between them.
  EXPECT_DEATH((WithoutCore(), CallImport(imports::NtSetTimerEx,
                                          {timer, 0, 0x82000000, 0, 0, 0, 0, 0})),
               "NtSetTimerEx with an APC routine \\(82000000\\) is not supported yet(.|\n)*"
               "timer APC routines are not implemented");
  // The invalid handle is fatal as the object to signal, while other values that name no object
  // get a status.
  EXPECT_DEATH((WithoutCore(), CallImport(imports::NtSignalAndWaitForSingleObjectEx,
                                          {0xFFFFFFFF, timer, 0, 0, zero_timeout})),
               "handle != GUEST_INVALID_HANDLE_VALUE");
  uint32_t header = scratch + 0x340;
  std::memset(kernel::HostAddress(header), 0, 16);
  // Kinds 0, 1 and 5 are used as events and semaphores above. 2 is a kind the wait can't build an
  // object for, so it stops at the first attempt to link the record.
  kernel::HostAddress(header)[0] = 2;
  EXPECT_DEATH((WithoutCore(), CallImport(imports::KeWaitForSingleObject,
                                          {header, 0, 0, 0, zero_timeout})),
               "unsupported guest dispatcher object type");
  CallImport(imports::NtClose, {timer});
}

}  // namespace
