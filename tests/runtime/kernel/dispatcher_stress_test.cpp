// Many threads waiting for any and all of random sets of events, semaphores and a mutant,
// with and without time-outs, while others set, reset, pulse, release and close them. Every
// wait must end with a result a wait may give, no signal may be lost (each effective set of
// a synchronization event is taken by exactly one wait or is still set at the end, each
// semaphore count released is taken or still there), nothing may deadlock, and every count
// must balance at the end. The seed is fixed and printed; the rounds are bounded.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/status.h"
#include "runtime/kernel/xdm.h"

namespace {

constexpr uint32_t kSeed = 0x5EED77;
constexpr int kWaiters = 8;
constexpr int kSignallers = 3;
constexpr int kWaitRounds = 1500;
constexpr int kSignalRounds = 15000;
constexpr int kSlots = 7;
constexpr int kLedgerCapacity = 4096;  // the closes make about one in 64 changes

enum class Kind { kAutoEvent, kManualEvent, kSemaphore, kMutant };

// Every object the test made, with what was given to it and taken from it. The ledger holds
// one reference on each until the end, so closed objects can still be checked.
struct Entry {
  Kind kind;
  Waitable* object;
  std::atomic<int64_t> given{0};  // effective sets, or semaphore counts released
  std::atomic<int64_t> taken{0};  // acquisitions by waits
};

struct World {
  Entry ledger[kLedgerCapacity];
  std::atomic<int> made{0};
  std::atomic<int> slots[kSlots];  // the ledger entry each slot names now
  std::mutex closing;              // one close at a time per world

