// DFMNW_UI_KEYS: the grammar, and the runner on a headless UI with an injected clock, its
// pushed events read back from SDL's queue.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "settings/load.h"
#include "tests/settings/file_fixture.h"
#include "tests/support/headless_ui.h"
#include "ui/scripted_keys.h"
#include "ui/ui_events.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Checks the script parser against a table of strings, then runs whole scripts pass by pass under
// a fake clock. Parse and PassAt turn the parser's steps and SDL's events into small structs with
// a defaulted ==, so a test compares complete lists. In the runner tests the script is set in the
// environment before the first PassAt, which fixes its time zero; later passes move g_steady_ns on
// and collect what the script pushed. The runner keeps its place between passes, so the fixture
// resets it before and after each test.
struct Step {
  double time;
  int32_t code;
  uint8_t action;
  bool operator==(const Step&) const = default;
};

std::vector<Step> Parse(const char* value) {
  std::vector<Step> steps;
  for (const ui::ScriptedKeyStep& s : ui::ParseScriptedKeys(value)) steps.push_back({s.time, s.code, s.action});
  return steps;
}

// Steps come out sorted by time, and those at the same time keep their written order: in
// "2:B,nan:A,NAN(1):C" both odd times count as 0, giving A, C, B. Text after a number is ignored,
// so "2.5junk" is 2.5, and no number at all means 0. An item without a colon is dropped silently,
// but an unknown or empty name after one is logged.
TEST(UiScriptGrammar, ItemsStepsPrefixesAndOrder) {
  const struct {
    const char* value;
    std::vector<Step> steps;
    const char* log;
  } cases[] = {
      {"1:Down,1.5:Return,3:Shot,3.5:Escape",
       {{1, SDLK_DOWN, 0}, {1.5, SDLK_RETURN, 0}, {3, ui::kStepShot, 0}, {3.5, SDLK_ESCAPE, 0}},
       ""},
      {"2:Hold A,4:Release A", {{2, SDLK_a, ui::kHold}, {4, SDLK_a, ui::kRelease}}, ""},
      {"2:Repeat A", {{2, SDLK_a, ui::kRepeat}}, ""},
      // Each prefix once, in order; the last one found sets the action.
      {"1:Hold Release F1,2:Release Hold F1", {{1, SDLK_F1, ui::kRelease}}, "[ui] DFMNW_UI_KEYS: unknown key Release Hold F1\n"},
      {"1:NoSuchKey,2:E", {{2, SDLK_e, 0}}, "[ui] DFMNW_UI_KEYS: unknown key NoSuchKey\n"},
      {"5:B,1:A", {{1, SDLK_a, 0}, {5, SDLK_b, 0}}, ""},
      {"1:FocusLost,1:FocusGained,2:MouseMove",
       {{1, ui::kStepFocusLost, 0}, {1, ui::kStepFocusGained, 0}, {2, ui::kStepMouseMove, 0}},
       ""},
      // Names are exact.
      {"1:shot", {}, "[ui] DFMNW_UI_KEYS: unknown key shot\n"},
      {"x", {}, ""},
      {":", {}, "[ui] DFMNW_UI_KEYS: unknown key \n"},
      {"  2.5junk:A", {{2.5, SDLK_a, 0}}, ""},
      {"junk:Q,,1:A,", {{0, SDLK_q, 0}, {1, SDLK_a, 0}}, ""},
      // A NaN time would be never due and break the ordering; it counts as no number.
      {"2:B,nan:A,NAN(1):C", {{0, SDLK_a, 0}, {0, SDLK_c, 0}, {2, SDLK_b, 0}}, ""},
      {"", {}, ""},
      {nullptr, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    CaptureStderr();
    const std::vector<Step> steps = Parse(c.value);
    EXPECT_EQ(GetCapturedStderr(), c.log);
    EXPECT_EQ(steps, c.steps);
  }
}

int64_t g_steady_ns = 0;
int64_t FakeSteadyNs() { return g_steady_ns; }
// Runs at the same rate as the steady clock but 5 s ahead, so a time taken from one clock and used
// with the other would be 5 s out.
uint64_t FakeTicksNs() { return 5'000'000'000ull + static_cast<uint64_t>(g_steady_ns); }

// The parts of an SDL event that the tests compare; fields that don't apply to its type stay 0.
struct Pushed {
  uint32_t type;
  int32_t sym = 0;
  uint8_t repeat = 0;
  int x = 0, y = 0, xrel = 0;
  uint8_t window_event = 0;
  bool operator==(const Pushed&) const = default;
};

class UiScript : public settings_test::SettingsFileTest {
 protected:
  void SetUp() override {
    SettingsFileTest::SetUp();
    CaptureStderr();
    settings::Load();
    GetCapturedStderr();
    g_steady_ns = 1'000'000'000;
    ui::SetScriptClockForTesting(&FakeSteadyNs);
    ui::SetTicksClockForTesting(&FakeTicksNs);
    ui::ResetScriptForTesting();
    ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi(960, 540));
    // Creating the window can queue focus events of its own, which PassAt would take for the
    // script's, so the queue is emptied here.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a script left set would reach later tests.
    unsetenv("DFMNW_UI_KEYS");
    ui::ResetScriptForTesting();
    ui::Shutdown();
    ui::SetScriptClockForTesting(nullptr);
    ui::SetTicksClockForTesting(nullptr);
    SettingsFileTest::TearDown();
  }
  // One pass at this many seconds after the first; the script's events it pushed.
  static std::vector<Pushed> PassAt(double seconds) {
    g_steady_ns = 1'000'000'000 + static_cast<int64_t>(seconds * 1e9);
    ui::RunScriptedKeys();
    std::vector<Pushed> pushed;
    SDL_Event e;
    // Takes events off the queue without pumping for new ones, so nothing here passes through
    // ui::HandleEvent. Kinds not matched below are thrown away.
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
      if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
        EXPECT_EQ(e.key.keysym.scancode, SDL_GetScancodeFromKey(e.key.keysym.sym));
        EXPECT_EQ(e.key.state, e.type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED);
        pushed.push_back({e.type, e.key.keysym.sym, e.key.repeat});
      } else if (e.type == SDL_MOUSEMOTION && e.motion.which == 1) {
        // Motion from a mouse with another id is left out.
        pushed.push_back({e.type, 0, 0, e.motion.x, e.motion.y, e.motion.xrel});
      } else if (e.type == SDL_WINDOWEVENT && (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
                                               e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)) {
        EXPECT_EQ(e.window.windowID, SDL_GetWindowID(ui::Window()));
        pushed.push_back({e.type, 0, 0, 0, 0, 0, e.window.event});
      }
    }
    return pushed;
  }
  static Pushed Down(SDL_Keycode key, uint8_t repeat = 0) { return {SDL_KEYDOWN, key, repeat}; }
  static Pushed Up(SDL_Keycode key) { return {SDL_KEYUP, key}; }
  using Events = std::vector<Pushed>;
};

