// The Controls page's bindings on the real settings table: the wait for a key from the event
// stream, the key rows' keys and help, and the controller rows' wait for a button on a virtual
// game controller that input opened as player 1; then the page in the open menu on a headless
// UI, driven through ui::HandleEvent and that controller.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "settings/load.h"
#include "settings/store.h"
#include "tests/settings/file_fixture.h"
#include "tests/support/headless_ui.h"
#include "ui/controls_page.h"
#include "ui/imgui_shim.h"
#include "ui/ui_core.h"
#include "user/input.h"
#include "user/input_steps.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Two fixtures test the same bindings at two depths. The first calls the row functions directly,
// one call standing for one frame, and compares the lines they log, the stored settings and
// ui::Menu(), the state that the functions share. The second opens the menu and sends keys, mouse
// and controller state through whole frames, which also shows what reaches ImGui and what the page
// holds back. Settings, menu state and the opened controller outlive a single test, so the
// fixtures put them back around each one.
constexpr settings::Id kRightTrigger = 60, kRightTrigger2 = 61;
// A key row has two neighbouring ids, its first and second cell, counted from 60: row 4 has 60 + 2
// × 4 = 68 and 69, and row 12 starts at 84.
constexpr settings::Id kLeftStickUp = 68, kLeftStickUp2 = 69;
constexpr settings::Id kDpadUp = 84;
constexpr int kLeftStickUpRow = 4, kDpadUpRow = 12;
// Indexes into a patches::Layout. The matching setting is 108 plus the index, so Brake is 109 and
// Handbrake 110.
constexpr int kAccelerate = 0, kBrake = 1, kHandbrake = 2;
// Values held in a layout, and also bit positions in the held and release masks: LT is 1u << 6.
constexpr int kInputA = 0, kInputB = 1, kInputLT = 6, kInputRT = 7;

// The key code is looked up from the scancode in the current keyboard layout, so the two fields
// agree as they would in a real event. Fields not set here stay zero.
SDL_Event KeyEvent(SDL_Scancode scancode, bool down, bool repeat = false, uint16_t mod = 0) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = scancode;
  e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
  e.key.keysym.mod = mod;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test. Other
// lines logged in the same capture are dropped, and the order is kept.
std::vector<std::string> MenuLines(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& line : settings_test::Lines(text)) {
    if (line.rfind("[settings] menu:", 0) == 0) out.push_back(line);
  }
  return out;
}

// Gives each test freshly loaded settings, an empty menu state and one virtual controller already
// opened by input. The helpers return what a step wrote to stderr, because the logged line is the
// main thing the tests compare.
class ControlsPage : public settings_test::SettingsFileTest {
 protected:
  void SetUp() override {
    SettingsFileTest::SetUp();
    CaptureStderr();
    settings::Load();
    // The capture is ended only to throw the loading messages away; left running, it would collide
    // with the next CaptureStderr.
    GetCapturedStderr();
    ASSERT_NE(test_support::HeadlessWindow(), nullptr) << SDL_GetError();
    ui::Menu() = ui::SettingsMenuState{};
    input::ResetForTesting();
    // A fatal assertion inside a helper leaves only that helper, so this wrapper is what stops
    // SetUp when the pad can't be attached. The pad must exist before OpenGamepad looks for one.
    ASSERT_NO_FATAL_FAILURE(test_support::AttachTestPad(pad_, "controls pad"));
    CaptureStderr();
    input::OpenGamepad();
    GetCapturedStderr();
    ASSERT_NE(input::CurrentGamepad(), nullptr);
  }
  void TearDown() override {
    ui::Menu() = ui::SettingsMenuState{};
    input::ResetForTesting();
    SettingsFileTest::TearDown();
  }
  void Hold(SDL_GameControllerButton button, bool down) {
    // The controller button's number is used as the joystick's own button index, so the virtual
    // pad has to map its buttons one to one. SDL shows the new state only after the update below.
    ASSERT_EQ(SDL_JoystickSetVirtualButton(pad_.joystick, button, down ? 1 : 0), 0);
    SDL_GameControllerUpdate();
  }
  // The gamepad's value; a trigger's 0..32767 comes from the joystick's whole range.
  void Axis(SDL_GameControllerAxis axis, int16_t value) {
    const bool trigger = axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
    // Doubles the trigger's range and shifts it: 0 gives -32768, 16383 gives -1 and 32767 gives
    // 32767. The added 1 is what lets full travel reach the top. The sum is made in int and
    // narrowed only when it fits.
    const int raw = trigger ? value * 2 - 32768 + (value > 0 ? 1 : 0) : value;
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(pad_.joystick, axis, static_cast<int16_t>(raw)), 0);
    SDL_GameControllerUpdate();
  }
  // One frame of a focused controller row with what the pad holds now; its lines.
  static std::string PadFrame(int row, ui::PadRowInput input) {
    // Read from the pad here, so a caller sets only the flags; a mask it put in the input is
    // overwritten.
    input.held = ui::HeldPadButtons();
    CaptureStderr();
    ui::StepPadRow(row, input);
    return GetCapturedStderr();
  }
  static ui::PadRowInput Focused() {
    ui::PadRowInput input;
    input.focused = true;
    return input;
  }
  // The input that starts a wait when it doesn't come from a click. The tests follow it with
  // Focused() frames, since pressing again isn't what binds.
  static ui::PadRowInput Activated() {
    ui::PadRowInput input = Focused();
    input.pressed = true;
    return input;
  }
  // Hands one event to the wait as the event stream would. The result says whether the wait took
  // the event, in which case the menu must not see it; callers that only need the log leave the
  // pointer out.
  static std::string Offer(const SDL_Event& event, bool* taken = nullptr) {
    CaptureStderr();
    const bool t = ui::CaptureBindingKey(event);
    if (taken != nullptr) *taken = t;
    return GetCapturedStderr();
  }
  // Takes two steps because entering a row starts on its first cell: the first step focuses the
  // row and moves right if asked, the second activates the cell. Left is never sent, so for column
  // 0 the cursor must not already be on this row's second cell.
  static void StartKeyCapture(int index, int column) {
    ui::KeyRowInput focus;
    focus.focused = true;
    focus.right = column == 1;
    ui::StepKeyRow(index, focus);
    ui::KeyRowInput activate;
    activate.focused = activate.pressed = true;
    ui::StepKeyRow(index, activate);
  }
  test_support::TestPad pad_;
};