  int Make(Kind kind) {
    int index = made.fetch_add(1);
    if (index >= kLedgerCapacity) std::abort();
    Entry& entry = ledger[index];
    entry.kind = kind;
    switch (kind) {
      case Kind::kAutoEvent: entry.object = kernel::NewObject<EventObject>(false, false); break;
      case Kind::kManualEvent: entry.object = kernel::NewObject<EventObject>(true, false); break;
      case Kind::kSemaphore: entry.object = kernel::NewObject<SemaphoreObject>(0, 4); break;
      case Kind::kMutant: entry.object = kernel::NewObject<MutantObject>(); break;
    }
    kernel::RetainObject(entry.object);  // the ledger's
    return index;
  }
};

Kind SlotKind(int slot) {
  static constexpr Kind kinds[kSlots] = {Kind::kAutoEvent,   Kind::kAutoEvent, Kind::kManualEvent,
                                         Kind::kManualEvent, Kind::kSemaphore, Kind::kSemaphore,
                                         Kind::kMutant};
  return kinds[slot];
}

// One change of the object in a slot; a close puts a new object in the slot and drops the
// slot's reference on the old one.
void Signal(World& world, std::mt19937& random) {
  int slot = static_cast<int>(random() % kSlots);
  if (random() % 64 == 0 && SlotKind(slot) != Kind::kMutant) {
    std::lock_guard lock(world.closing);
    int fresh = world.Make(SlotKind(slot));
    int old = world.slots[slot].exchange(fresh);
    kernel::ReleaseObject(world.ledger[old].object);
    return;
  }
  Entry& entry = world.ledger[world.slots[slot].load()];
  switch (entry.kind) {
    case Kind::kAutoEvent:
      if (!static_cast<EventObject*>(entry.object)->Set()) entry.given += 1;
      break;
    case Kind::kManualEvent: {
      auto* event = static_cast<EventObject*>(entry.object);
      uint32_t choice = random() % 3;
      if (choice == 0) event->Set();
      if (choice == 1) event->Reset();
      if (choice == 2) event->Pulse();
      break;
    }
    case Kind::kSemaphore: {
      int32_t amount = 1 + static_cast<int32_t>(random() % 2);
      if (static_cast<SemaphoreObject*>(entry.object)->Release(amount, nullptr) == 0) {
        entry.given += amount;
      }
      break;
    }
    case Kind::kMutant: break;  // taken and released by the waits
  }
}

// One wait for a random set; false (with a test failure) when its result is one no wait
// may give.
bool WaitOnce(World& world, std::mt19937& random) {
  bool wait_all = random() % 2 == 0;
  size_t count = 1 + random() % 4;
  std::vector<Entry*> entries;
  while (entries.size() < count) {
    Entry* entry = &world.ledger[world.slots[random() % kSlots].load()];
    bool named = false;
    for (Entry* other : entries) named |= other == entry;
    if (named && wait_all) continue;  // a wait for all names each object once
    entries.push_back(entry);
  }
  std::vector<Waitable*> objects;
  for (Entry* entry : entries) {
    kernel::RetainObject(entry->object);  // as a wait import holds its objects
    objects.push_back(entry->object);
  }
  bool timed = random() % 2 == 0;
  kernel::WaitDeadline deadline = timed ? kernel::DeadlineFromMs(random() % 3) : kernel::WaitDeadline{};
  uint32_t result = kernel::WaitForObjects(objects, wait_all, deadline);
  bool allowed = (timed && result == kernel::kStatusTimeout) ||
                 (wait_all ? result == 0 : result < objects.size());
  EXPECT_TRUE(allowed) << "result " << result << (wait_all ? " of a wait for all" : " of a wait for any")
                       << (timed ? " with" : " without") << " a time-out";
  if (allowed && result != kernel::kStatusTimeout) {
    std::vector<Entry*> acquired;
    if (wait_all) {
      acquired = entries;
    } else {
      acquired.push_back(entries[result]);
    }
    for (Entry* entry : acquired) {
      entry->taken += 1;
      if (entry->kind == Kind::kMutant) {
        EXPECT_EQ(static_cast<MutantObject*>(entry->object)->Release(nullptr), 0u);
      }
    }
  }
  for (Waitable* object : objects) kernel::ReleaseObject(object);
  return allowed;
}

TEST(DispatcherStress, WaitsEndAsAllowedLoseNoSignalAndBalance) {
  kernel::InitRuntimeHeaps();
  std::printf("[stress] seed %#x, %d waiters x %d waits, %d signallers x %d changes\n", kSeed,
              kWaiters, kWaitRounds, kSignallers, kSignalRounds);
  World world;
  for (int slot = 0; slot < kSlots; ++slot) world.slots[slot] = world.Make(SlotKind(slot));

  std::atomic<int> waiters_done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      std::mt19937 random(kSeed + i);
      for (int round = 0; round < kWaitRounds; ++round) WaitOnce(world, random);
      waiters_done += 1;
    });
  }
  for (int i = 0; i < kSignallers; ++i) {
    threads.emplace_back([&, i] {
      std::mt19937 random(kSeed + 1000 + i);
      for (int round = 0; round < kSignalRounds; ++round) Signal(world, random);
    });
  }
  for (int i = kWaiters; i < kWaiters + kSignallers; ++i) threads[i].join();
  // The signallers are done: keep giving every object made until each wait has ended, so a
  // wait still blocked can only mean a lost wake.
  for (long pass = 0; waiters_done.load() < kWaiters; ++pass) {
    ASSERT_LT(pass, 10'000'000) << "waits still blocked with every object signalled";
    for (int index = 0; index < world.made.load(); ++index) {
      Entry& entry = world.ledger[index];
      if (entry.kind == Kind::kAutoEvent || entry.kind == Kind::kManualEvent) {
        if (!static_cast<EventObject*>(entry.object)->Set() && entry.kind == Kind::kAutoEvent) {
          entry.given += 1;
        }
      } else if (entry.kind == Kind::kSemaphore &&
                 static_cast<SemaphoreObject*>(entry.object)->Release(1, nullptr) == 0) {
        entry.given += 1;
      }
    }
    std::this_thread::yield();
  }
  for (int i = 0; i < kWaiters; ++i) threads[i].join();

  for (int slot = 0; slot < kSlots; ++slot) {
    kernel::ReleaseObject(world.ledger[world.slots[slot].load()].object);
  }
  std::lock_guard lock(kernel::DispatcherMutex());
  for (int index = 0; index < world.made.load(); ++index) {
    Entry& entry = world.ledger[index];
    SCOPED_TRACE(index);
    EXPECT_EQ(entry.object->waiter_count, 0);
    EXPECT_EQ(entry.object->wait_links, nullptr);
    EXPECT_EQ(entry.object->reference_count.load(), 1) << "only the ledger's is left";
    switch (entry.kind) {
      case Kind::kAutoEvent:
        EXPECT_EQ(entry.given.load(),
                  entry.taken.load() + static_cast<EventObject*>(entry.object)->signalled)
            << "each effective set taken once or still set";
        break;
      case Kind::kSemaphore:
        EXPECT_EQ(entry.given.load(),
                  entry.taken.load() + static_cast<SemaphoreObject*>(entry.object)->count);
        break;
      case Kind::kMutant: {
        auto* mutant = static_cast<MutantObject*>(entry.object);
        EXPECT_EQ(mutant->owner, 0u);
        EXPECT_EQ(mutant->recursion, 0);
        break;
      }
      case Kind::kManualEvent: break;
    }
  }
}

}  // namespace