TEST_F(UiScript, KeysRunByTimeAndAShotHoldsTheRestByItsLateness) {
  setenv("DFMNW_UI_KEYS", "1:Down,1.5:Return,3:Shot,3.5:Escape,3.6:Hold A,5:Release A,5:Repeat E", 1);
  EXPECT_EQ(PassAt(0), Events{});
  EXPECT_EQ(PassAt(0.9), Events{});
  EXPECT_EQ(PassAt(1.0), (Events{Down(SDLK_DOWN), Up(SDLK_DOWN)}));
  EXPECT_EQ(PassAt(1.6), (Events{Down(SDLK_RETURN), Up(SDLK_RETURN)}));
  EXPECT_FALSE(ui::ShotPending());
  EXPECT_EQ(PassAt(3.0), Events{});
  EXPECT_TRUE(ui::ShotPending());
  // The UI needs a frame for it, with nothing else on screen.
  EXPECT_TRUE(ui::NeedsFrame());
  // Escape was due at 3.5, but the shot hasn't been taken yet and holds it back.
  EXPECT_EQ(PassAt(3.6), Events{});
  // Taken 0.7 s late: what follows moves 0.7 s.
  ASSERT_TRUE(ui::TakeShotRequest());
  EXPECT_FALSE(ui::NeedsFrame());
  // The lateness is settled by this pass at 3.7, not when the request was taken at 3.6. Escape
  // thus moves from 3.5 to 4.2, between the next two passes; a shift of 0.6 s would have put it at
  // 4.1 and into the pass at 4.15.
  EXPECT_EQ(PassAt(3.7), Events{});
  EXPECT_EQ(PassAt(4.15), Events{});
  EXPECT_EQ(PassAt(4.25), (Events{Down(SDLK_ESCAPE), Up(SDLK_ESCAPE)}));
  // Hold pushes a press with no release, while a key without a prefix gets both in one pass.
  EXPECT_EQ(PassAt(4.35), (Events{Down(SDLK_a)}));
  // Both steps moved from 5 to 5.7 and run in the order written. Repeat pushes one press marked as
  // a repeat.
  EXPECT_EQ(PassAt(5.75), (Events{Up(SDLK_a), Down(SDLK_e, 1)}));
  EXPECT_EQ(PassAt(9), Events{});
}