// The key that ends a wait stays claimed until it is released. Otherwise its repeat or release
// would reach the menu, where Escape means close.
TEST_F(ControlsPage, EscapeEndsTheWaitAndItsDownAndReleaseAreTaken) {
  StartKeyCapture(0, 0);
  ASSERT_EQ(ui::Menu().key_capture, kRightTrigger);
  const double before = settings::StoredValue(kRightTrigger);
  bool taken = false;
  EXPECT_EQ(Offer(KeyEvent(SDL_SCANCODE_ESCAPE, true), &taken), "[settings] menu: keys.right_trigger: no new key (Esc)\n");
  EXPECT_TRUE(taken);
  EXPECT_EQ(ui::Menu().key_capture, ui::kNoRow);
  // Cancelling stores nothing, so the old binding stays in force.
  EXPECT_EQ(settings::StoredValue(kRightTrigger), before);
  for (const SDL_Event& e : {KeyEvent(SDL_SCANCODE_ESCAPE, true, true), KeyEvent(SDL_SCANCODE_ESCAPE, false)}) {
    EXPECT_EQ(Offer(e, &taken), "");
    EXPECT_TRUE(taken) << e.type;
  }
  // Swallowed once: the next Escape is ImGui's again (the menu's closing key).
  EXPECT_EQ(Offer(KeyEvent(SDL_SCANCODE_ESCAPE, true), &taken), "");
  EXPECT_FALSE(taken);
}

// Only a fresh press binds. The event's repeat flag tells a held key from a new one, so the key
// that was down when the wait began can still be chosen after it is let go.
TEST_F(ControlsPage, AKeyHeldWhenTheWaitBeganBindsOnItsNextPressAndItsRepeatsAreSwallowed) {
  StartKeyCapture(0, 0);
  bool taken = true;
  // K was already down: its repeats and its release are no press.
  EXPECT_EQ(Offer(KeyEvent(SDL_SCANCODE_K, true, true), &taken), "");
  EXPECT_FALSE(taken);
  Offer(KeyEvent(SDL_SCANCODE_K, false), &taken);
  EXPECT_FALSE(taken);
  EXPECT_EQ(ui::Menu().key_capture, kRightTrigger);
  EXPECT_EQ(Offer(KeyEvent(SDL_SCANCODE_K, true), &taken), "[settings] menu: keys.right_trigger w -> k (applied now)\n");
  EXPECT_TRUE(taken);
  EXPECT_EQ(settings::StoredValue(kRightTrigger), SDL_SCANCODE_K);
  EXPECT_EQ(ui::Menu().key_capture, ui::kNoRow);
  // The binding key's repeats and release don't reach the menu, and nothing binds again.
  for (const SDL_Event& e : {KeyEvent(SDL_SCANCODE_K, true, true), KeyEvent(SDL_SCANCODE_K, false)}) {
    EXPECT_EQ(Offer(e, &taken), "");
    EXPECT_TRUE(taken);
  }
}

