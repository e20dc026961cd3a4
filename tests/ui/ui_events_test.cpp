// The UI's door for SDL events on a headless UI: what reaches ImGui, the settings shortcut from
// the keyboard, a game controller and a touch screen, the touch-made mouse events held back
// during a possible tap, and the cursor policy's lines.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <utility>
#include <vector>

#include "settings/load.h"
#include "tests/settings/file_fixture.h"
#include "tests/support/headless_ui.h"
#include "ui/imgui_shim.h"
#include "ui/scripted_keys.h"
#include "ui/startup_screens.h"
#include "ui/ui_events.h"
#include "user/pad_state.h"
#include "user/player_slots.h"
#include "user/wheel.h"
#include "user/wheel_calibration.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Feeds a headless UI with SDL events under a hand-set clock, then reads back whether the menu is
// open, what ImGui took in and what went to stderr. Keyboard, mouse and finger events are built by
// the fixture's helpers and handed straight to ui::HandleEvent, while pad and wheel buttons are
// set on an SDL virtual joystick and come back through SDL's queue. The mouse helpers and FrameAt
// set g_ticks_ms; Key, Finger and Press leave it alone. The device fixtures attach their joystick
// once the UI runs and remove it before the UI shuts down.
uint64_t g_ticks_ms = 0;
uint64_t FakeTicksNs() { return g_ticks_ms * 1'000'000; }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Key, mouse, finger and window events go out with joystick 0; an event about a device needs the
// id, as the UI keeps its Back and Start state by it.
sdl::Event Wrap(const SDL_Event& native, sdl::JoystickId joystick = 0) {
  sdl::Event event;
  event.native = native;
  event.joystick = joystick;
  return event;
}

class UiEvents : public settings_test::SettingsFileTest {
 protected:
  void SetUp() override {
    SettingsFileTest::SetUp();
    CaptureStderr();
    settings::Load();
    GetCapturedStderr();
    // The tests start at 100 s, but the mouse helpers and FrameAt overwrite this with their own
    // times, which may be earlier.
    g_ticks_ms = 100'000;
    ui::SetTicksClockForTesting(&FakeTicksNs);
    ui::ResetEventsForTesting();
    // This switch outlives the fixture, so TearDown turns it off again.
    sdl::SetTouchDevicesDirectForTesting(true);
    ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi());
    ui::shim::SetFrameStepForTesting(1.0 / 60);
  }
  void TearDown() override {
    // Some tests end with a screen still set, so it is cleared before the UI goes down.
    ui::SetScreen(nullptr);
    ui::Shutdown();
    sdl::SetTouchDevicesDirectForTesting(false);
    ui::SetTicksClockForTesting(nullptr);
    SettingsFileTest::TearDown();
  }

  static void Key(SDL_Keycode key, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = key;
    // ImGui's key state is asked for by scancode in the tests, so the event carries the scancode
    // as well as the key code.
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.repeat = repeat ? 1 : 0;
    ui::HandleEvent(Wrap(e));
  }
  // Mouse events come at their time stamp's tick time.
  static void MouseButton(uint32_t which, bool down, uint32_t stamp_ms) {
    g_ticks_ms = stamp_ms;
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.timestamp = stamp_ms;
    e.button.which = which;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 100;
    e.button.y = 100;
    ui::HandleEvent(Wrap(e));
  }
  static void MouseMotion(uint32_t which, uint32_t stamp_ms) {
    g_ticks_ms = stamp_ms;
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.timestamp = stamp_ms;
    e.motion.which = which;
    e.motion.x = 120;
    e.motion.xrel = 5;
    ui::HandleEvent(Wrap(e));
  }
  // A finger of the touch screen at a point of the 1280 × 720 window.
  static void Finger(uint32_t type, SDL_FingerID finger, uint32_t stamp_ms, float x = 640, float y = 360) {
    // SDL gives finger positions as fractions of the window, so the point is divided by its size:
    // x 640 becomes 0.5, and a move from 640 to 670 is a drag of 30 points. The fake clock isn't
    // moved here; the time is in the stamp alone.
    SDL_Event e{};
    e.type = type;
    e.tfinger.timestamp = stamp_ms;
    e.tfinger.touchId = 7;
    e.tfinger.fingerId = finger;
    e.tfinger.x = x / 1280;
    e.tfinger.y = y / 720;
    ui::HandleEvent(Wrap(e));
  }
  // A frame at this tick time, as video output runs one.
  static void FrameAt(uint64_t ms) {
    g_ticks_ms = ms;
    ui::RunScriptedKeys();
    ui::DrawFrame();
  }
};