TEST_F(UiScript, MouseMovesGoRoundTheCentreAndFocusChangesArePushed) {
  setenv("DFMNW_UI_KEYS", "1:FocusLost,1.5:FocusGained,2:MouseMove,2.2:MouseMove,2.4:MouseMove,2.6:MouseMove", 1);
  PassAt(0);
  CaptureStderr();
  EXPECT_EQ(PassAt(1.5), (Events{{SDL_WINDOWEVENT, 0, 0, 0, 0, 0, SDL_WINDOWEVENT_FOCUS_LOST},
                                 {SDL_WINDOWEVENT, 0, 0, 0, 0, 0, SDL_WINDOWEVENT_FOCUS_GAINED}}));
  int x = 0, y = 0;
  // Read before the moves, as the first one's relative motion is counted from here.
  SDL_GetMouseState(&x, &y);
  // All four moves are due by 2.6 and run in this one pass, each still as an event of its own.
  const Events moves = PassAt(2.6);
  const std::string all = GetCapturedStderr();
  std::string log;  // the script's own lines, without the cursor's
  for (size_t at = all.find("[ui] DFMNW_UI_KEYS"); at != std::string::npos; at = all.find("[ui] DFMNW_UI_KEYS", at + 1)) {
    log += all.substr(at, all.find('\n', at) + 1 - at);
  }
  ASSERT_EQ(moves.size(), 4u);
  // The centre of the 960 × 540 window is 480,270; x goes 40 to its left, onto it, 40 to its right
  // and round again, so the last move is 80 back.
  const int targets[] = {440, 480, 520, 440};
  for (size_t i = 0; i < moves.size(); ++i) {
    EXPECT_EQ(moves[i].x, targets[i]) << i;
    EXPECT_EQ(moves[i].y, 270) << i;
    // The relative motion is from where the mouse was.
    EXPECT_EQ(moves[i].xrel, targets[i] - (i == 0 ? x : targets[i - 1])) << i;
  }
  EXPECT_EQ(log,
            "[ui] DFMNW_UI_KEYS: window focus lost\n"
            "[ui] DFMNW_UI_KEYS: window focus gained\n"
            "[ui] DFMNW_UI_KEYS: mouse to 440,270\n"
            "[ui] DFMNW_UI_KEYS: mouse to 480,270\n"
            "[ui] DFMNW_UI_KEYS: mouse to 520,270\n"
            "[ui] DFMNW_UI_KEYS: mouse to 440,270\n");
}

TEST_F(UiScript, WithoutAWindowTheScriptWaitsInPlace) {
  setenv("DFMNW_UI_KEYS", "1:A", 1);
  ui::Shutdown();
  PassAt(0);
  EXPECT_EQ(PassAt(2), Events{});
  ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi(960, 540));
  // A was due at 1 s and wasn't lost at 2 s. It runs as soon as there is a window, so the script's
  // time went on without one; counted from this pass, A would be due at 3.1.
  EXPECT_EQ(PassAt(2.1), (Events{Down(SDLK_a), Up(SDLK_a)}));
}

}  // namespace
