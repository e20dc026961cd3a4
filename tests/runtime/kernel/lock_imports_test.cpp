// Critical sections and spin locks through their entries, with guest threads told apart by
// their r13 tags; the IRQL imports.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/imports_brindle.h"
#include "runtime/kernel/runtime_heaps.h"
#include "tests/support/import_call.h"
#include "tests/support/stderr_capture.h"

DFMNW_DECLARE_IMPORT(RtlInitializeCriticalSection)
DFMNW_DECLARE_IMPORT(RtlEnterCriticalSection)
DFMNW_DECLARE_IMPORT(RtlTryEnterCriticalSection)
DFMNW_DECLARE_IMPORT(RtlLeaveCriticalSection)
DFMNW_DECLARE_IMPORT(KfAcquireSpinLock)
DFMNW_DECLARE_IMPORT(KeAcquireSpinLockAtRaisedIrql)
DFMNW_DECLARE_IMPORT(KfReleaseSpinLock)
DFMNW_DECLARE_IMPORT(KeReleaseSpinLockFromRaisedIrql)
DFMNW_DECLARE_IMPORT(KeRaiseIrqlToDpcLevel)
DFMNW_DECLARE_IMPORT(KfLowerIrql)
DFMNW_DECLARE_IMPORT(KiApcNormalRoutineNop)