TEST_F(UiEvents, F1TogglesTheMenuOnceAHeldKeyAndGoesToImGuiUnderAScreen) {
  Key(SDLK_F1, true);
  EXPECT_TRUE(ui::IsSettingsOpen());
  Key(SDLK_F1, true, /*repeat=*/true);
  Key(SDLK_F1, true, /*repeat=*/true);
  EXPECT_TRUE(ui::IsSettingsOpen());
  Key(SDLK_F1, false);
  Key(SDLK_F1, true);
  EXPECT_FALSE(ui::IsSettingsOpen());
  // Let go before the next part, so that its F1 press is a fresh one and not a held key.
  Key(SDLK_F1, false);

  // An empty function is enough to count as a screen: it draws nothing, yet F1 now goes to ImGui
  // and leaves the menu shut.
  ui::SetScreen([] {});
  Key(SDLK_F1, true);
  EXPECT_FALSE(ui::IsSettingsOpen());
  EXPECT_TRUE(ui::shim::ScancodeDownForTesting(SDL_SCANCODE_F1));
  Key(SDLK_F1, false);

  // With nothing up, other keys stay the game's.
  ui::SetScreen(nullptr);
  Key(SDLK_RETURN, true);
  EXPECT_FALSE(ui::shim::ScancodeDownForTesting(SDL_SCANCODE_RETURN));
}

TEST_F(UiEvents, AMouseClickReachesImGuiOnlyWhileAPanelIsUp) {
  MouseButton(0, true, 1000);
  EXPECT_FALSE(ui::shim::MouseButtonDownForTesting(0));
  MouseButton(0, false, 1010);
  ui::OpenSettings();
  MouseButton(0, true, 1020);
  EXPECT_TRUE(ui::shim::MouseButtonDownForTesting(0));
  MouseButton(0, false, 1030);
  // Focus changes reach ImGui with nothing up too.
  ui::CloseSettings();
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  ui::HandleEvent(Wrap(focus));
  EXPECT_TRUE(ImGui::GetIO().AppFocusLost);
}

