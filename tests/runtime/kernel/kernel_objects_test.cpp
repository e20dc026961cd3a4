/*
 * Checks the kernel's host objects by direct calls: handles and reference counts, the state rules
 * of events, semaphores and mutants, and the link from a guest dispatcher header to its host
 * object. NewObject gives an object with one reference, and its handle is its own guest address,
 * so a look-up has to tell a live object from any other number. The later tests go the other way,
 * writing records into guest memory and asking HostObjectForHeader for the object behind them. The
 * runtime heaps must exist first, so the fixture sets them up once and the tests share them, which
 * is why the test that fills the heap hands its blocks back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"
#include "runtime/kernel/xdm.h"

namespace {

// A kind that can't be waited on (as the system library's listeners).
class PlainObject : public KernelObject {};

class KernelObjects : public testing::Test {
 protected:
  static void SetUpTestSuite() { kernel::InitRuntimeHeaps(); }
};

TEST_F(KernelObjects, HandlesAreGuestAddressesWithBit31) {
  auto* event = kernel::NewObject<EventObject>(true, false);
  ASSERT_NE(event, nullptr);
  // The handle isn't an index into a table but the object's address as the guest sees it, so it
  // has bit 31 set and, with blocks aligned to 16, a zero last hex digit.
  uint32_t handle = kernel::ObjectToHandle(event);
  EXPECT_TRUE(kernel::IsKernelHandle(handle));
  EXPECT_GE(handle, 0xA0000000u);
  EXPECT_EQ(handle % 16, 0u);
  EXPECT_EQ(GetKernelObject(handle), event);
  EXPECT_EQ(kernel::GetWaitable(handle), event);
  EXPECT_EQ(kernel::GetObjectAs<EventObject>(handle), event);
  // The typed look-up checks the object's kind: the same live handle gives the event above and
  // null here.
  EXPECT_EQ(kernel::GetObjectAs<SemaphoreObject>(handle), nullptr);
  // Still the one reference from NewObject after four look-ups, so the Get functions only borrow:
  // a caller that must outlive a close needs the Retain ones.
  EXPECT_EQ(event->reference_count.load(), 1);
  EXPECT_EQ(event->waiter_count, 0);
  kernel::ReleaseObject(event);
}

// The look-up that keeps an object takes its reference in the same step; an object whose
// count has reached zero can't be taken again, and a made-up handle gives nothing.
TEST_F(KernelObjects, RetainingLookUpsHoldTheObjectPastItsClose) {
  auto* event = kernel::NewObject<EventObject>(true, false);
  const uint32_t handle = kernel::ObjectToHandle(event);
  EXPECT_EQ(kernel::RetainKernelObject(handle), event);
  EXPECT_EQ(kernel::RetainWaitable(handle), event);
  // One reference from NewObject and one from each of the two retaining look-ups. The three
  // releases below take it from 3 to 0, and the handle has to work until the last of them.
  EXPECT_EQ(event->reference_count.load(), 3);
  kernel::ReleaseObject(event);  // the game's close
  kernel::ReleaseObject(event);
  EXPECT_EQ(GetKernelObject(handle), event) << "one holder is left";
  kernel::ReleaseObject(event);
  EXPECT_EQ(kernel::RetainKernelObject(handle), nullptr);
  EXPECT_EQ(kernel::RetainWaitable(handle), nullptr);

  auto* plain = kernel::NewObject<PlainObject>();
  const uint32_t plain_handle = kernel::ObjectToHandle(plain);
  EXPECT_EQ(kernel::RetainWaitable(plain_handle), nullptr) << "not a waitable kind";
  // If the refusal kept the reference it took to look at the object, the count would stay at 2 and
  // the object could never be freed.
  EXPECT_EQ(plain->reference_count.load(), 1) << "a refused kind keeps no reference";
  EXPECT_EQ(kernel::RetainKernelObject(plain_handle + 16), nullptr);
  EXPECT_EQ(kernel::RetainKernelObject(0x7FFFFFF0), nullptr);
  EXPECT_EQ(kernel::RetainWaitable(GUEST_INVALID_HANDLE_VALUE), nullptr);

  // The try-retain itself: it fails once the count has reached zero.
  plain->reference_count.store(0);
  EXPECT_FALSE(kernel::TryRetainObject(plain));
  EXPECT_EQ(plain->reference_count.load(), 0);
  // Puts back the reference that NewObject gave. With the one TryRetainObject adds, the two
  // releases at the end bring the count from 2 to 0.
  plain->reference_count.store(1);
  EXPECT_TRUE(kernel::TryRetainObject(plain));
  EXPECT_EQ(plain->reference_count.load(), 2);
  kernel::ReleaseObject(plain);
  kernel::ReleaseObject(plain);
}

TEST_F(KernelObjects, ClosedAndMadeUpHandlesNameNoObject) {
  auto* semaphore = kernel::NewObject<SemaphoreObject>(1, 4);
  uint32_t handle = kernel::ObjectToHandle(semaphore);
  auto* plain = kernel::NewObject<PlainObject>();
  uint32_t plain_handle = kernel::ObjectToHandle(plain);
  EXPECT_EQ(GetKernelObject(plain_handle), plain);
  EXPECT_EQ(kernel::GetWaitable(plain_handle), nullptr) << "not a waitable kind";
  // The count goes 1, 2, 1, so the first release leaves the object alive and only the second one
  // closes it.
  kernel::RetainObject(semaphore);
  kernel::ReleaseObject(semaphore);
  EXPECT_EQ(GetKernelObject(handle), semaphore) << "one reference is left";
  kernel::ReleaseObject(semaphore);  // closed; nothing allocated since
  auto ranges = kernel::RuntimeHeapRangesOf();
  // The literals here all have bit 31 set, so a test of that bit alone can't refuse them; the
  // look-up has to find out whether a live object starts at exactly that address.
  const uint32_t made_up[] = {handle,
                              handle + 16,   // inside a freed block
                              plain_handle + 8,  // inside a live object, unaligned
                              plain_handle + 16,  // inside a live object, aligned
                              0x80000000, 0xA0000000, ranges.physical_begin,
                              ranges.physical_end, 0xDEADBEE0, 0xFFFFFFF0};
  for (uint32_t h : made_up) {
    EXPECT_EQ(GetKernelObject(h), nullptr) << std::hex << h;
    EXPECT_EQ(kernel::GetWaitable(h), nullptr) << std::hex << h;
    EXPECT_EQ(kernel::GetObjectAs<SemaphoreObject>(h), nullptr) << std::hex << h;
  }
  // These have bit 31 clear, so they aren't kernel handles at all; zero is among them.
  for (uint32_t h : {0u, 0x12345678u, 0x7FFFFFF0u}) EXPECT_EQ(GetKernelObject(h), nullptr);
  // The current-thread value is no object's address. Only GetWaitable turns it into an object, as
  // the next test shows, while these two look-ups give null.
  EXPECT_EQ(GetKernelObject(CURRENT_THREAD_HANDLE), nullptr);
  EXPECT_EQ(kernel::GetObjectAs<EventObject>(CURRENT_THREAD_HANDLE), nullptr);
  EXPECT_EQ(kernel::GetWaitable(GUEST_INVALID_HANDLE_VALUE), nullptr);
  EXPECT_EQ(kernel::GetObjectAs<EventObject>(GUEST_INVALID_HANDLE_VALUE), nullptr);
  kernel::DiscardObject(plain);
  EXPECT_EQ(GetKernelObject(plain_handle), nullptr);
}

TEST_F(KernelObjects, CurrentThreadHandleIsTheThreadsOwnObject) {
  Waitable* mine = kernel::GetWaitable(CURRENT_THREAD_HANDLE);
  ASSERT_NE(mine, nullptr);
  EXPECT_NE(dynamic_cast<ForeignThreadObject*>(mine), nullptr);
  EXPECT_EQ(kernel::GetWaitable(CURRENT_THREAD_HANDLE), mine);
  EXPECT_EQ(GetKernelObject(kernel::ObjectToHandle(mine)), mine);
  uint32_t my_id = GuestThread::GetCurrentThreadId();
  EXPECT_EQ(GuestThread::GetCurrentThreadId(), my_id);
  Waitable* other = nullptr;
  uint32_t other_id = 0;
  // The other pointer is only compared after the join, never followed. This thread's own object is
  // still alive then, so the two can't share an address.
  std::thread([&] {
    other = kernel::GetWaitable(CURRENT_THREAD_HANDLE);
    other_id = GuestThread::GetCurrentThreadId();
  }).join();
  EXPECT_NE(other, mine);
  EXPECT_NE(other_id, my_id);
  EXPECT_NE(other_id, 0u);
  // A game thread's own handle stands for it.
  std::thread([&] {
    auto* handle = kernel::NewObject<GuestThreadHandle>(cpu::GuestThreadStart{0x82000000, 0, 1, 0},
                                                        cpu::TakeThreadId());
    // From here the pseudo-handle on this host thread names the installed object instead of a
    // ForeignThreadObject.
    cpu::SetCurrentThreadObject(handle);
    EXPECT_EQ(kernel::GetWaitable(CURRENT_THREAD_HANDLE), handle);
    EXPECT_EQ(handle->suspended.load(), 1);
    EXPECT_FALSE(handle->IsSignaled());
  }).join();
}

TEST_F(KernelObjects, EventStateRulesMirrorTheGuestHeader) {
  auto* event = kernel::NewObject<EventObject>(false, false);
  uint8_t* header = kernel::HostAddress(0x00200000);
  std::memset(header, 0, 16);
  // Attaching the header by hand makes the event write its state through to guest memory, where
  // game code may read it directly.
  event->guest_header = header;
  // Set and Reset return the state from before the call, so the first Set gives false and the
  // second true. The mirrored state is the big-endian word at offset 4.
  EXPECT_FALSE(event->Set());
  EXPECT_EQ(kernel::LoadBig32(header + 4), 1u);
  EXPECT_TRUE(event->Set());
  EXPECT_TRUE(event->Reset());
  EXPECT_EQ(kernel::LoadBig32(header + 4), 0u);
  EXPECT_FALSE(event->Pulse()) << "no waiter: pulse only clears";
  EXPECT_EQ(event->signalled, 0);
  event->Set();
  {
    // The check and the Acquire belong under one hold of the dispatcher mutex; otherwise another
    // thread could consume the event between them.
    std::lock_guard lock(kernel::DispatcherMutex());
    ASSERT_TRUE(event->IsSignaled());
    event->Acquire();  // a synchronization event is consumed
    EXPECT_FALSE(event->IsSignaled());
  }
  // Consuming the event must clear the guest's copy too, not just the host's flag.
  EXPECT_EQ(kernel::LoadBig32(header + 4), 0u);
  auto* manual = kernel::NewObject<EventObject>(true, true);
  {
    std::lock_guard lock(kernel::DispatcherMutex());
    manual->Acquire();
    EXPECT_TRUE(manual->IsSignaled()) << "a notification event stays set";
  }
  kernel::ReleaseObject(event);
  kernel::ReleaseObject(manual);
}

TEST_F(KernelObjects, SemaphoreReleaseLimits) {
  auto* semaphore = kernel::NewObject<SemaphoreObject>(2, 3);
  // The semaphore starts at 2 of 3. Releasing 1 gives 3; one more would make 4, over the limit.
  // Amounts of 0 and -1 get the same status although they wouldn't pass the limit. A refused
  // release leaves the count alone but still reports it as the previous one.
  struct Step {
    int32_t amount;
    uint32_t status;
    int32_t previous, count;
  } steps[] = {{1, 0, 2, 3},
               {1, kernel::kStatusSemaphoreLimitExceeded, 3, 3},
               {0, kernel::kStatusSemaphoreLimitExceeded, 3, 3},
               {-1, kernel::kStatusSemaphoreLimitExceeded, 3, 3}};
  for (const Step& step : steps) {
    // No count can be -99, so a release that didn't write the previous count would show.
    int32_t previous = -99;
    EXPECT_EQ(semaphore->Release(step.amount, &previous), step.status) << step.amount;
    EXPECT_EQ(previous, step.previous);
    EXPECT_EQ(semaphore->count, step.count);
  }
  auto* big = kernel::NewObject<SemaphoreObject>(0x7FFFFFFF, 0x7FFFFFFF);
  // The sum of the two is 0xFFFFFFFE, which is -2 in 32 signed bits and would pass a plain
  // comparison with the limit. The call also shows that the previous count may be left out.
  EXPECT_EQ(big->Release(0x7FFFFFFF, nullptr), kernel::kStatusSemaphoreLimitExceeded);
  kernel::ReleaseObject(semaphore);
  kernel::ReleaseObject(big);
}

TEST_F(KernelObjects, MutantReleaseNeedsTheOwner) {
  auto* mutant = kernel::NewObject<MutantObject>();
  int32_t previous = -1;
  // Nobody owns a new mutant, so even its creator can't release it. The previous value is written
  // despite the failure: 0 for free, and 1 further down for owned.
  EXPECT_EQ(mutant->Release(&previous), kernel::kStatusMutantNotOwned);
  EXPECT_EQ(previous, 0);
  // A wait with timeout 0 takes a free mutant at once and records the calling thread's id as its
  // owner; owner 0 means nobody.
  EXPECT_EQ(mutant->Wait(0), 0u);
  EXPECT_EQ(mutant->owner, GuestThread::GetCurrentThreadId());
  EXPECT_EQ(mutant->Release(&previous), 0u);
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(mutant->owner, 0u);
  kernel::ReleaseObject(mutant);
}

// Writes a 20-byte dispatcher record: the type in byte 0, the big-endian state at 4 and the limit
// at 16, which only the semaphore test sets. Bytes 8 to 15 hold the link to the host object;
// clearing them makes the next HostObjectForHeader build a new one.
uint8_t* FreshHeader(uint32_t guest, uint8_t type, int32_t state, int32_t limit = 0) {
  uint8_t* header = kernel::HostAddress(guest);
  std::memset(header, 0, 20);
  header[0] = type;
  kernel::StoreBig32(header + 4, static_cast<uint32_t>(state));
  kernel::StoreBig32(header + 16, static_cast<uint32_t>(limit));
  return header;
}

TEST_F(KernelObjects, GuestHeadersLinkToOneObject) {
  uint8_t* header = FreshHeader(0x00300000, 1, 1);
  Waitable* first = kernel::HostObjectForHeader(header);
  auto* event = dynamic_cast<EventObject*>(first);
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(event->manual_reset);
  EXPECT_TRUE(event->signalled);
  // The link is the stamp at offset 8 and the object's handle at 12, big-endian. The next call
  // follows it instead of making a second object.
  EXPECT_EQ(std::memcmp(header + 8, "XBOX", 4), 0);
  EXPECT_EQ(kernel::LoadBig32(header + 12), kernel::ObjectToHandle(event));
  EXPECT_EQ(kernel::HostObjectForHeader(header), first);
  // The game rewrote the link: a new object.
  std::memset(header + 8, 0, 8);
  Waitable* second = kernel::HostObjectForHeader(header);
  EXPECT_NE(second, first);
  // A semaphore record takes its count and limit.
  uint8_t* semaphore_header = FreshHeader(0x00300040, 5, 2, 7);
  auto* semaphore = dynamic_cast<SemaphoreObject*>(kernel::HostObjectForHeader(semaphore_header));
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(semaphore->count, 2);
  EXPECT_EQ(semaphore->limit, 7);
}

TEST_F(KernelObjects, ForgedOrCopiedLinksAreNotTrusted) {
  uint8_t* original = FreshHeader(0x00300100, 0, 0);
  Waitable* linked = kernel::HostObjectForHeader(original);
  // A copy of the whole record (link included) gets its own object.
  uint8_t* copy = kernel::HostAddress(0x00300140);
  std::memcpy(copy, original, 20);
  Waitable* copied = kernel::HostObjectForHeader(copy);
  // The copied link names a live object, but that object belongs to the header at the original
  // address. Sharing it would make two separate guest events change state together.
  EXPECT_NE(copied, linked);
  EXPECT_EQ(kernel::HostObjectForHeader(original), linked);
  // A stamp with a garbage address, and one naming a freed object.
  auto* freed = kernel::NewObject<EventObject>(false, false);
  uint32_t freed_handle = kernel::ObjectToHandle(freed);
  kernel::ReleaseObject(freed);
  // In turn: bit 31 clear, an unaligned address, the highest address, an object already freed, and
  // an address 16 bytes into a live object.
  for (uint32_t forged : {0x12345678u, 0xA0000008u, 0xFFFFFFFFu, freed_handle,
                          kernel::ObjectToHandle(linked) + 16}) {
    // The record is rewritten on each round, because the round before left a valid link in it.
    uint8_t* header = FreshHeader(0x00300180, 1, 0);
    std::memcpy(header + 8, "XBOX", 4);
    kernel::StoreBig32(header + 12, forged);
    Waitable* object = kernel::HostObjectForHeader(header);
    ASSERT_NE(object, nullptr);
    // An object that points back to this header was made for it, not found through the forged
    // link.
    EXPECT_EQ(dynamic_cast<EventObject*>(object)->guest_header, header) << std::hex << forged;
  }
}

TEST_F(KernelObjects, UnsupportedHeaderTypeStopsTheProcess) {
  // The header is written before the death test forks, so the child sees it; only the child ends.
  uint8_t* header = FreshHeader(0x00300200, 2, 0);
  EXPECT_DEATH(kernel::HostObjectForHeader(header),
               "guest dispatcher header type 2 is not supported yet");
}

TEST_F(KernelObjects, ExhaustedHeapGivesNoObject) {
  std::vector<void*> filler;
  // Takes the largest blocks that still fit and halves the size on each failure. The loop ends
  // only after a request of under 128 bytes has failed, so no block that an event could use is
  // left.
  for (size_t size = kernel::kPhysicalHeapSize; size >= 64;) {
    void* block = kernel::RuntimeHeaps::AllocateAligned(size, 16);
    if (block == nullptr) {
      size /= 2;
      continue;
    }
    filler.push_back(block);
  }
  EXPECT_EQ(kernel::NewObject<EventObject>(false, false), nullptr);
  uint8_t* header = FreshHeader(0x00300300, 0, 0);
  // A failed allocation comes back as null through the header path too, so its callers have to
  // check for it.
  EXPECT_EQ(kernel::HostObjectForHeader(header), nullptr);
  for (void* block : filler) kernel::RuntimeHeaps::Free(block);
  auto* event = kernel::NewObject<EventObject>(false, false);
  EXPECT_NE(event, nullptr);
  kernel::ReleaseObject(event);
}

}  // namespace
