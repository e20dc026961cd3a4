// Listeners through their imports: which masks take which ids, the order entries are taken
// in, destinations left out, bad handles, and broadcasts racing guest threads' listeners.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/kernel/import.h"
#include "runtime/kernel/runtime_heaps.h"
#include "runtime/kernel/xam_listeners.h"
#include "runtime/kernel/xdm.h"
#include "tests/support/import_call.h"

DFMNW_DECLARE_IMPORT(XamNotifyCreateListener)
DFMNW_DECLARE_IMPORT(XNotifyGetNext)
DFMNW_DECLARE_IMPORT(NtClose)
DFMNW_DECLARE_IMPORT(NtCreateEvent)

namespace {

using test_support::CallImport;
using test_support::GuestScratch;
using test_support::GuestWord;
using test_support::SetGuestWord;

class Listeners : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The heaps come first, then the listener state. Both are set up once, so listeners left open
    // by one test would still be registered in the next; each test therefore closes its own.
    kernel::InitRuntimeHeaps();
    kernel::InitXamState();
  }
  void SetUp() override { scratch = GuestScratch(0x100); }
  // A listener made with the whole 64-bit r3 as the game may leave it.
  static uint32_t NewListener(uint64_t mask) {
    // The register is filled directly so that mask bits above 31 reach the import as well. The
    // result is the handle, with 0 for failure.
    PPCContext ctx{};
    ctx.r3.u64 = mask;
    imports::XamNotifyCreateListener(ctx, kernel::g_guest_memory.base);
    return ctx.r3.u32;
  }
  // Takes one entry into the scratch words: {result, id, parameter}.
  struct Taken {
    uint32_t result, id, parameter;
  };
  // The destinations are filled with patterns first, so a call that writes nothing can be told
  // from one that writes zeros. A wanted id of 0 asks for the oldest entry, whatever its id.
  Taken Next(uint32_t handle, uint32_t wanted) {
    SetGuestWord(scratch, 0xAAAAAAAA);
    SetGuestWord(scratch + 4, 0xBBBBBBBB);
    uint32_t result = CallImport(imports::XNotifyGetNext, {handle, wanted, scratch, scratch + 4});
    return {result, GuestWord(scratch), GuestWord(scratch + 4)};
  }
  uint32_t scratch = 0;
};

