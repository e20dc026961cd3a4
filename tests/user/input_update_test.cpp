// The update's steps over plain state: the BACK filter over injected guest ns, the stick and
// trigger conversions, the keyboard's merge, the menu mask and the press word.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "user/input_steps.h"

namespace {

constexpr int64_t kMs = 1'000'000;

// BACK (and START) over a run of 10 ms passes; the passes at which the game sees BACK.
std::vector<int> SeenBack(int passes, auto back_at, auto start_at) {
  // One filter serves the whole run, since a tap or a hold is judged from what earlier passes saw;
  // a new one per call keeps cases apart.
  input::BackFilter filter;
  std::vector<int> seen;
  for (int p = 0; p < passes; ++p) {
    if (input::StepBackFilter(filter, back_at(p), start_at(p), p * 10 * kMs)) seen.push_back(p);
  }
  return seen;
}

std::vector<int> Range(int first, int end) {
  std::vector<int> r;
  for (int i = first; i < end; ++i) r.push_back(i);
  return r;
}

TEST(BackFilter, ATapIsA100MsPulseOnRelease) {
  // Held for passes 0-9 (100 ms), released at pass 10: seen from 10 to 19.
  EXPECT_EQ(SeenBack(40, [](int p) { return p < 10; }, [](int) { return false; }),
            Range(10, 20));
}

// Pass 25 is the first at 250 ms. Once the hold has been shown, the release at pass 30 ends it
// with no tap pulse behind it.
TEST(BackFilter, AHoldIsSeenFrom250MsOn) {
  EXPECT_EQ(SeenBack(40, [](int p) { return p < 30; }, [](int) { return false; }),
            Range(25, 30));
}

TEST(BackFilter, BackWithStartNeverReachesTheGame) {
  struct Case {
    const char* what;
    bool (*back)(int);
    bool (*start)(int);
  };
  // The last case releases BACK at pass 10, which alone would give a pulse over passes 10-19;
  // START still being down suppresses it. The 60 passes leave room for a late pulse to show.
  const Case cases[] = {
      {"pressed together", [](int p) { return p < 30; }, [](int p) { return p < 30; }},
      {"start joins a held back", [](int p) { return p < 30; }, [](int p) { return p >= 5 && p < 30; }},
      {"start outlasts back", [](int p) { return p < 10; }, [](int p) { return p < 40; }},
  };
  for (const Case& c : cases) EXPECT_TRUE(SeenBack(60, c.back, c.start).empty()) << c.what;
}

TEST(Conversions, RadialDeadzoneAndTheConsoleRange) {
  struct Case {
    const char* what;
    float x, y;
    int16_t game_x, game_y;
  };
  // The length counts, not each axis: (0.05, 0.05) is 0.071 long, under 0.08. (1, 1) is brought
  // back to length 1, so each axis gives 32767 / sqrt(2) = 23169.8, truncated to 23169.
  const Case cases[] = {
      {"exactly the deadzone", 0.08f, 0, 0, 0},
      {"inside diagonally", 0.05f, 0.05f, 0, 0},
      {"full right", 1, 0, 32767, 0},
      {"full left", -1, 0, -32767, 0},
      {"full down", 0, -1, 0, -32767},
      {"past the circle", 1, 1, 23169, 23169},
  };
  for (const Case& c : cases) {
    float x = c.x, y = c.y;
    input::ApplyRadialDeadzone(x, y, static_cast<float>(0.08));
    EXPECT_EQ(input::StickToConsole(x), c.game_x) << c.what;
    EXPECT_EQ(input::StickToConsole(y), c.game_y) << c.what;
  }
  // Out of range saturates at the int16_t limits, so -2 reaches -32768 although a full -1 gives
  // only -32767.
  EXPECT_EQ(input::StickToConsole(-2), -32768);
  EXPECT_EQ(input::StickToConsole(2), 32767);
}

TEST(Conversions, Triggers) {
  const double dz = static_cast<float>(0.02);
  EXPECT_EQ(input::TriggerToConsole(0.02f, dz), 0);
  EXPECT_EQ(input::TriggerToConsole(0, dz), 0);
  EXPECT_EQ(input::TriggerToConsole(1, dz), 255);
  // The travel beyond the deadzone is stretched over 0-255: (0.5 - 0.02) / 0.98 * 255 = 124.9,
  // which rounds to 125.
  EXPECT_EQ(input::TriggerToConsole(0.5f, dz), 125);
}

input::KeyboardState Keys(std::set<settings::Id> down) {
  return input::ReadKeyboard([&](settings::Id id) { return down.count(id) != 0; });
}
constexpr settings::Id Key(int n) { return settings::ids::kFirstKey + n; }

TEST(Keyboard, SteeringKeysTogetherCentreLxAndHideThePad) {
  // Opposite keys cancel to a sum of 0, so the sum alone can't tell them from no key. Bit 0 of
  // moved does, and makes the merge put 0 in place of the pad's 0.9; LY has no key down and keeps
  // 0.5.
  const input::KeyboardState keys = Keys({Key(4), Key(7)});  // stick left, second stick-right
  EXPECT_EQ(keys.sums[0], 0);
  EXPECT_EQ(keys.moved, 1);
  input::RawPad pad;
  pad.lx = 0.9f;
  pad.ly = 0.5f;
  const input::PadState state = input::ToConsole(input::MergeKeyboard(pad, keys), 0.02);
  EXPECT_EQ(state.lx, 0);
  EXPECT_EQ(state.ly, 16383);
}

TEST(Keyboard, ATriggerKeyIsFullWhateverThePad) {
  input::RawPad pad;
  pad.right_trigger = 0.3f;
  pad.left_trigger = 0.0f;
  const input::KeyboardState keys = Keys({Key(0), Key(3)});  // right trigger, second left
  const input::PadState state = input::ToConsole(input::MergeKeyboard(pad, keys), 0.02);
  EXPECT_EQ(state.right_trigger, 255);
  EXPECT_EQ(state.left_trigger, 255);
}

TEST(PressWord, Bits) {
  const input::KeyboardState keys = Keys({Key(12), Key(2), Key(0), Key(4), Key(8), Key(40)});
  const uint64_t word = input::MakePressWord(keys, false, input::kButtonB | input::kButtonBack);
  // The button arguments land in the top 16 bits, next to the keyboard's own fields below. The
  // cast to uint64_t has to come before the shift, as shifting an int by 48 is undefined.
  EXPECT_EQ(word, uint64_t{input::kButtonA} | (1ull << 16) | (1ull << 24) | (0b0111ull << 32) |
                      (uint64_t{input::kButtonB | input::kButtonBack} << 48));
  // With the flag set, bit 40 is all that remains: the B passed along with it doesn't appear at
  // bit 48.
  EXPECT_EQ(input::MakePressWord({}, true, input::kButtonB), 1ull << 40);
}

TEST(MenuMask, AMenuHidesEverythingAndAHeldButtonStaysHiddenUntilPressedAgain) {
  input::MenuMask menu;
  input::PadState held;
  held.buttons = input::kButtonA;
  held.lx = 100;
  held.right_trigger = 9;
  uint64_t presses = 5;
  input::PadState state = held;
  input::ApplyMenuMask(menu, false, true, state, presses);
  EXPECT_EQ(state, input::PadState{});
  EXPECT_EQ(presses, 0u);
  // Closed with A held: A hidden, the rest passes.
  state = held;
  input::ApplyMenuMask(menu, true, false, state, presses);
  EXPECT_EQ(state.buttons, 0);
  EXPECT_EQ(state.lx, 100);
  state = held;
  state.buttons |= input::kButtonB;
  input::ApplyMenuMask(menu, false, false, state, presses);
  EXPECT_EQ(state.buttons, input::kButtonB);
  // A pass without A ends its masking, so the next press gets through. Without this release the
  // mask would go on hiding A.
  state = {};
  input::ApplyMenuMask(menu, false, false, state, presses);
  state = held;
  input::ApplyMenuMask(menu, false, false, state, presses);
  EXPECT_EQ(state.buttons, input::kButtonA);
}

}  // namespace