// An SDL virtual joystick whose button changes reach the UI through the adapter's events, as
// video output hands them on.
class UiJoystickEvents : public UiEvents {
 protected:
  // Uses ASSERT, which returns from this function only, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well. The id is stored before the joystick is opened, so
  // TearDown can detach the device even if opening it failed.
  void Attach(const sdl::VirtualGamepad& desc) {
    // The dummy driver's window never has the focus SDL wants for joystick changes.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    id_ = sdl::AttachVirtualGamepad(desc);
    ASSERT_NE(id_, 0u) << SDL_GetError();
    handle_ = sdl::OpenJoystick(id_);
    ASSERT_NE(handle_, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    if (handle_ != nullptr) SDL_JoystickClose(handle_);
    if (id_ != 0) sdl::DetachVirtualJoystick(id_);
    // Detaching queues events of its own; they are handed on here while the UI is still running,
    // and don't stay behind for the next test.
    Deliver();
    UiEvents::TearDown();
  }
  static void Deliver() {
    // A virtual button's new value is only stored when set; this update turns the change into an
    // event for the loop below to hand on.
    SDL_JoystickUpdate();
    sdl::Event event;
    while (sdl::PollEvent(&event)) ui::HandleEvent(event);
  }
  // Takes a raw joystick button number. The pad tests pass SDL_GameControllerButton values, which
  // works because the pad's buttons are numbered in that same order.
  void Press(int button, bool down) {
    ASSERT_EQ(SDL_JoystickSetVirtualButton(handle_, button, down ? 1 : 0), 0);
    Deliver();
  }
  sdl::JoystickId id_ = 0;
  SDL_Joystick* handle_ = nullptr;
};

// Back and Start of a virtual game controller.
class UiPadEvents : public UiJoystickEvents {
 protected:
  void SetUp() override {
    UiEvents::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // pad would be attached to a UI that never started.
    if (HasFatalFailure()) return;
    sdl::VirtualGamepad pad;
    pad.name = "ui events pad";
    pad.axes = 6;
    pad.buttons = 15;
    ASSERT_NO_FATAL_FAILURE(Attach(pad));
    // SDL opens a controller by device index, not by instance id, hence the lookup. SDL sends
    // controller button events only for a controller that is open.
    controller_ = SDL_GameControllerOpen(sdl::DeviceIndexOfJoystick(id_));
    ASSERT_NE(controller_, nullptr) << SDL_GetError();
    // Hands on the events of the new device before the test's first press, since a controller
    // being added clears its latch.
    Deliver();
  }
  void TearDown() override {
    if (controller_ != nullptr) SDL_GameControllerClose(controller_);
    UiJoystickEvents::TearDown();
  }
  SDL_GameController* controller_ = nullptr;
};

// With the menu shut it takes both buttons, in either order; with it open, either one closes it.
// After a toggle nothing more happens until both are up: in "Back held, Start again" the second
// Start press leaves the menu open because Back never came up. Each step gives the state expected
// right after it. Each case lets go of all its buttons at the end, so no latch reaches the next
// one.
TEST_F(UiPadEvents, BackAndStartToggleTheMenuOnceUntilBothAreReleased) {
  constexpr auto kBack = SDL_CONTROLLER_BUTTON_BACK;
  constexpr auto kStart = SDL_CONTROLLER_BUTTON_START;
  struct Step {
    SDL_GameControllerButton button;
    bool down;
    bool open_after;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"Back then Start", {{kBack, true, false}, {kStart, true, true}, {kStart, false, true}, {kBack, false, true}}},
      {"Start then Back", {{kStart, true, false}, {kBack, true, true}, {kBack, false, true}, {kStart, false, true}}},
      {"Back held, Start again",
       {{kBack, true, false}, {kStart, true, true}, {kStart, false, true}, {kStart, true, true},
        {kStart, false, true}, {kBack, false, true}}},
      {"with the menu open, Back alone closes it",
       {{kBack, true, false}, {kStart, true, true}, {kStart, false, true}, {kBack, false, true},
        {kBack, true, false}, {kBack, false, false}}},
      {"with the menu open, Start alone closes it",
       {{kStart, true, false}, {kBack, true, true}, {kBack, false, true}, {kStart, false, true},
        {kStart, true, false}, {kStart, false, false}}},
      {"another button", {{SDL_CONTROLLER_BUTTON_A, true, false}, {SDL_CONTROLLER_BUTTON_A, false, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::CloseSettings();
    for (const Step& step : c.steps) {
      Press(step.button, step.down);
      EXPECT_EQ(ui::IsSettingsOpen(), step.open_after);
    }
  }
}

TEST_F(UiPadEvents, AControllerAddedOrRemovedForgetsItsLatch) {
  Press(SDL_CONTROLLER_BUTTON_BACK, true);
  Press(SDL_CONTROLLER_BUTTON_START, true);
  ASSERT_TRUE(ui::IsSettingsOpen());
  // Latched: Start again does nothing while Back is held.
  Press(SDL_CONTROLLER_BUTTON_START, false);
  Press(SDL_CONTROLLER_BUTTON_START, true);
  EXPECT_TRUE(ui::IsSettingsOpen());
  for (uint32_t type : {SDL_CONTROLLERDEVICEREMOVED, SDL_CONTROLLERDEVICEADDED}) {
    SCOPED_TRACE(type);
    // Both buttons are still down from the part before or from the last round, so they are
    // released first to free the latch.
    Press(SDL_CONTROLLER_BUTTON_START, false);
    Press(SDL_CONTROLLER_BUTTON_BACK, false);
    ui::CloseSettings();
    Press(SDL_CONTROLLER_BUTTON_BACK, true);
    Press(SDL_CONTROLLER_BUTTON_START, true);
    ASSERT_TRUE(ui::IsSettingsOpen());
    // The event is made by hand and the virtual pad stays attached, so its buttons go on working
    // and only the UI's record of them is dropped.
    SDL_Event e{};
    e.type = type;
    ui::HandleEvent(Wrap(e, id_));
    // Back is still held, but its state is gone: Start alone now closes the menu.
    Press(SDL_CONTROLLER_BUTTON_START, false);
    Press(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_FALSE(ui::IsSettingsOpen());
  }
}

TEST_F(UiPadEvents, NothingOpensUnderAScreen) {
  ui::SetScreen([] {});
  Press(SDL_CONTROLLER_BUTTON_BACK, true);
  Press(SDL_CONTROLLER_BUTTON_START, true);
  EXPECT_FALSE(ui::IsSettingsOpen());
}

TEST_F(UiPadEvents, TheControllerOfASplitScreenPlayerOpensNothing) {
  {
    // The inner block gives the mutex back before the presses, so that the event handling is free
    // to take it when it looks up the player slots.
    std::lock_guard lock(input::StateMutex);
    input::PlayerSlots().on = 1;
    input::PlayerSlots().slots.push_back(input::PlayerSlot{id_, 1, 1});
  }
  Press(SDL_CONTROLLER_BUTTON_BACK, true);
  Press(SDL_CONTROLLER_BUTTON_START, true);
  EXPECT_FALSE(ui::IsSettingsOpen());
  std::lock_guard lock(input::StateMutex);
  // The slot table is global and outlives the fixture. The check above is an EXPECT, so this reset
  // runs even when it fails.
  input::PlayerSlots() = input::PlayerSlotTable{};
}

// A virtual steering wheel, opened by the wheel module, whose buttons are bound to Back and
// Start: its joystick events are the chord.
class UiWheelEvents : public UiJoystickEvents {
 protected:
  void SetUp() override {
    UiEvents::SetUp();
    if (HasFatalFailure()) return;
    const sdl::VirtualGamepad desc = test_support::TestWheelDescription();
    ASSERT_NO_FATAL_FAILURE(Attach(desc));
    CaptureStderr();
    // The wheel has to be attached by now, as the wheel module must already know it in the check
    // below.
    wheel::Init();
    GetCapturedStderr();
    ASSERT_TRUE(wheel::IsWheelJoystick(id_));
    // Looks for the two buttons by what they are mapped to, not by fixed numbers. If several share
    // a mapping the last one wins; if none has it the index stays -1 and the checks below stop the
    // test.
    for (int b = 0; b < desc.buttons; ++b) {
      if (wheel::MappedButton(id_, b) == 0x0020) back_ = b;
      if (wheel::MappedButton(id_, b) == 0x0010) start_ = b;
    }
    ASSERT_GE(back_, 0);
    ASSERT_GE(start_, 0);
    Deliver();
  }
  void TearDown() override {
    CaptureStderr();
    // The calibration test ends with the calibration still running, so it is stopped before the
    // wheel closes, and the wheel closes before its joystick.
    if (wheel::IsCalibrating()) wheel::StopCalibration();
    wheel::Close();
    GetCapturedStderr();
    UiJoystickEvents::TearDown();
  }
  int back_ = -1;
  int start_ = -1;
};

TEST_F(UiWheelEvents, BackAndStartOfTheWheelToggleTheMenuButNotDuringACalibration) {
  Press(back_, true);
  Press(start_, true);
  EXPECT_TRUE(ui::IsSettingsOpen());
  Press(start_, false);
  Press(back_, false);
  Press(start_, true);
  EXPECT_FALSE(ui::IsSettingsOpen());
  Press(start_, false);

  CaptureStderr();
  wheel::StartCalibration();
  Press(back_, true);
  Press(start_, true);
  GetCapturedStderr();
  EXPECT_FALSE(ui::IsSettingsOpen());
}

// The cases bracket the limits. A third finger 100 ms after the first is in time, at 300 ms too
// late; the last finger up at 240 ms passes, at 500 ms fails; 20 points of drag are allowed, 30
// not. Fingers are counted over the whole touch: with finger 3 lifted before finger 4 lands, no
// more than three are down at once, and it still isn't a tap. The fake clock stands still
// throughout, so the intervals come from the events' stamps.
TEST_F(UiEvents, OnlyACleanThreeFingerTapTogglesTheMenu) {
  struct Touch {
    uint32_t type;
    SDL_FingerID finger;
    uint32_t ms;  // after the first touch
    float x = 640;
  };
  const uint32_t down = SDL_FINGERDOWN, up = SDL_FINGERUP, motion = SDL_FINGERMOTION;
  const struct {
    const char* name;
    std::vector<Touch> touches;
    bool toggles;
  } cases[] = {
      {"a clean tap", {{down, 1, 0}, {down, 2, 50}, {down, 3, 100}, {up, 1, 200}, {up, 2, 220}, {up, 3, 240}}, true},
      {"four fingers",
       {{down, 1, 0}, {down, 2, 50}, {down, 3, 100}, {down, 4, 120}, {up, 1, 200}, {up, 2, 220}, {up, 3, 240},
        {up, 4, 250}},
       false},
      {"a fourth finger after three lifted",
       {{down, 1, 0}, {down, 2, 50}, {down, 3, 100}, {up, 3, 150}, {down, 4, 160}, {up, 1, 200}, {up, 2, 220},
        {up, 4, 240}},
       false},
      {"300 ms apart", {{down, 1, 0}, {down, 2, 50}, {down, 3, 300}, {up, 1, 320}, {up, 2, 330}, {up, 3, 340}}, false},
      {"a 30-point drag",
       {{down, 1, 0}, {down, 2, 50}, {down, 3, 100}, {motion, 2, 120, 670}, {up, 1, 200}, {up, 2, 220},
        {up, 3, 240}},
       false},
      {"a 20-point drag", {{down, 1, 0}, {down, 2, 50}, {down, 3, 100}, {motion, 2, 120, 660}, {up, 1, 200},
                           {up, 2, 220}, {up, 3, 240}},
       true},
      {"lifted after 500 ms",
       {{down, 1, 0}, {down, 2, 50}, {down, 3, 100}, {up, 1, 200}, {up, 2, 220}, {up, 3, 500}}, false},
  };
  uint32_t start = 10'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::CloseSettings();
    CaptureStderr();
    for (const Touch& t : c.touches) Finger(t.type, t.finger, start + t.ms, t.x);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(ui::IsSettingsOpen(), c.toggles);
    EXPECT_EQ(Count(log, "[ui] three-finger tap\n"), c.toggles ? 1u : 0u) << log;
    // The longest case lasts 500 ms, so a second between starts keeps the stamps rising and the
    // cases apart.
    start += 1000;
  }
  // A tap closes the menu again, and under a screen does nothing.
  ui::OpenSettings();
  for (const Touch& t : cases[0].touches) Finger(t.type, t.finger, start + t.ms);
  EXPECT_FALSE(ui::IsSettingsOpen());
  ui::SetScreen([] {});
  for (const Touch& t : cases[0].touches) Finger(t.type, t.finger, start + 1000 + t.ms);
  EXPECT_FALSE(ui::IsSettingsOpen());
}

TEST_F(UiEvents, ATouchOnTheMenuIsHeldAndReplayedAfter250Ms) {
  ui::OpenSettings();
  FrameAt(20'000);
  // SDL sends the touch-made mouse press before the finger's own event.
  MouseButton(SDL_TOUCH_MOUSEID, true, 20'000);
  Finger(SDL_FINGERDOWN, 1, 20'000);
  // The shim is asked straight after an event, without a frame; io.MouseDown further down is read
  // after FrameAt, once ImGui has taken in its queue.
  EXPECT_FALSE(ui::shim::MouseButtonDownForTesting(0));
  FrameAt(20'200);
  EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
  // 200 ms after the press it was still held; now, at 300 ms, the 250 ms are over and this frame
  // replays it.
  FrameAt(20'300);
  EXPECT_TRUE(ImGui::GetIO().MouseDown[0]);
  // The rest of the touch goes through at once.
  MouseButton(SDL_TOUCH_MOUSEID, false, 20'310);
  Finger(SDL_FINGERUP, 1, 20'310);
  FrameAt(20'320);
  EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);

  // A quick tap is replayed when the finger lifts; a second finger makes it a gesture, dropped.
  MouseButton(SDL_TOUCH_MOUSEID, true, 30'000);
  Finger(SDL_FINGERDOWN, 1, 30'000);
  MouseButton(SDL_TOUCH_MOUSEID, false, 30'080);
  // The release came 80 ms after the press and is held along with it.
  EXPECT_FALSE(ui::shim::MouseButtonDownForTesting(0));
  Finger(SDL_FINGERUP, 1, 30'080);
  EXPECT_TRUE(ui::shim::MouseButtonDownForTesting(0));
  // The press goes out when the finger lifts and the release follows it, so two frames are run
  // before the button is expected up.
  FrameAt(30'100);
  FrameAt(30'120);
  EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
  MouseButton(SDL_TOUCH_MOUSEID, true, 40'000);
  Finger(SDL_FINGERDOWN, 1, 40'000);
  Finger(SDL_FINGERDOWN, 2, 40'050);
  // During the gesture the touch's mouse events are swallowed.
  MouseButton(SDL_TOUCH_MOUSEID, true, 40'060);
  EXPECT_FALSE(ui::shim::MouseButtonDownForTesting(0));
  Finger(SDL_FINGERUP, 1, 40'300);
  Finger(SDL_FINGERUP, 2, 40'310);
  // 400 ms after the press, well past the 250 ms, nothing is replayed: the second finger dropped
  // the held press for good.
  FrameAt(40'400);
  EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
  // A real mouse is never held.
  MouseButton(0, true, 50'000);
  EXPECT_TRUE(ui::shim::MouseButtonDownForTesting(0));
}

TEST_F(UiEvents, TheCursorHidesOverTheGameAndShowsForTheMouseOrAPanelFirstSixChangesLogged) {
  CaptureStderr();
  FrameAt(100'000);         // the first activity is now
  FrameAt(101'900);         // still shown
  FrameAt(102'100);         // hidden (1)
  MouseMotion(SDL_TOUCH_MOUSEID, 102'200);
  FrameAt(102'300);         // a touch's motion isn't mouse activity
  MouseMotion(0, 103'000);  // shown (2)
  FrameAt(105'100);         // hidden (3)
  // OpenSettings carries no time stamp, so the clock is set by hand first.
  g_ticks_ms = 105'200;
  ui::OpenSettings();
  FrameAt(105'200);         // shown for the menu (4)
  ui::CloseSettings();
  // Hidden at once, as the last mouse motion was at 103'000, 2.3 s ago; opening and closing the
  // menu doesn't count as activity.
  FrameAt(105'300);         // hidden (5)
  MouseMotion(0, 106'000);  // shown (6)
  FrameAt(108'100);         // hidden, not logged
  MouseMotion(0, 109'000);  // shown, not logged
  const std::string log = GetCapturedStderr();
  const std::string expected =
      "[ui] mouse cursor hidden (still for 2 s over the game)\n"
      "[ui] mouse cursor shown (the mouse moved)\n"
      "[ui] mouse cursor hidden (still for 2 s over the game)\n"
      "[ui] mouse cursor shown (a menu has the mouse)\n"
      "[ui] mouse cursor hidden (still for 2 s over the game)\n"
      "[ui] mouse cursor shown (the mouse moved)\n";
  std::string lines;
  // Keeps just the cursor's lines, each with its line break, so other output can't upset the
  // comparison. Comparing the whole text also shows that the seventh and eighth changes logged
  // nothing.
  for (size_t at = log.find("[ui] mouse cursor"); at != std::string::npos; at = log.find("[ui] mouse cursor", at + 1)) {
    lines += log.substr(at, log.find('\n', at) + 1 - at);
  }
  EXPECT_EQ(lines, expected);
  // ImGui shapes the cursor only while a panel has the mouse.
  EXPECT_NE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange, 0);
  ui::OpenSettings();
  ui::UpdateCursor();
  EXPECT_EQ(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange, 0);
}

}  // namespace