TEST_F(Listeners, MasksTakeTheIdsOfTheirAreas) {
  // The area is the low five bits of the id's upper half, and a listener takes the id if its mask
  // has that bit. 0x00020001 gives area 2 and needs mask 4; 0x0A000001 has 0x0A00 on top, whose
  // low five bits are 0; 0x001F0000 gives 31, the highest area.
  struct Case {
    const char* name;
    uint64_t mask;
    uint32_t id;
    bool taken;
  } cases[] = {
      {"mask 0 takes nothing", 0, 0x00000009, false},
      {"bits above 31 only are dropped", 0xFFFFFFFF00000000ull, 0x00000009, false},
      {"bit 0 takes a system-panel id", 1, 0x00000009, true},
      {"the music player's ids are area 0 too", 1, 0x0A000001, true},
      {"area 2 needs bit 2", 1, 0x00020001, false},
      {"bit 2 takes area 2", 4, 0x00020001, true},
      {"the area is five bits wide", uint64_t{1} << 31, 0x001F0000, true},
      {"bit 5 of the id's upper half is not the area", 1, 0x00200000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t handle = NewListener(c.mask);
    ASSERT_NE(handle, 0u);
    // The broadcast has to follow the creation, since a listener is only given what is sent while
    // it exists.
    kernel::BroadcastNotification(c.id, 7);
    Taken taken = Next(handle, 0);
    EXPECT_EQ(taken.result, c.taken ? 1u : 0u);
    EXPECT_EQ(taken.id, c.taken ? c.id : 0xAAAAAAAA);
    EXPECT_EQ(taken.parameter, c.taken ? 7u : 0xBBBBBBBB);
    EXPECT_EQ(CallImport(imports::NtClose, {handle}), 0u);
  }
}

TEST_F(Listeners, EntriesAreTakenOldestFirstOrByIdKeepingTheOthersInOrder) {
  uint32_t handle = NewListener(1);
  // Two entries with the same id and different parameters: both must be kept, not merged into the
  // latest.
  kernel::BroadcastNotification(9, 1);
  kernel::BroadcastNotification(9, 0);
  kernel::BroadcastNotification(0x0A000001, 2);
  // The queue starts as (9, 1), (9, 0), (0x0A000001, 2). The first step takes the last entry and
  // the second finds nothing; the others then leave in the order they came, first by "oldest" and
  // then by id 9.
  struct Step {
    const char* name;
    uint32_t wanted;
    Taken expected;
  } steps[] = {
      {"by id, from the back", 0x0A000001, {1, 0x0A000001, 2}},
      {"an id not queued writes nothing", 0x0A000002, {0, 0xAAAAAAAA, 0xBBBBBBBB}},
      {"oldest", 0, {1, 9, 1}},
      {"by id, the first with it", 9, {1, 9, 0}},
      {"empty", 0, {0, 0xAAAAAAAA, 0xBBBBBBBB}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Taken taken = Next(handle, step.wanted);
    EXPECT_EQ(taken.result, step.expected.result);
    EXPECT_EQ(taken.id, step.expected.id);
    EXPECT_EQ(taken.parameter, step.expected.parameter);
  }
  EXPECT_EQ(CallImport(imports::NtClose, {handle}), 0u);
}

TEST_F(Listeners, EachListenerGetsItsOwnCopyAndNullDestinationsStillConsume) {
  uint32_t first = NewListener(1);
  // Masks 1 and 3 both have bit 0, so the one broadcast is queued for each listener, and taking it
  // from the first must leave the second's copy.
  uint32_t second = NewListener(3);
  kernel::BroadcastNotification(9, 1);
  // Both destinations are address 0: nothing is written, yet the entry is used up, as the empty
  // queue on the next line shows.
  EXPECT_EQ(CallImport(imports::XNotifyGetNext, {first, 0, 0, 0}), 1u);
  EXPECT_EQ(Next(first, 0).result, 0u);
  SetGuestWord(scratch + 4, 0xBBBBBBBB);
  EXPECT_EQ(CallImport(imports::XNotifyGetNext, {second, 0, scratch, 0}), 1u);
  EXPECT_EQ(GuestWord(scratch), 9u);
  EXPECT_EQ(GuestWord(scratch + 4), 0xBBBBBBBBu);
  EXPECT_EQ(Next(second, 0).result, 0u);
  EXPECT_EQ(CallImport(imports::NtClose, {first}), 0u);
  EXPECT_EQ(CallImport(imports::NtClose, {second}), 0u);
}

TEST_F(Listeners, ClosedNeverMadeAndWrongKindHandlesTakeNothing) {
  uint32_t closed = NewListener(1);
  // Only the difference in size is checked, so the test doesn't depend on how many listeners are
  // registered already.
  size_t live = kernel::ListenerRegistry().size();
  EXPECT_EQ(CallImport(imports::NtClose, {closed}), 0u);
  EXPECT_EQ(kernel::ListenerRegistry().size(), live - 1);
  kernel::BroadcastNotification(9, 1);  // must not touch the closed listener's storage
  // The event's handle goes to scratch + 8, clear of the two words that Next overwrites.
  ASSERT_EQ(CallImport(imports::NtCreateEvent, {scratch + 8, 0, 0, 0}), 0u);
  uint32_t event = GuestWord(scratch + 8);
  // The event's handle is live, so it has to be refused by its kind. Should the event have been
  // given the closed listener's storage, both handles name it and still get nothing.
  struct Case {
    const char* name;
    uint32_t handle;
  } cases[] = {
      {"closed", closed},
      {"the invalid handle", 0xFFFFFFFF},
      {"the current-thread handle", 0xFFFFFFFE},
      {"never made", 0x80001230},
      {"bit 31 clear", 0x1234},
      {"an event", event},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Taken taken = Next(c.handle, 0);
    EXPECT_EQ(taken.result, 0u);
    EXPECT_EQ(taken.id, 0xAAAAAAAAu);
    EXPECT_EQ(taken.parameter, 0xBBBBBBBBu);
  }
  EXPECT_EQ(CallImport(imports::NtClose, {event}), 0u);
}

TEST_F(Listeners, BroadcastsRaceListenersMadePolledAndClosed) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::atomic<bool> stop{false};
  // Broadcasts run without a pause until the guests are done, so they overlap listeners being
  // made, polled and closed.
  std::thread broadcaster([&] {
    while (!stop.load()) kernel::BroadcastNotification(9, 1);
  });
  std::vector<std::thread> guests;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    guests.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        uint32_t handle = NewListener(1);
        if (handle == 0) {
          ++failures;
          continue;
        }
        uint32_t taken = CallImport(imports::XNotifyGetNext, {handle, 0, 0, 0});
        // Whether a broadcast arrives between creation and poll is a matter of timing, so 0 and 1
        // are both right; any other result isn't.
        if (taken > 1) ++failures;
        if (CallImport(imports::NtClose, {handle}) != 0) ++failures;
      }
    });
  }
  for (std::thread& guest : guests) guest.join();
  stop = true;
  broadcaster.join();
  EXPECT_EQ(failures.load(), 0);
  // A listener made after the race gets exactly what follows it.
  uint32_t handle = NewListener(1);
  // The broadcaster has been joined, so no late id 9 can get into this queue ahead of the entry
  // checked here.
  kernel::BroadcastNotification(0x0A000001, 0);
  EXPECT_EQ(Next(handle, 0).id, 0x0A000001u);
  EXPECT_EQ(Next(handle, 0).result, 0u);
  EXPECT_EQ(CallImport(imports::NtClose, {handle}), 0u);
}

}  // namespace