namespace {

using test_support::CallImport;
using test_support::CallImportWith;
using test_support::GuestScratch;
using test_support::GuestWord;

// A guest thread's record as far as these imports look: its tag in r13.
PPCContext Thread(uint32_t tag) {
  // The locks tell threads apart by this tag and not by the host thread, so one host thread can
  // act as several guest threads by passing different contexts.
  PPCContext ctx{};
  ctx.r13.u64 = tag;
  return ctx;
}

uint32_t Owner(uint32_t section) {
  uint32_t owner;
  // Copied without a byte swap, unlike the counts at 16 and 20, which the tests read with
  // GuestWord.
  std::memcpy(&owner, kernel::HostAddress(section + 24), 4);  // host byte order
  return owner;
}

class LockImports : public testing::Test {
 protected:
  static void SetUpTestSuite() { kernel::InitRuntimeHeaps(); }
  uint32_t NewSection() {
    // The record is 28 bytes: LockCount at 16, the recursion count at 20 and the owner in the last
    // word, at 24.
    uint32_t section = GuestScratch(28);
    PPCContext ctx = Thread(0x1000);
    EXPECT_EQ(CallImportWith(imports::RtlInitializeCriticalSection, {section}, ctx), 0u);
    return section;
  }
};

TEST_F(LockImports, RecursionAndTryEnterByOwnerAndOthers) {
  uint32_t section = NewSection();
  PPCContext owner = Thread(0x7F001000), other = Thread(0x7F002000);
  // LockCount is -1 when nobody waits, for a new section as well as after the last leave.
  EXPECT_EQ(GuestWord(section + 16), 0xFFFFFFFFu);
  CallImportWith(imports::RtlEnterCriticalSection, {section}, owner);
  CallImportWith(imports::RtlEnterCriticalSection, {section}, owner);
  EXPECT_EQ(Owner(section), 0x7F001000u) << "the tag, in host byte order";
  EXPECT_EQ(GuestWord(section + 20), 2u);
  // A try by the owner counts as one more entry, 2 to 3, while the other thread's refused try
  // leaves the count alone. Three leaves are therefore needed below.
  EXPECT_EQ(CallImportWith(imports::RtlTryEnterCriticalSection, {section}, owner), 1u);
  EXPECT_EQ(CallImportWith(imports::RtlTryEnterCriticalSection, {section}, other), 0u);
  EXPECT_EQ(GuestWord(section + 20), 3u);
  // Another thread blocked on it runs only after the last leave.
  std::atomic<int> entered{0};
  std::thread blocked([&] {
    PPCContext ctx = other;
    CallImportWith(imports::RtlEnterCriticalSection, {section}, ctx);
    entered = 1;
    CallImportWith(imports::RtlLeaveCriticalSection, {section}, ctx);
  });
  // Before it sleeps it marks LockCount, which tells the leave that someone waits.
  bool marked = false;
  // The number of tries is bounded so that a waiter that never marks the word fails the test
  // instead of hanging it. Comparing with 0 needs no byte swap.
  for (long i = 0; i < 10'000'000 && !marked; ++i) {
    marked = __atomic_load_n(reinterpret_cast<uint32_t*>(kernel::HostAddress(section + 16)),
                             __ATOMIC_SEQ_CST) == 0;
    if (!marked) std::this_thread::yield();
  }
  EXPECT_TRUE(marked) << "LockCount of a section slept on";
  for (int i = 0; i < 3; ++i) {
    // Checked before each leave and not after it, because the blocked thread may get in as soon as
    // the third leave frees the section.
    EXPECT_EQ(entered.load(), 0);
    CallImportWith(imports::RtlLeaveCriticalSection, {section}, owner);
  }
  blocked.join();
  EXPECT_EQ(entered.load(), 1);
  EXPECT_EQ(Owner(section), 0u);
  EXPECT_EQ(GuestWord(section + 20), 0u);
  EXPECT_EQ(GuestWord(section + 16), 0xFFFFFFFFu) << "LockCount once nobody waits";
}

TEST_F(LockImports, ALeaveByAThreadThatDoesNotHoldItChangesNothing) {
  uint32_t section = NewSection();
  PPCContext owner = Thread(0x7F001000), other = Thread(0x7F002000);
  std::string log;
  {
    test_support::StderrCapture capture;
    CallImportWith(imports::RtlLeaveCriticalSection, {section}, other);  // a free section
    EXPECT_EQ(GuestWord(section + 20), 0u) << "no count below zero";
    CallImportWith(imports::RtlEnterCriticalSection, {section}, owner);
    // Together with the leave of the free section above, these make three wrong leaves, of which
    // only one may print. Neither may lower the owner's count of 1.
    CallImportWith(imports::RtlLeaveCriticalSection, {section}, other);
    CallImportWith(imports::RtlLeaveCriticalSection, {section}, other);
    log = capture.Take();
  }
  EXPECT_EQ(Owner(section), 0x7F001000u) << "still the owner's";
  EXPECT_EQ(GuestWord(section + 20), 1u);
  char line[96];
  std::snprintf(line, sizeof line,
                "[kernel] RtlLeaveCriticalSection: %08X isn't held by this thread (ignored)\n",
                section);
  // The whole captured text is compared, so a second copy of the line would fail too.
  EXPECT_EQ(log, line) << "printed once";
  CallImportWith(imports::RtlLeaveCriticalSection, {section}, owner);
  EXPECT_EQ(Owner(section), 0u);
}

// Four threads, 10,000 increments each of one guest counter under the lock.
template <typename Enter, typename Leave>
uint32_t CountUnder(Enter enter, Leave leave) {
  // The total relies on this word starting at zero. The increment is a separate load and store, so
  // two threads inside the lock at once could lose an update and leave less than 4 x 10,000.
  uint32_t counter = GuestScratch(4);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // The tags must differ, 0x7F010000, 0x7F011000 and so on: with a shared tag a second thread
      // would pass as the owner entering again, and nothing would be excluded.
      PPCContext ctx = Thread(0x7F010000 + 0x1000 * t);
      for (int i = 0; i < 10'000; ++i) {
        enter(ctx);
        test_support::SetGuestWord(counter, GuestWord(counter) + 1);
        leave(ctx);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return GuestWord(counter);
}

TEST_F(LockImports, ContendedLocksExcludeEachOther) {
  uint32_t section = NewSection();
  EXPECT_EQ(CountUnder([&](PPCContext& ctx) { CallImportWith(imports::RtlEnterCriticalSection, {section}, ctx); },
                       [&](PPCContext& ctx) { CallImportWith(imports::RtlLeaveCriticalSection, {section}, ctx); }),
            40'000u);
  // With a spin count, a contended enter first retries, yielding, before it sleeps.
  uint32_t spinning = GuestScratch(28);
  kernel::InitCriticalSectionAndSpinCount(kernel::HostAddress(spinning), 4000);
  // The count is kept in units of 256, rounded up: 4000 / 256 is 15.6, stored as 16.
  EXPECT_EQ(kernel::HostAddress(spinning)[1], 16) << "the spin count byte";
  EXPECT_EQ(CountUnder([&](PPCContext& ctx) { CallImportWith(imports::RtlEnterCriticalSection, {spinning}, ctx); },
                       [&](PPCContext& ctx) { CallImportWith(imports::RtlLeaveCriticalSection, {spinning}, ctx); }),
            40'000u);
  // A record whose owner word isn't 4-aligned gets no futex: its waiters yield instead.
  uint32_t unaligned = GuestScratch(32) + 2;
  PPCContext init = Thread(0x1000);
  CallImportWith(imports::RtlInitializeCriticalSection, {unaligned}, init);
  EXPECT_EQ(CountUnder([&](PPCContext& ctx) { CallImportWith(imports::RtlEnterCriticalSection, {unaligned}, ctx); },
                       [&](PPCContext& ctx) { CallImportWith(imports::RtlLeaveCriticalSection, {unaligned}, ctx); }),
            40'000u);
  // Both pairs of spin lock imports use this one word, so the first run has to leave it free or
  // the second would never get in.
  uint32_t spin = GuestScratch(4);
  EXPECT_EQ(CountUnder([&](PPCContext& ctx) { CallImportWith(imports::KfAcquireSpinLock, {spin}, ctx); },
                       [&](PPCContext& ctx) { CallImportWith(imports::KfReleaseSpinLock, {spin, 0}, ctx); }),
            40'000u);
  EXPECT_EQ(CountUnder(
                [&](PPCContext& ctx) { CallImportWith(imports::KeAcquireSpinLockAtRaisedIrql, {spin}, ctx); },
                [&](PPCContext& ctx) {
                  CallImportWith(imports::KeReleaseSpinLockFromRaisedIrql, {spin, 0}, ctx);
                }),
            40'000u);
  EXPECT_EQ(GuestWord(spin), 0u);
}

// A record in the physical region reached through two of its views is one lock: the waits
// are keyed by the memory, not by the address.
TEST_F(LockImports, ARecordReachedThroughTwoViewsIsOneLock) {
  auto* host = static_cast<uint8_t*>(kernel::RuntimeHeaps::AllocateAligned(32, 8));
  ASSERT_NE(host, nullptr);
  uint32_t through_a = kernel::GuestAddressOf(host);
  ASSERT_GE(through_a, 0xA0000000u);
  ASSERT_LT(through_a, 0xC0000000u);
  // The two views lie 0x20000000 apart, so the record at 0xA0001000, say, is also found at
  // 0xC0001000. The range checks above make sure that the sum lands in the second view.
  uint32_t through_c = through_a + 0x20000000;
  PPCContext init = Thread(0x1000);
  // Initialised through one view only, since a second initialisation would reset the same memory.
  CallImportWith(imports::RtlInitializeCriticalSection, {through_a}, init);
  uint32_t counter = GuestScratch(4);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      PPCContext ctx = Thread(0x7F020000 + 0x1000 * t);
      uint32_t section = t == 0 ? through_a : through_c;
      // A separate load and store, so a lost update still shows a failed exclusion; relaxed
      // atomics only because the thread sanitizer can't know that the two views alias.
      auto* count = reinterpret_cast<uint32_t*>(kernel::HostAddress(counter));
      for (int i = 0; i < 10'000; ++i) {
        CallImportWith(imports::RtlEnterCriticalSection, {section}, ctx);
        __atomic_store_n(count, __atomic_load_n(count, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
        CallImportWith(imports::RtlLeaveCriticalSection, {section}, ctx);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The threads added in host byte order, so the word is read back without a swap: 2 x 10,000.
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(kernel::HostAddress(counter)), 20'000u);
  // A thread blocked through one view is woken by a leave through the other.
  PPCContext holder = Thread(0x7F030000);
  CallImportWith(imports::RtlEnterCriticalSection, {through_a}, holder);
  std::atomic<int> entered{0};
  std::thread blocked([&] {
    PPCContext ctx = Thread(0x7F031000);
    CallImportWith(imports::RtlEnterCriticalSection, {through_c}, ctx);
    entered = 1;
    CallImportWith(imports::RtlLeaveCriticalSection, {through_c}, ctx);
  });
  // The pause only makes it likely that the thread is really blocked. The check after it holds at
  // any timing, because the holder hasn't left yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block, if it will
  EXPECT_EQ(entered.load(), 0);
  CallImportWith(imports::RtlLeaveCriticalSection, {through_a}, holder);
  // If the wake-up were tied to the guest address, the leave through the first view would miss the
  // sleeper and this join could hang.
  blocked.join();
  EXPECT_EQ(entered.load(), 1);
  // Freed only after the join, since the blocked thread still uses the record for its own leave.
  kernel::RuntimeHeaps::Free(host);
}

TEST_F(LockImports, SpinLocksHoldTheTagAndIrqlIsNotModelled) {
  uint32_t spin = GuestScratch(4);
  PPCContext ctx = Thread(0x7F001000);
  EXPECT_EQ(CallImportWith(imports::KfAcquireSpinLock, {spin}, ctx), spin) << "r3 unchanged";
  uint32_t held;
  // Like a section's owner, the holder's tag is stored in host byte order, so it is copied raw.
  std::memcpy(&held, kernel::HostAddress(spin), 4);
  EXPECT_EQ(held, 0x7F001000u);
  CallImportWith(imports::KfReleaseSpinLock, {spin, 0}, ctx);
  EXPECT_EQ(GuestWord(spin), 0u);
  // Raising always reports 0 as the old level here, and lowering leaves its argument in r3, so 9
  // comes back. The last call does set r3, from 1 to 0.
  EXPECT_EQ(CallImportWith(imports::KeRaiseIrqlToDpcLevel, {}, ctx), 0u);
  EXPECT_EQ(CallImportWith(imports::KfLowerIrql, {9}, ctx), 9u);
  EXPECT_EQ(CallImportWith(imports::KiApcNormalRoutineNop, {1, 2, 3}, ctx), 0u);
  // The spin count byte of the initialiser with a count.
  uint32_t section = GuestScratch(28);
  kernel::InitCriticalSectionAndSpinCount(kernel::HostAddress(section), 10'000);
  // 10,000 / 256 is 39.06, rounded up to 40.
  EXPECT_EQ(kernel::HostAddress(section)[1], 40);
}

using LockImportsDeathTest = LockImports;

TEST_F(LockImportsDeathTest, AThreadWithoutATagCannotEnter) {
  // In this style the child runs the test again from its start instead of going on from a fork, so
  // threads in the parent can't disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint32_t section = NewSection();
  // A tag of 0 can't be an owner, because an owner word of 0 means that the section is free. The
  // core limit is set inside the statement so that it applies only to the child that dies.
  EXPECT_DEATH(({
                 rlimit none{0, 0};
                 setrlimit(RLIMIT_CORE, &none);
                 PPCContext ctx = Thread(0);
                 CallImportWith(imports::RtlEnterCriticalSection, {section}, ctx);
               }),
               "thisThread != NULL");
}

}  // namespace