// A refused key is taken from the menu but doesn't end the wait, and the help line then names it.
// Each case uses the second cell, which starts out as 0, so a wrongly stored key would show at
// once.
TEST_F(ControlsPage, RefusedKeysKeepTheWaitAndSayWhy) {
  const struct {
    const char* name;
    SDL_Event event;
    const char* line;
    const char* prompt;
  } cases[] = {
      {"Super with a letter", KeyEvent(SDL_SCANCODE_J, true, false, KMOD_LGUI),
       "[settings] menu: keys.right_trigger_2: J can't be used\n",
       "J can't be used here. Press another key; Esc or B cancels."},
      {"F1, which has no name", KeyEvent(SDL_SCANCODE_F1, true), "[settings] menu: keys.right_trigger_2: F1 can't be used\n",
       "F1 can't be used here. Press another key; Esc or B cancels."},
      {"the left Super key itself", KeyEvent(SDL_SCANCODE_LGUI, true),
       "[settings] menu: keys.right_trigger_2: Left GUI can't be used\n",
       "Left GUI can't be used here. Press another key; Esc or B cancels."},
      // 0 is also "none refused", so the prompt stays the first one.
      {"scancode 0", KeyEvent(SDL_SCANCODE_UNKNOWN, true), "[settings] menu: keys.right_trigger_2: That key can't be used\n",
       "Press the key for Right Trigger. Esc or B cancels."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartKeyCapture(0, 1);
    ASSERT_EQ(ui::Menu().key_capture, kRightTrigger2);
    // The help is asked for with the row's first id although the second cell is waiting: a row has
    // one help text for both cells.
    EXPECT_EQ(ui::KeyRowHelp(kRightTrigger).first, "Press the key for Right Trigger. Esc or B cancels.");
    bool taken = false;
    EXPECT_EQ(Offer(c.event, &taken), c.line);
    EXPECT_TRUE(taken);
    EXPECT_EQ(ui::Menu().key_capture, kRightTrigger2);
    const ui::HelpLines help = ui::KeyRowHelp(kRightTrigger);
    EXPECT_TRUE(help.accent);
    EXPECT_EQ(help.first, c.prompt);
    EXPECT_EQ(settings::StoredValue(kRightTrigger2), 0);
    // The release lets go of the claimed key, and since a refusal keeps the wait open, it is ended
    // by hand so that the next case starts with the plain prompt.
    Offer(KeyEvent(c.event.key.keysym.scancode, false));
    ui::EndKeyCapture();
  }
  // The letter alone binds.
  StartKeyCapture(0, 1);
  EXPECT_EQ(Offer(KeyEvent(SDL_SCANCODE_J, true)), "[settings] menu: keys.right_trigger_2 none -> j (applied now)\n");
  EXPECT_EQ(settings::StoredValue(kRightTrigger2), SDL_SCANCODE_J);
}

// An input with no flag set means that the row isn't focused. That alone ends the wait, so a key
// pressed afterwards goes to the menu instead of binding a row the user has left.
TEST_F(ControlsPage, NoWaitNoKeyTakenAndLeavingTheRowEndsTheWait) {
  bool taken = true;
  EXPECT_EQ(Offer(KeyEvent(SDL_SCANCODE_K, true), &taken), "");
  EXPECT_FALSE(taken);
  StartKeyCapture(0, 0);
  ui::StepKeyRow(0, ui::KeyRowInput{});  // the row lost the focus
  EXPECT_EQ(ui::Menu().key_capture, ui::kNoRow);
  EXPECT_EQ(Offer(KeyEvent(SDL_SCANCODE_L, true), &taken), "");
  EXPECT_FALSE(taken);
}

// Clear works on one cell and restore on the whole row. The second cell is given M first because
// its default is none, and clearing an empty cell would change nothing.
TEST_F(ControlsPage, ClearAndRestoreWorkOnTheChosenCellAndBothCells) {
  const double home = settings::StoredValue(kRightTrigger);
  ASSERT_EQ(settings::Set(kRightTrigger2, SDL_SCANCODE_M), settings::SetResult::Applied);
  ui::KeyRowInput input;
  input.focused = true;
  ui::StepKeyRow(0, input);
  EXPECT_EQ(ui::Menu().key_column, 0);
  // With both flags in one step the move comes first, so the clear empties the second cell and
  // leaves the first at its default.
  input.right = true;
  input.clear = true;
  CaptureStderr();
  ui::StepKeyRow(0, input);
  EXPECT_EQ(GetCapturedStderr(), "[settings] menu: keys.right_trigger_2 m -> none (applied now)\n");
  EXPECT_EQ(settings::StoredValue(kRightTrigger), home);
  EXPECT_EQ(settings::StoredValue(kRightTrigger2), 0);
  // Clearing the first cell too, then X puts both back.
  input = {};
  input.focused = input.left = input.clear = true;
  CaptureStderr();
  ui::StepKeyRow(0, input);
  GetCapturedStderr();
  EXPECT_EQ(settings::StoredValue(kRightTrigger), 0);
  // Puts M back so that both cells differ from their defaults and the restore has a change to log
  // for each.
  ASSERT_EQ(settings::Set(kRightTrigger2, SDL_SCANCODE_M), settings::SetResult::Applied);
  input = {};
  input.focused = input.restore = true;
  CaptureStderr();
  ui::StepKeyRow(0, input);
  EXPECT_EQ(MenuLines(GetCapturedStderr()),
            (std::vector<std::string>{"[settings] menu: keys.right_trigger none -> w (applied now)",
                                      "[settings] menu: keys.right_trigger_2 m -> none (applied now)"}));
  EXPECT_EQ(settings::StoredValue(kRightTrigger), home);
  EXPECT_EQ(settings::StoredValue(kRightTrigger2), 0);
}

// A click also counts as a press, yet it must not start a wait. Cell -1 means that the pointer was
// on neither cell, and the chosen column then stays as it was.
TEST_F(ControlsPage, AClickChoosesTheCellUnderThePointerAndEnteringARowStartsOnItsFirstCell) {
  ui::KeyRowInput click;
  click.focused = click.pressed = click.clicked = true;
  click.clicked_cell = 1;
  ui::StepKeyRow(3, click);
  EXPECT_EQ(ui::Menu().key_column, 1);
  EXPECT_EQ(ui::Menu().key_capture, ui::kNoRow);  // a click only chooses
  click.clicked_cell = -1;
  ui::StepKeyRow(3, click);
  EXPECT_EQ(ui::Menu().key_column, 1);
  ui::KeyRowInput focus;
  focus.focused = true;
  // Row 4 is a different row from the one before, so the column goes back from 1 to 0 although no
  // move to the left was sent.
  ui::StepKeyRow(4, focus);
  EXPECT_EQ(ui::Menu().key_column, 0);
}

// Sharing a key is allowed, so the help only names the other actions. They are listed in row order
// without the row itself, whichever cell holds the key.
TEST_F(ControlsPage, KeysSharedByTwoActionsAreNamedInEachRowsHelp) {
  // Both are on the Up arrow by default.
  ASSERT_EQ(settings::StoredValue(kDpadUp), settings::StoredValue(kLeftStickUp));
  EXPECT_EQ(ui::SharedKeyList(kLeftStickUpRow), "D-pad Up");
  EXPECT_EQ(ui::SharedKeyList(kDpadUpRow), "Left Stick Up");
  const ui::HelpLines help = ui::KeyRowHelp(kLeftStickUp);
  EXPECT_FALSE(help.accent);
  EXPECT_EQ(help.first, settings::Get(kLeftStickUp).help);
  EXPECT_EQ(help.second, "Enter sets the key, Backspace clears it, Delete restores the row.  Also: D-pad Up.");
  EXPECT_EQ(ui::KeyRowHelp(kDpadUp).second,
            "Enter sets the key, Backspace clears it, Delete restores the row.  Also: Left Stick Up.");
  // A second key shared counts too, and a row sharing none says no more.
  ASSERT_EQ(settings::Set(kLeftStickUp2, settings::StoredValue(kRightTrigger)), settings::SetResult::Applied);
  // Left Stick Up now has its own Up arrow and Right Trigger's key. Row 0 comes before row 12,
  // hence this order.
  EXPECT_EQ(ui::SharedKeyList(kLeftStickUpRow), "Right Trigger, D-pad Up");
  // Id 62 is the first cell of row 1, whose keys no other row uses.
  EXPECT_EQ(ui::KeyRowHelp(62).second, "Enter sets the key, Backspace clears it, Delete restores the row.");
}

// Values are stored as doubles, so a name must also come out for numbers that are no scancode. The
// letter is compared with SDL's own answer because it depends on the keyboard layout of the
// machine.
TEST_F(ControlsPage, KeyNamesFollowTheLayoutAndSayNoneOrAQuestionMark) {
  EXPECT_EQ(ui::KeyNameText(0), "none");
  EXPECT_EQ(ui::KeyNameText(SDL_SCANCODE_RETURN), "Return");
  EXPECT_EQ(ui::KeyNameText(SDL_SCANCODE_ESCAPE), "Escape");
  EXPECT_EQ(ui::KeyNameText(SDL_SCANCODE_UP), "Up");
  EXPECT_EQ(ui::KeyNameText(SDL_SCANCODE_K), SDL_GetKeyName(SDL_GetKeyFromScancode(SDL_SCANCODE_K)));
  // 512 is SDL's scancode count and so the first value past the end; the others are below the
  // range, far above it and not a number.
  for (double bad : {-1.0, 512.0, 1e9, std::nan("")}) EXPECT_EQ(ui::KeyNameText(bad), "?") << bad;
  EXPECT_EQ(ui::RefusedKeyName(0), "That key");
  EXPECT_EQ(ui::RefusedKeyName(SDL_SCANCODE_F1), "F1");
}

// A layout gives each action a different input, so taking a used one has to swap. With Accelerate
// on RT and Handbrake on A, pressing A leaves Accelerate on A and Handbrake on RT.
TEST_F(ControlsPage, PressingAnotherActionsInputSwapsThemAndTheRowsOwnKeepsTheLayout) {
  // Handbrake is on A; Accelerate takes A and Handbrake gets RT.
  PadFrame(kAccelerate, Activated());
  ASSERT_TRUE(ui::IsCapturingButton());
  Hold(SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_EQ(MenuLines(PadFrame(kAccelerate, Focused())),
            (std::vector<std::string>{
                "[settings] menu: controller.accelerate: A pressed (Handbrake takes this row's old one)",
                "[settings] menu: controller.accelerate RT -> A (applied now)",
                "[settings] menu: controller.ebrake A -> RT (applied now)"}));
  EXPECT_FALSE(ui::IsCapturingButton());
  EXPECT_EQ(ui::CurrentPadLayout()[kAccelerate], kInputA);
  EXPECT_EQ(ui::CurrentPadLayout()[kHandbrake], kInputRT);
  // The button that bound is remembered as a mask, here 1u << 0 = 1, so that the same press
  // doesn't go on to work the menu.
  EXPECT_EQ(ui::Menu().release_mask, 1u << kInputA);
  Hold(SDL_CONTROLLER_BUTTON_A, false);

  // Brake pressing its own LT: one line ending after "pressed", nothing stored.
  PadFrame(kBrake, Activated());
  Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000);
  EXPECT_EQ(MenuLines(PadFrame(kBrake, Focused())),
            (std::vector<std::string>{"[settings] menu: controller.brake: LT pressed"}));
  // The input was already the row's own, so there is no action to swap with and no "->" line.
  EXPECT_EQ(ui::CurrentPadLayout()[kBrake], kInputLT);
}

// The press that activates a row is often A itself, so inputs held at that moment are left out
// until they have been seen released. Four frames show it: held, still held, released, pressed
// again; only the last binds.
TEST_F(ControlsPage, AnInputHeldWhenTheWaitBeganBindsOnlyAfterItWasReleasedAndPressed) {
  Hold(SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_EQ(PadFrame(kAccelerate, Activated()), "[settings] menu: controller.accelerate: waiting for a button\n");
  EXPECT_EQ(PadFrame(kAccelerate, Focused()), "");
  Hold(SDL_CONTROLLER_BUTTON_A, false);
  EXPECT_EQ(PadFrame(kAccelerate, Focused()), "");
  EXPECT_TRUE(ui::IsCapturingButton());
  Hold(SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_NE(PadFrame(kAccelerate, Focused()).find("controller.accelerate: A pressed"), std::string::npos);
  EXPECT_EQ(ui::CurrentPadLayout()[kAccelerate], kInputA);
}

// Each way out is tried on the same row and logs its own reason. The layout is compared with the
// first one at the end, so none of them may have bound anything along the way.
TEST_F(ControlsPage, AWaitEndsOnStartEscapeOrTheCursorMovingOnAndAClickOnlyFocuses) {
  ui::PadRowInput click = Activated();
  click.clicked = true;
  EXPECT_EQ(PadFrame(kBrake, click), "");
  EXPECT_FALSE(ui::IsCapturingButton());

  const patches::Layout before = ui::CurrentPadLayout();
  PadFrame(kBrake, Activated());
  Hold(SDL_CONTROLLER_BUTTON_START, true);
  ui::PadRowInput start = Focused();
  // Start comes as a flag of its own beside the held mask: in a wait it means cancel, not a button
  // to bind.
  start.start_held = true;
  EXPECT_EQ(PadFrame(kBrake, start), "[settings] menu: controller.brake: no new button (cancelled)\n");
  Hold(SDL_CONTROLLER_BUTTON_START, false);

  PadFrame(kBrake, Activated());
  ui::PadRowInput escape = Focused();
  escape.escape = true;
  Hold(SDL_CONTROLLER_BUTTON_B, true);  // cancelling wins over a press in the same frame
  EXPECT_EQ(PadFrame(kBrake, escape), "[settings] menu: controller.brake: no new button (cancelled)\n");
  Hold(SDL_CONTROLLER_BUTTON_B, false);

  PadFrame(kBrake, Activated());
  // An input without focus stands for the cursor having left the row.
  EXPECT_EQ(PadFrame(kBrake, ui::PadRowInput{}), "[settings] menu: controller.brake: no new button (the cursor moved on)\n");
  EXPECT_FALSE(ui::IsCapturingButton());
  EXPECT_EQ(ui::CurrentPadLayout(), before);
}

// The table brackets the limits: a trigger at 16383 isn't held and at 16500 is, and the right
// stick starts to count between 19000 and 20000. Each direction of that stick has its own bit,
// while the left stick has none.
TEST_F(ControlsPage, HeldPadButtonsReadsTriggersAndTheRightStickPastTheirThresholds) {
  const struct {
    const char* name;
    SDL_GameControllerAxis axis;
    int16_t value;
    uint32_t held;
  } cases[] = {
      {"LT at half", SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16383, 0},
      {"LT past half", SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16500, 1u << 6},
      {"RT past half", SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, 1u << 7},
      {"stick up a little", SDL_CONTROLLER_AXIS_RIGHTY, -19000, 0},
      {"stick up", SDL_CONTROLLER_AXIS_RIGHTY, -20000, 1u << 10},
      {"stick down", SDL_CONTROLLER_AXIS_RIGHTY, 20000, 1u << 11},
      {"stick left", SDL_CONTROLLER_AXIS_RIGHTX, -32768, 1u << 12},
      {"stick right", SDL_CONTROLLER_AXIS_RIGHTX, 20000, 1u << 13},
      {"left stick", SDL_CONTROLLER_AXIS_LEFTX, 32767, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Axis(c.axis, c.value);
    // Reads the value back first, so a wrong conversion in Axis fails here and isn't mistaken for
    // a wrong threshold.
    EXPECT_EQ(SDL_GameControllerGetAxis(input::CurrentGamepad(), c.axis), c.value);
    EXPECT_EQ(ui::HeldPadButtons(), c.held);
    // Back to rest, so that the next case sees only its own bit.
    Axis(c.axis, 0);
  }
  Hold(SDL_CONTROLLER_BUTTON_BACK, true);
  Hold(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  EXPECT_EQ(ui::HeldPadButtons(), (1u << 18) | (1u << 17));
}

// The stored values and the layout in use can differ: two actions stored on one input are resolved
// before use. Reset looks at the layout in use, storing compares with the stored values, and the
// test tells the two apart.
TEST_F(ControlsPage, RepeatedStoredInputsShowResolvedAndStoringWritesOnlyWhatDiffers) {
  // Brake stored on RT too: the layout in use gives it its default LT again.
  ASSERT_EQ(settings::Set(109, kInputRT), settings::SetResult::Applied);
  EXPECT_EQ(ui::CurrentPadLayout(), patches::kDefaultLayout);
  EXPECT_STREQ(ui::PadResetValue(), "Default");
  EXPECT_EQ(ui::PadResetHelp().second, "The game's own controls are in use.");
  // Nothing to reset on the layout in use.
  CaptureStderr();
  // The resolved layout equals the default, so nothing is written even though Brake is still
  // stored as RT.
  ui::ResetPadLayout();
  EXPECT_EQ(GetCapturedStderr(), "");
  // Storing the default writes the one action whose stored value differs.
  CaptureStderr();
  ui::StorePadLayout(patches::kDefaultLayout);
  EXPECT_EQ(MenuLines(GetCapturedStderr()),
            (std::vector<std::string>{"[settings] menu: controller.brake RT -> LT (applied now)"}));

  patches::Layout moved = patches::kDefaultLayout;
  // A swap changes two actions, so storing it logs two lines and the reset later three, counting
  // its own.
  std::swap(moved[kAccelerate], moved[kBrake]);
  CaptureStderr();
  ui::StorePadLayout(moved);
  EXPECT_EQ(MenuLines(GetCapturedStderr()).size(), 2u);
  EXPECT_STREQ(ui::PadResetValue(), "Reset");
  EXPECT_EQ(ui::PadResetHelp().second, "This layout is in use, whichever Configuration the game's options have.");
  CaptureStderr();
  ui::ResetPadLayout();
  EXPECT_EQ(MenuLines(GetCapturedStderr()),
            (std::vector<std::string>{"[settings] menu: controller: reset to the default layout",
                                      "[settings] menu: controller.accelerate LT -> RT (applied now)",
                                      "[settings] menu: controller.brake RT -> LT (applied now)"}));
}

// Handbrake and Nitrous trade inputs first, so the layout stays free of repeats. Restoring
// Handbrake's A then has to hand its B to Nitrous, or both would be on A.
TEST_F(ControlsPage, XPutsTheRowsDefaultBackSwappedWithTheActionThatHadIt) {
  patches::Layout moved = patches::kDefaultLayout;
  moved[kHandbrake] = kInputB;  // Nitrous's B
  moved[3] = kInputA;
  CaptureStderr();
  ui::StorePadLayout(moved);
  GetCapturedStderr();
  ui::PadRowInput restore = Focused();
  // Restore acts at once in this single frame; no wait is started, so no button has to be pressed.
  restore.restore = true;
  EXPECT_EQ(MenuLines(PadFrame(kHandbrake, restore)),
            (std::vector<std::string>{"[settings] menu: controller.ebrake B -> A (applied now)",
                                      "[settings] menu: controller.nitrous A -> B (applied now)"}));
  EXPECT_EQ(ui::CurrentPadLayout(), patches::kDefaultLayout);
  const ui::HelpLines help = ui::PadRowHelp(kHandbrake);
  EXPECT_EQ(help.second,
            "While driving; the menus keep A and B. A: choose its button (the action on it takes this one's). X: "
            "back to A.");
}

// The second argument is the setting id of the row under the cursor: none gives the key rows'
// hint, 110 the controller rows'. The flag is for the reset row.
TEST_F(ControlsPage, TheHintFollowsTheWaitAndTheHelpRow) {
  EXPECT_STREQ(ui::ControlsHintFor(false, ui::kNoRow), "A: set key   Y: clear   X: default   LB RB: page   B: close");
  EXPECT_STREQ(ui::ControlsHintFor(false, 110), "A: set button   X: default   LB RB: page   B: close");
  EXPECT_STREQ(ui::ControlsHintFor(true, ui::kNoRow), "A: reset   LB RB: page   B: close");
  PadFrame(kBrake, Activated());
  // The flag is still true here, and the running wait wins over it: the hint has to describe what
  // the next button does.
  EXPECT_STREQ(ui::ControlsHintFor(true, 109), "Any button: set   Start: cancel");
  const ui::HelpLines help = ui::PadRowHelp(kBrake);
  EXPECT_TRUE(help.accent);
  EXPECT_EQ(help.first, "Press the button for Brake/Reverse on the controller. Start or Esc cancels.");
}

// --- The page in the menu -------------------------------------------------------------------

constexpr uint8_t kControlsPage = 5, kInputPage = 3, kAdvancedPage = 7;
// The last key row is 23, and 60 + 2 × 23 = 106; the controller rows start right after its second
// cell, at 108.
constexpr settings::Id kRightStickClick = 106, kAccelerateSetting = 108;

// Runs the page inside the real menu. Keys and mouse go straight to ui::HandleEvent, while the pad
// is read as state in each frame, so a press lasts as many frames as a test draws before letting
// go.
class ControlsMenu : public ControlsPage {
 protected:
  void SetUp() override {
    ControlsPage::SetUp();
    // A failed assertion in the base SetUp returns only from there, and the UI must not be started
    // without a window and a pad.
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi());
    // A fixed step of a sixtieth of a second makes ImGui's timing depend on the number of frames
    // drawn and not on how fast the machine is.
    ui::shim::SetFrameStepForTesting(1.0 / 60);
    // The page is chosen before the menu opens. Two frames follow, so that what the first one sets
    // going is in place before a test reads the row under the cursor.
    ui::Menu().page = kControlsPage;
    ui::Menu().select_tab = true;
    ui::OpenSettings();
    Frame();
    Frame();
  }
  void TearDown() override {
    CaptureStderr();
    // The menu is closed and the UI shut down before the base class resets the menu state and the
    // input they use; the capture only hides what closing logs.
    ui::CloseSettings();
    ui::Shutdown();
    GetCapturedStderr();
    ControlsPage::TearDown();
  }
  static void Frame() {
    SDL_GameControllerUpdate();
    // Drops the joystick and controller events that the update queued. A pad press thus reaches
    // the menu as polled state alone, and the queue doesn't grow from frame to frame.
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
    ui::DrawFrame();
  }
  static void Key(SDL_Scancode scancode, bool down) {
    sdl::Event event;
    event.native = KeyEvent(scancode, down);
    ui::HandleEvent(event);
  }
  // Pressed for one frame, let go for the next; the menu lines of both.
  static std::string Tap(SDL_Scancode scancode) {
    CaptureStderr();
    Key(scancode, true);
    // The press and the release need a frame each, or ImGui would not see the key as down in a
    // frame of its own.
    Frame();
    Key(scancode, false);
    Frame();
    return GetCapturedStderr();
  }
  // The same two frames for a controller button. It isn't static like Tap because Hold works on
  // the fixture's pad.
  std::string TapButton(SDL_GameControllerButton button) {
    CaptureStderr();
    Hold(button, true);
    Frame();
    Hold(button, false);
    Frame();
    return GetCapturedStderr();
  }
  // Down from the first row to a row of the page, one press a row.
  static void Down(int rows) {
    // Counted from wherever the cursor is, so the callers use it while the cursor is still on the
    // row they count from.
    for (int i = 0; i < rows; ++i) Tap(SDL_SCANCODE_DOWN);
  }
  // Whether the bottom line's "Reset page" opens its confirmation when clicked.
  static bool ResetPageOpens() {
    // Looked up by name in ImGui's own window list; a closed menu that was never drawn gives null
    // and counts as not opening.
    ImGuiWindow* window = ImGui::FindWindowByName("Settings");
    if (window == nullptr) return false;
    const ImGuiStyle& style = ImGui::GetStyle();
    // Aims inside the button without knowing its size: 8 pixels in from the left padding, and half
    // a frame height above the bottom padding, which is the middle of the last line.
    const ImVec2 at(window->Pos.x + style.WindowPadding.x + 8,
                    window->Pos.y + window->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f);
    sdl::Event event;
    event.native.type = SDL_MOUSEMOTION;
    event.native.motion.x = static_cast<int>(at.x);
    event.native.motion.y = static_cast<int>(at.y);
    ui::HandleEvent(event);
    // The pointer needs a frame on the button before the press, because ImGui works out what is
    // hovered while drawing.
    Frame();
    event.native.type = SDL_MOUSEBUTTONDOWN;
    event.native.button.button = SDL_BUTTON_LEFT;
    event.native.button.x = static_cast<int>(at.x);
    event.native.button.y = static_cast<int>(at.y);
    ui::HandleEvent(event);
    Frame();
    event.native.type = SDL_MOUSEBUTTONUP;
    // Only the type changes; the button and the position set for the press stay in the event and
    // serve for the release.
    ui::HandleEvent(event);
    Frame();
    Frame();
    // The id is made from the Settings window, as a popup's id depends on the window that opens
    // it.
    const bool open = ImGui::IsPopupOpen(window->GetID("reset"), ImGuiPopupFlags_None);
    // Escape is sent only to an open confirmation. With none open it would close the menu itself
    // and spoil the rest of the test.
    if (open) Tap(SDL_SCANCODE_ESCAPE);
    return open;
  }
};

// The whole path of the bug-prone key: Escape is taken before ImGui hears of it, so it ends the
// wait and the menu stays open. Both the press and the release are checked, since either one alone
// would leave a trace in ImGui's key state.
TEST_F(ControlsMenu, EscapeDuringAKeyWaitNeverReachesImGuiAndTheNextKeyBinds) {
  ASSERT_EQ(ui::Menu().help_row, kRightTrigger);
  EXPECT_EQ(Tap(SDL_SCANCODE_RETURN), "");
  ASSERT_EQ(ui::Menu().key_capture, kRightTrigger);
  CaptureStderr();
  Key(SDL_SCANCODE_ESCAPE, true);
  EXPECT_FALSE(ui::shim::ScancodeDownForTesting(SDL_SCANCODE_ESCAPE));
  Frame();
  Key(SDL_SCANCODE_ESCAPE, false);
  EXPECT_FALSE(ui::shim::ScancodeDownForTesting(SDL_SCANCODE_ESCAPE));
  Frame();
  EXPECT_EQ(MenuLines(GetCapturedStderr()),
            (std::vector<std::string>{"[settings] menu: keys.right_trigger: no new key (Esc)"}));
  EXPECT_TRUE(ui::IsSettingsOpen());
  EXPECT_EQ(ui::Menu().key_capture, ui::kNoRow);
  Tap(SDL_SCANCODE_RETURN);
  EXPECT_EQ(MenuLines(Tap(SDL_SCANCODE_K)),
            (std::vector<std::string>{"[settings] menu: keys.right_trigger w -> k (applied now)"}));
  EXPECT_TRUE(ui::IsSettingsOpen());
  // With no wait running the same key reaches ImGui again and closes the menu.
  Tap(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(ui::IsSettingsOpen());
}

// B has two meanings, and only the first applies while a key is awaited. The empty list of lines
// also shows that B is not logged the way Escape is.
TEST_F(ControlsMenu, BEndsAKeyWaitSilentlyAndASecondBClosesTheMenu) {
  Tap(SDL_SCANCODE_RETURN);
  ASSERT_EQ(ui::Menu().key_capture, kRightTrigger);
  EXPECT_EQ(MenuLines(TapButton(SDL_CONTROLLER_BUTTON_B)), std::vector<std::string>{});
  EXPECT_EQ(ui::Menu().key_capture, ui::kNoRow);
  EXPECT_TRUE(ui::IsSettingsOpen());
  TapButton(SDL_CONTROLLER_BUTTON_B);
  EXPECT_FALSE(ui::IsSettingsOpen());
}

// A running key wait takes even the keys that steer the menu. The second half changes the page
// behind the wait's back, as a click on another tab would, and drawing one frame must end it.
TEST_F(ControlsMenu, RightChoosesTheSecondCellAndLeavingThePageEndsAWait) {
  Tap(SDL_SCANCODE_RIGHT);
  EXPECT_EQ(ui::Menu().key_column, 1);
  Tap(SDL_SCANCODE_RETURN);
  EXPECT_EQ(ui::Menu().key_capture, kRightTrigger2);
  // The Down arrow is bound, not navigated: the cursor stays on the row's second cell.
  Tap(SDL_SCANCODE_DOWN);
  EXPECT_EQ(ui::Menu().key_capture, ui::kNoRow);
  EXPECT_EQ(settings::StoredValue(kRightTrigger2), SDL_SCANCODE_DOWN);
  EXPECT_EQ(ui::Menu().help_row, kRightTrigger);
  Tap(SDL_SCANCODE_RETURN);
  ASSERT_EQ(ui::Menu().key_capture, kRightTrigger2);
  ui::Menu().page = kInputPage;
  ui::Menu().select_tab = true;
  Frame();
  EXPECT_EQ(ui::Menu().key_capture, ui::kNoRow);
}

TEST_F(ControlsMenu, NavigationPassesOverTheHeadingAndAControllerRowBindsWithTheReleaseMask) {
  // 23 presses lead from row 0 to row 23, the last key row. One more lands on id 108, so the
  // heading between the groups takes no press.
  Down(23);
  ASSERT_EQ(ui::Menu().help_row, kRightStickClick);
  Down(1);
  ASSERT_EQ(ui::Menu().help_row, kAccelerateSetting);
  // A held while the row is activated doesn't bind A.
  CaptureStderr();
  Hold(SDL_CONTROLLER_BUTTON_A, true);
  Frame();
  Frame();
  EXPECT_EQ(MenuLines(GetCapturedStderr()),
            (std::vector<std::string>{"[settings] menu: controller.accelerate: waiting for a button"}));
  ASSERT_TRUE(ui::IsCapturingButton());
  Hold(SDL_CONTROLLER_BUTTON_A, false);
  Frame();
  CaptureStderr();
  Hold(SDL_CONTROLLER_BUTTON_A, true);
  Frame();
  // Only the first line is compared; the two after it report the swapped settings.
  EXPECT_EQ(MenuLines(GetCapturedStderr()).front(),
            "[settings] menu: controller.accelerate: A pressed (Handbrake takes this row's old one)");
  EXPECT_FALSE(ui::IsCapturingButton());
  // While A stays down, neither it nor RB acts on the menu.
  Hold(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
  Frame();
  Hold(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
  Frame();
  EXPECT_EQ(ui::Menu().page, kControlsPage);
  EXPECT_FALSE(ui::IsCapturingButton());
  Hold(SDL_CONTROLLER_BUTTON_A, false);
  Frame();
  // The mask empties once the button is up, and only then does RB turn the page. It goes from 5 to
  // 7, so the page numbers don't follow the tabs one by one.
  EXPECT_EQ(ui::Menu().release_mask, 0u);
  TapButton(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  EXPECT_EQ(ui::Menu().page, kAdvancedPage);
}

// Unlike a key wait, a controller wait leaves the keyboard to the menu: Down moves the cursor and
// thereby ends the wait, where a key row would have bound it.
TEST_F(ControlsMenu, AControllerRowsWaitEndsOnEscapeAndOnTheCursorMovingOn) {
  Down(24);
  ASSERT_EQ(ui::Menu().help_row, kAccelerateSetting);
  Tap(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(ui::IsCapturingButton());
  // Escape cancels the wait, and the closing keys leave the menu open.
  EXPECT_EQ(MenuLines(Tap(SDL_SCANCODE_ESCAPE)),
            (std::vector<std::string>{"[settings] menu: controller.accelerate: no new button (cancelled)"}));
  EXPECT_TRUE(ui::IsSettingsOpen());
  Tap(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(ui::IsCapturingButton());
  EXPECT_EQ(MenuLines(Tap(SDL_SCANCODE_DOWN)),
            (std::vector<std::string>{"[settings] menu: controller.accelerate: no new button (the cursor moved on)"}));
  EXPECT_EQ(ui::CurrentPadLayout(), patches::kDefaultLayout);
}

// Start arrives twice, as an event and as held state, and neither may close the menu while a row
// waits.
TEST_F(ControlsMenu, StartOnTheControllerCancelsAWaitWithoutClosingTheMenu) {
  Down(24);
  Tap(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(ui::IsCapturingButton());
  // Start's press reaches the UI as an event, as video output hands them on: alone it would
  // close the menu, but a waiting row takes it.
  CaptureStderr();
  // Hold's update puts the press in SDL's queue. It has to be polled before Frame, which throws
  // such events away.
  Hold(SDL_CONTROLLER_BUTTON_START, true);
  sdl::Event event;
  while (sdl::PollEvent(&event)) ui::HandleEvent(event);
  Frame();
  Hold(SDL_CONTROLLER_BUTTON_START, false);
  while (sdl::PollEvent(&event)) ui::HandleEvent(event);
  Frame();
  EXPECT_EQ(MenuLines(GetCapturedStderr()),
            (std::vector<std::string>{"[settings] menu: controller.accelerate: no new button (cancelled)"}));
  EXPECT_TRUE(ui::IsSettingsOpen());
  EXPECT_FALSE(ui::IsCapturingButton());
}

// The reset row and the "Reset page" button must agree on what counts as changed: on the default
// layout the first does nothing and the second doesn't open, and one swap of two actions is enough
// to enable it.
TEST_F(ControlsMenu, ResetToDefaultIsQuietOnTheDefaultLayoutAndAChangedLayoutEnablesResetPage) {
  EXPECT_FALSE(ResetPageOpens());
  // 24 key rows and 15 controller rows lie above the reset row, so it is 39 presses down from the
  // first one.
  Down(24 + 15);
  ASSERT_TRUE(ui::Menu().reset_to_default_help);
  EXPECT_EQ(MenuLines(Tap(SDL_SCANCODE_RETURN)), std::vector<std::string>{});

  patches::Layout moved = patches::kDefaultLayout;
  std::swap(moved[kAccelerate], moved[kBrake]);
  CaptureStderr();
  ui::StorePadLayout(moved);
  GetCapturedStderr();
  EXPECT_TRUE(ResetPageOpens());
}

}  // namespace
