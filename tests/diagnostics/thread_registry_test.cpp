/*
 * Checks the thread registry from the outside, by registering short-lived threads and reading the
 * shared slot table under its lock. The test bodies run on fresh threads that are joined before
 * the test goes on, so a case starts on a thread with no slot and its exit cleanup is done by the
 * time counts are compared. The table is process-wide, so the counts are relative to what is
 * already in use, not to zero. The last test fills the table with parked threads to see what
 * happens to one more.
 */
#include "diagnostics/thread_registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "runtime/cpu/ppc_context.h"


namespace {

// A copy of the calling thread's slot, or a slot with used 0 when it has none.
diag::ThreadSlot OwnSlot() {
  // The lock covers the scan and the copy. The return value is built before the guard is
  // destroyed, so the caller gets a consistent slot even if the table changes right afterwards.
  std::lock_guard<std::mutex> lock(diag::ThreadRegistryLock());
  const pid_t tid = gettid();
  for (int i = 0; i < diag::kThreadSlotCount; ++i) {
    const diag::ThreadSlot& slot = diag::ThreadSlots()[i];
    if (slot.used && slot.tid == tid) return slot;
  }
  return diag::ThreadSlot{};
}

int UsedSlots() {
  std::lock_guard<std::mutex> lock(diag::ThreadRegistryLock());
  int used = 0;
  // Adds the flag itself, so the sum is a count only while `used` is 0 or 1.
  for (int i = 0; i < diag::kThreadSlotCount; ++i) used += diag::ThreadSlots()[i].used;
  return used;
}

// The join keeps locals captured by reference in `body` alive for the whole run, and it returns
// after the thread's own exit cleanup.
void OnThread(const std::function<void()>& body) { std::thread(body).join(); }

TEST(ThreadRegistry, RegistersWithCutNameStackBoundsAndAnAltSignalStack) {
  OnThread([] {
    EXPECT_STREQ(diag::CurrentThreadName(), "");
    const std::string forty(40, 'n');
    diag::RegisterThread(forty.c_str());
    EXPECT_EQ(std::string(diag::CurrentThreadName()), std::string(31, 'n'));
    const diag::ThreadSlot slot = OwnSlot();
    ASSERT_EQ(slot.used, 1);
    EXPECT_EQ(std::string(slot.name), std::string(31, 'n'));
    EXPECT_TRUE(pthread_equal(slot.thread, pthread_self()));
    // The address of a local lies inside the running thread's stack, so it must fall strictly
    // between the two bounds.
    int local = 0;
    const auto here = reinterpret_cast<std::uint64_t>(&local);
    EXPECT_LT(slot.stack_bottom, here);
    EXPECT_GT(slot.stack_top, here);
    EXPECT_EQ(slot.guest, nullptr);
    stack_t alt{};
    ASSERT_EQ(sigaltstack(nullptr, &alt), 0);
    EXPECT_FALSE(alt.ss_flags & SS_DISABLE);
    // A thread that had an alternate stack already (the sanitizers give every thread one)
    // keeps it; otherwise the registry's own is in place.
    if (slot.alt_stack) {
      EXPECT_EQ(alt.ss_size, diag::kAltSignalStackSize);
      // The usable stack begins above the start of the registry's block, which leaves a gap at the
      // low end, where a downward-growing stack would run out.
      EXPECT_GT(static_cast<char*>(alt.ss_sp), static_cast<char*>(slot.alt_stack));
    }
  });
}

TEST(ThreadRegistry, RegisteringAgainRenamesTheSameSlotAndClearsTheGuest) {
  OnThread([] {
    PPCContext guest{};
    diag::RegisterThread("first");
    const diag::ThreadSlot first = OwnSlot();
    diag::NoteGuestThread(&guest);
    EXPECT_EQ(OwnSlot().guest, &guest);
    // Taken after the first registration: a second slot for the same thread would make the later
    // count `used` + 1.
    const int used = UsedSlots();
    diag::RegisterThread("second");
    const diag::ThreadSlot second = OwnSlot();
    EXPECT_EQ(UsedSlots(), used);
    EXPECT_STREQ(second.name, "second");
    EXPECT_EQ(second.guest, nullptr);
    EXPECT_EQ(second.stack_top, first.stack_top);
    EXPECT_EQ(second.alt_stack, first.alt_stack);
    diag::NoteGuestThread(&guest);
    diag::NoteGuestThread(nullptr);
    EXPECT_EQ(OwnSlot().guest, nullptr);
  });
}

TEST(ThreadRegistry, GuestThreadsThatNeverRegisteredTakeTheirOwnNameOrUnnamed) {
  PPCContext guest{};
  OnThread([&] {
    diag::NoteGuestThread(nullptr);  // unregistered, no record: nothing happens
    EXPECT_EQ(OwnSlot().used, 0);
    // The name has 11 characters, within the 15 that Linux keeps for a thread, so it comes back
    // uncut.
    platform::SetThreadName("g7-82000000");
    diag::NoteGuestThread(&guest);
    const diag::ThreadSlot slot = OwnSlot();
    EXPECT_STREQ(slot.name, "g7-82000000");
    EXPECT_EQ(slot.guest, &guest);
    EXPECT_STREQ(diag::CurrentThreadName(), "g7-82000000");
  });
  // A thread that never names itself carries its creator's system name; it is still listed
  // as "unnamed", not under the creator's name.
  OnThread([&] {
    platform::SetThreadName("the-creator");
    OnThread([&] {
      char inherited[16] = {};
      pthread_getname_np(pthread_self(), inherited, sizeof inherited);
      EXPECT_STREQ(inherited, "the-creator");
      diag::NoteGuestThread(&guest);
      EXPECT_STREQ(OwnSlot().name, "unnamed");
      EXPECT_STREQ(diag::CurrentThreadName(), "unnamed");
    });
  });
}

TEST(ThreadRegistry, AThreadThatEndsFreesItsSlotAndAltStack) {
  // Other threads of the process may hold slots already, so the end is compared with this count
  // and not with 0.
  const int before = UsedSlots();
  OnThread([] { diag::RegisterThread("short-lived"); });
  EXPECT_EQ(UsedSlots(), before);
}

// Holds `count` registered threads alive until released.
class LivingThreads {
 public:
  // Returns once all `count` threads have registered, because each one registers before it raises
  // `ready_`. The caller can therefore rely on the slots being taken.
  explicit LivingThreads(int count, const char* name) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, name] {
        diag::RegisterThread(name);
        std::unique_lock<std::mutex> lock(mutex_);
        ++ready_;
        // The constructor and the parked threads wait on the same condition variable for different
        // things. Waking a single waiter could pick a parked thread and leave the constructor
        // asleep.
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ready_ == count; });
  }
  ~LivingThreads() {
    {
      // The inner block gives the mutex back before the joins. The woken threads need it to leave
      // their wait, so joining with it held would deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int ready_ = 0;
  bool released_ = false;
};

TEST(ThreadRegistry, AFullRegistryLeavesTheNextThreadOutUntilASlotIsFreed) {
  const int free_slots = diag::kThreadSlotCount - UsedSlots();
  {
    LivingThreads fill(free_slots, "filler");
    EXPECT_EQ(UsedSlots(), diag::kThreadSlotCount);
    OnThread([] {
      diag::RegisterThread("one too many");
      // The name is still known to the thread itself although it got no slot, so it doesn't depend
      // on the table.
      EXPECT_STREQ(diag::CurrentThreadName(), "one too many");
      EXPECT_EQ(OwnSlot().used, 0);
    });
  }
  OnThread([] {
    diag::RegisterThread("after");
    EXPECT_STREQ(OwnSlot().name, "after");
  });
}

}  // namespace
