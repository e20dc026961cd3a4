// Player slots and keystrokes over plain state and injected guest ns.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "user/input.h"
#include "user/player_slots.h"

namespace {

using input::PadState;

// Checks how controllers are given players 1 to 3 and how a pad's state becomes a stream of
// keystrokes. The slot functions work on a table passed in and NextKeystroke on a state passed in,
// with the time as an argument, so most tests need neither a clock nor shared state.
// GenerateKeystroke reads the published player 1 instead, so its fixture resets the input state
// before and after and writes it under StateMutex.
TEST(PlayerSlots, AStickAloneNeverTakesAPlayerButAPressedTriggerDoes) {
  input::PlayerSlotTable table;
  table.on = 1;
  EXPECT_EQ(input::FindOrAddPlayerSlotIn(table, 7, 0, false, 10), 0);
  // The controller gets no player yet but is already entered in the table, where it waits.
  EXPECT_EQ(table.slots.size(), 1u);
  EXPECT_EQ(input::FindOrAddPlayerSlotIn(table, 7, 0, true, 20), 1);
  // The time is that of taking the player, 20, not of the first sight at 10.
  EXPECT_EQ(table.slots[0].taken_at_ns, 20u);
}

TEST(PlayerSlots, TheLowestFreePlayerIsTakenAndAFullTableKeepsTheNewcomerWaiting) {
  input::PlayerSlotTable table;
  table.on = 1;
  // Bits 1 to 3 mark all three players as lost. Each player taken below has to clear its own bit
  // for the check for 0 further down to hold.
  table.lost = 0b1110;
  EXPECT_EQ(input::FindOrAddPlayerSlotIn(table, 1, input::kButtonA, false, 1), 1);
  EXPECT_EQ(input::FindOrAddPlayerSlotIn(table, 2, input::kButtonA, false, 1), 2);
  EXPECT_EQ(input::FindOrAddPlayerSlotIn(table, 3, input::kButtonA, false, 1), 3);
  EXPECT_EQ(input::RemovePlayerSlot(table, 2), 2);
  table.lost |= 1u << 2;
  // Players 1 and 3 held: the newcomer takes 2 and its lost bit goes.
  EXPECT_EQ(input::FindOrAddPlayerSlotIn(table, 9, input::kButtonB, false, 5), 2);
  EXPECT_EQ(table.lost, 0u);
  EXPECT_EQ(input::FindPlayerSlot(table, 9)->taking_buttons, input::kButtonB);
  // All three held: none, and it keeps waiting until one is free.
  EXPECT_EQ(input::FindOrAddPlayerSlotIn(table, 10, input::kButtonA, false, 6), 0);
  // No button is down now, and the entry still waits on the strength of its press at 6.
  EXPECT_EQ(input::FindOrAddPlayerSlotIn(table, 10, 0, false, 7), 0);
  input::RemovePlayerSlot(table, 1);
  // Player 1 is free again, and the newcomer gets it without pressing anything more.
  EXPECT_EQ(input::FindOrAddPlayerSlotIn(table, 10, 0, false, 8), 1);
}

TEST(PlayerSlots, NothingIsGivenWhileTheTableIsOff) {
  input::PlayerSlotTable table;
  EXPECT_EQ(input::FindOrAddPlayerSlotIn(table, 1, input::kButtonA, true, 1), 0);
  // The press made while the table was off is kept, so once it is on the controller takes player 1
  // with no buttons down.
  EXPECT_EQ(table.slots[0].used, 1);
  table.on = 1;
  EXPECT_EQ(input::FindOrAddPlayerSlotIn(table, 1, 0, false, 2), 1);
}

constexpr int64_t kMs = 1'000'000;

struct Event {
  uint16_t code;
  uint16_t flags;
  bool operator==(const Event&) const = default;
};

// Collects the keystrokes due at one moment, as NextKeystroke gives one a call. The limit stops
// the loop if it kept reporting keys without end, so that the comparison fails instead of the test
// hanging.
std::vector<Event> Drain(input::KeystrokeState& keys, const PadState& state, int64_t now) {
  std::vector<Event> events;
  input::Keystroke key;
  while (input::NextKeystroke(keys, state, now, key)) {
    events.push_back({key.virtual_key, key.flags});
    if (events.size() > 48) break;
  }
  return events;
}

TEST(Keystrokes, KeysComeOneACallInTableOrder) {
  input::KeystrokeState keys;
  PadState state;
  state.buttons = input::kButtonB | input::kButtonA | input::kButtonUp;
  state.left_trigger = 200;
  // The order follows the key table and not the order of the bits or of the lines above. Flag 1 is
  // a key down and 2 a key up; the repeats further down carry 5, which is down with the repeat bit
  // 4.
  EXPECT_EQ(Drain(keys, state, 0),
            (std::vector<Event>{{0x5800, 1}, {0x5801, 1}, {0x5806, 1}, {0x5810, 1}}));
  EXPECT_EQ(Drain(keys, PadState{}, 1),
            (std::vector<Event>{{0x5800, 2}, {0x5801, 2}, {0x5806, 2}, {0x5810, 2}}));
}

TEST(Keystrokes, HeldThresholds) {
  struct Case {
    const char* what;
    PadState state;
    bool held;
    int key;
  };
  // The states list buttons, left and right trigger, then LX, LY, RX and RY. The limits themselves
  // don't count as held: a trigger needs 31 and a stick 0x4001 in either direction.
  const Case cases[] = {
      {"trigger at 30", {0, 30, 0, 0, 0, 0, 0}, false, 6},
      {"trigger at 31", {0, 31, 0, 0, 0, 0, 0}, true, 6},
      {"right trigger at 31", {0, 0, 31, 0, 0, 0, 0}, true, 7},
      {"stick at 0x4000", {0, 0, 0, 0x4000, 0, 0, 0}, false, 18},
      {"stick past 0x4000", {0, 0, 0, 0x4001, 0, 0, 0}, true, 18},
      {"stick at -0x4000", {0, 0, 0, 0, -0x4000, 0, 0}, false, 17},
      {"stick past -0x4000", {0, 0, 0, 0, -0x4001, 0, 0}, true, 17},
      {"right stick left", {0, 0, 0, 0, 0, -0x4001, 0}, true, 23},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(input::IsKeystrokeKeyHeld(c.key, c.state), c.held) << c.what;
  }
}

TEST(Keystrokes, DirectionsRepeatAfter400MsThenEvery100MsButANeverRepeats) {
  input::KeystrokeState keys;
  PadState state;
  state.buttons = input::kButtonA | input::kButtonLeft;
  EXPECT_EQ(Drain(keys, state, 0), (std::vector<Event>{{0x5800, 1}, {0x5812, 1}}));
  // Each time is tried 1 ms early and then exactly, so neither an early nor a late repeat passes.
  EXPECT_TRUE(Drain(keys, state, 399 * kMs).empty());
  EXPECT_EQ(Drain(keys, state, 400 * kMs), (std::vector<Event>{{0x5812, 5}}));
  EXPECT_TRUE(Drain(keys, state, 499 * kMs).empty());
  EXPECT_EQ(Drain(keys, state, 500 * kMs), (std::vector<Event>{{0x5812, 5}}));
  // Released and pressed again: a fresh key-down with a fresh 400 ms.
  state.buttons = input::kButtonA;
  EXPECT_EQ(Drain(keys, state, 550 * kMs), (std::vector<Event>{{0x5812, 2}}));
  state.buttons = input::kButtonA | input::kButtonLeft;
  EXPECT_EQ(Drain(keys, state, 560 * kMs), (std::vector<Event>{{0x5812, 1}}));
  EXPECT_TRUE(Drain(keys, state, 959 * kMs).empty());
  // 560 + 400 = 960: the delay runs from the new press, and the earlier 100 ms rhythm is
  // forgotten.
  EXPECT_EQ(Drain(keys, state, 960 * kMs), (std::vector<Event>{{0x5812, 5}}));
}

class GenerateKeystroke : public testing::Test {
 protected:
  void SetUp() override { input::ResetForTesting(); }
  void TearDown() override { input::ResetForTesting(); }
  static void Publish(uint16_t buttons, bool ready) {
    std::lock_guard lock(input::StateMutex);
    input::Player1().pad.buttons = buttons;
    input::Player1().ready = ready;
  }
};

TEST_F(GenerateKeystroke, Answers) {
  // The guest's numbers are big-endian, so these four bytes are user 2.
  uint8_t user[4] = {0, 0, 0, 2};
  uint8_t record[8] = {};
  Publish(input::kButtonA, false);
  // Player 1 isn't ready here either, yet the answer is 160: the missing record is checked before
  // readiness.
  EXPECT_EQ(input::GenerateKeystroke(nullptr, 0, nullptr), 160u);
  EXPECT_EQ(input::GenerateKeystroke(nullptr, 0, record), 1167u) << "before player 1 is ready";
  Publish(input::kButtonA, true);
  EXPECT_EQ(input::GenerateKeystroke(user, 0, record), 1167u) << "user 2 without any-user";
  EXPECT_EQ(input::GenerateKeystroke(nullptr, 0x02, record), 1167u) << "not a gamepad";
  // The any-user flag makes the same user 2 acceptable, and the call writes back 0, the user whose
  // key it gave.
  EXPECT_EQ(input::GenerateKeystroke(user, 0x40000000, record), 0u);
  // Big-endian fields: key 0x5800, two empty bytes, flags 1 for key down, and then user 0 in the
  // byte after.
  const uint8_t a_down[8] = {0x58, 0x00, 0, 0, 0, 1, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(record, record + 8), std::vector<uint8_t>(a_down, a_down + 8));
  EXPECT_EQ(std::vector<uint8_t>(user, user + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  // A is still held, but its key down has been given out and A doesn't repeat, so nothing is left
  // to report.
  EXPECT_EQ(input::GenerateKeystroke(nullptr, 0x01, record), 4306u);
}

}  // namespace
