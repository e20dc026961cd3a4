// Gamepads and the per-frame update, played through the input harness.
#include <SDL.h>

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "settings/store.h"
#include "tests/support/scoped_env.h"
#include "tests/user/input_harness.h"
#include "tests/user/wheel_fixture.h"
#include "user/input.h"
#include "user/input_state.h"
#include "user/input_switches.h"
#include "user/player_slots.h"
#include "user/script_time.h"
#include "user/virtual_pad.h"

namespace {

using input_test::InputHarness;

// Plays passes of the main loop over SDL virtual joysticks and checks the log lines and the
// published state that come out. A test attaches devices, calls Init, changes buttons, axes or the
// injected time, and then calls Pass, which hands SDL's events to the input code and runs Update.
// SDL takes up a virtual joystick's changes when it pumps events, so a change shows only after the
// next Pass, and time stands still until At moves it. State shared with the game's side is read
// and written under StateMutex. PadInput starts its tests with one plain pad already in use.
TEST_F(InputHarness, InitSaysTheDeadzonesAndAPlainGamepadsLine) {
  AttachPad("Test pad");
  const std::string lines = Init();
  EXPECT_NE(lines.find("[input] stick deadzone 0.08, trigger deadzone 0.02\n"), std::string::npos)
      << lines;
  EXPECT_TRUE(std::regex_search(
      lines, std::regex(R"(\[input\] gamepad: Test pad \(rumble yes, trigger rumble no; )"
                        R"(connection unknown, driver 'v', guid [0-9a-f]{32}, path none\)\n)")))
      << lines;
  EXPECT_NE(input::CurrentGamepad(), nullptr);
  EXPECT_TRUE(Published().ready);
}

TEST_F(InputHarness, AScriptedPadIsPlayerOnesAndItsTapReachesTheGameInItsPasses) {
  const wheel_test::Attached plain = AttachPad("Test pad");
  // Must be set before Init, which attaches the scripted pad. The harness clears the four pad
  // variables first, so nothing from the surrounding environment adds another.
  test_support::ScopedEnv script("DFMNW_VIRTUAL_PAD", "0.5:A");
  const std::string lines = Init();
  EXPECT_NE(lines.find("[input] virtual pad attached, 2 steps\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[input] gamepad: Vantrel virtual pad\n"), std::string::npos) << lines;
  // The plain pad was attached first, so order of arrival alone would have chosen it; the scripted
  // pad goes before it.
  EXPECT_EQ(CurrentId(), input::VirtualPads()[0].joystick_id) << "the plain pad isn't opened";
  EXPECT_NE(CurrentId(), plain.id);
  struct Step {
    double t;
    uint16_t buttons;
  };
  // The tap covers 0.5 up to but not including 0.65, a length of 0.15 s. The times sit on both
  // sides of each edge: 0.49 is still idle, 0.649 still held, 0.65 released.
  for (const Step& step : {Step{0.49, 0}, Step{0.5, input::kButtonA}, Step{0.6, input::kButtonA},
                           Step{0.649, input::kButtonA}, Step{0.65, 0}}) {
    At(step.t);
    Pass();
    EXPECT_EQ(Published().pad.buttons, step.buttons) << "at " << step.t;
  }
}

TEST_F(InputHarness, RemovingPlayerOnesGamepadHandsOverToAnotherInTheSamePass) {
  const wheel_test::Attached first = AttachPad("First pad");
  const wheel_test::Attached second = AttachPad("Second pad");
  Init();
  // Pins down who is player 1 before the removal; otherwise the handover below could pass without
  // one.
  ASSERT_EQ(CurrentId(), first.id);
  DetachPad(first);
  // A single Pass must give both lines, so player 1 isn't left without a gamepad for a pass.
  const std::string lines = Pass();
  EXPECT_NE(lines.find("[input] gamepad removed\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[input] gamepad: Second pad ("), std::string::npos) << lines;
  EXPECT_EQ(CurrentId(), second.id);
}

TEST_F(InputHarness, AWheelIsNeverAGamepadOfAPlayer) {
  // A wheel that SDL lists as a game controller: only the wheel check keeps it out.
  wheel_test::VirtualWheel desc;
  desc.sdl_wheel = false;
  const wheel_test::Attached wheel = Attach(desc);
  Init();
  // Without this the two checks below would prove nothing: a joystick not seen as a wheel could be
  // missing for some other reason.
  ASSERT_TRUE(wheel::IsWheelJoystick(wheel.id));
  EXPECT_EQ(input::CurrentGamepad(), nullptr);
  // Asks for the wheel outright, so the refusal is checked in the split-screen path as well as in
  // Init's own choice.
  input::OpenSplitScreenController(wheel.id);
  EXPECT_TRUE(input::SplitScreenControllers().empty());
}

TEST_F(InputHarness, ASplitScreenControllerDroppedWithAPlayerReadsDisconnected) {
  const wheel_test::Attached first = AttachPad("First pad");
  const wheel_test::Attached other = AttachPad("Other pad");
  Init();
  ASSERT_EQ(CurrentId(), first.id);
  input::OpenSplitScreenController(other.id);
  ASSERT_EQ(input::SplitScreenControllers().size(), 1u);
  {
    // The block releases the mutex before IsPlayerController and Pass run.
    std::lock_guard lock(input::StateMutex);
    input::PlayerSlots().on = 1;
    // Button A takes the lowest free player, XInput user 1, which the log counts from one and
    // calls player 2. Its record is index 0, as the records leave out player 1.
    input::FindOrAddPlayerSlotIn(input::PlayerSlots(), other.id, input::kButtonA, false, 0);
    input::PlayerRecords()[0].connected = 1;
  }
  EXPECT_TRUE(input::IsPlayerController(other.id));
  DetachPad(other);
  const std::string lines = Pass();
  EXPECT_NE(lines.find("[input] player 2's controller (Other pad, XInput user 1) removed: the "
                       "game sees it disconnected\n"),
            std::string::npos)
      << lines;
  EXPECT_TRUE(input::SplitScreenControllers().empty());
  std::lock_guard lock(input::StateMutex);
  EXPECT_EQ(input::PlayerRecords()[0].connected, 0);
  // The bit number is the XInput user, so user 1 gives 1 << 1 = 2.
  EXPECT_EQ(input::PlayerSlots().lost, 1u << 1);
}

TEST_F(InputHarness, ASplitScreenControllerDroppedWithoutAPlayerSaysNothingOfOne) {
  AttachPad("First pad");
  const wheel_test::Attached other = AttachPad("Other pad");
  Init();
  input::OpenSplitScreenController(other.id);
  ASSERT_EQ(input::SplitScreenControllers().size(), 1u);
  // The controller is open but has pressed nothing and holds no slot, so its removal must not
  // mention a player or a disconnect.
  EXPECT_FALSE(input::IsPlayerController(other.id));
  DetachPad(other);
  const std::string lines = Pass();
  EXPECT_EQ(lines.find("player"), std::string::npos) << lines;
  EXPECT_TRUE(input::SplitScreenControllers().empty());
}

TEST_F(InputHarness, RumbleReachesThePadAndFollowsVibrationStopAndResend) {
  // The only press lies at 100 s while script time stays at 0: the pad is there to receive rumble
  // and presses nothing.
  test_support::ScopedEnv script("DFMNW_VIRTUAL_PAD", "100:A");
  Init();
  Request(100, 200);
  std::string lines = Pass();
  EXPECT_NE(lines.find("[input] virtual pad: rumble low 100, high 200\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[input] rumble: game low 100, high 200; Vibration on\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[input] rumble note for Vantrel virtual pad: not shown: not macOS\n"),
            std::string::npos)
      << lines;

  // No new Request is made here. The pass itself must notice the setting, send 0 to the pad and
  // keep the game's 100 and 200, which the log line still shows.
  settings::Set(settings::ids::kVibration, 0);
  lines = Pass();
  EXPECT_NE(lines.find("[input] virtual pad: rumble low 0, high 0\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[input] rumble: game low 100, high 200; Vibration off (the controller "
                       "gets 0)\n"),
            std::string::npos)
      << lines;

  // The kept request goes out again once Vibration is back on, without the game asking anew.
  settings::Set(settings::ids::kVibration, 1);
  lines = Pass();
  EXPECT_NE(lines.find("[input] virtual pad: rumble low 100, high 200\n"), std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("rumble note"), std::string::npos) << "the note is said once";

  // StopRumble writes its line outside a pass, so it needs a capture of its own. GoogleTest allows
  // one stderr capture at a time, so this one must end before Pass starts the next.
  testing::internal::CaptureStderr();
  input::StopRumble();
  lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("[input] virtual pad: rumble low 0, high 0\n"), std::string::npos) << lines;
  // The game's request is still 100 and 200, yet a pass alone doesn't restart the motors after a
  // stop; ResendRumble has to ask for it.
  EXPECT_EQ(Pass().find("virtual pad: rumble"), std::string::npos) << "nothing to resend yet";
  input::ResendRumble();
  lines = Pass();
  EXPECT_NE(lines.find("[input] virtual pad: rumble low 100, high 200\n"), std::string::npos)
      << lines;
}

TEST_F(InputHarness, RumbleRequestsThatDifferOnlyAboveBit31AreLoggedAsChanges) {
  test_support::ScopedEnv script("DFMNW_VIRTUAL_PAD", "100:A");
  Init();
  Request(0, 0);
  EXPECT_NE(Pass().find("[input] rumble: game low 0, high 0; Vibration on\n"), std::string::npos);
  // A comparison cut to 32 bits would take this request for the last one and print nothing.
  Request(0x8000, 0);  // its key differs from the last only in bit 32
  EXPECT_NE(Pass().find("[input] rumble: game low 32768, high 0; Vibration on\n"),
            std::string::npos);
  // Request sets the resend flag again, but the line depends on the values, so the same 32768 and
  // 0 print nothing.
  Request(0x8000, 0);
  EXPECT_EQ(Pass().find("[input] rumble:"), std::string::npos) << "an unchanged request is quiet";
}

TEST_F(InputHarness, AWheelDrivesPlayerOneWithItsSteeringShiftsPedalsAndFilteredBack) {
  const wheel_test::Attached wheel = Attach(wheel_test::VirtualWheel());
  // Steering on axis 0, throttle on 2 and brake on 3, each pedal resting at +32767.
  for (const auto& [id, value] : {std::pair{settings::ids::kSteerAxis + 0, 0},
                                  std::pair{settings::ids::kSteerAxis + 1, 2},
                                  std::pair{settings::ids::kSteerAxis + 2, 3},
                                  std::pair{settings::ids::kThrottleRest + 0, 32767},
                                  std::pair{settings::ids::kThrottleRest + 1, -32768},
                                  std::pair{settings::ids::kThrottleRest + 2, 32767},
                                  std::pair{settings::ids::kThrottleRest + 3, -32768}}) {
    // The ids are offsets from two bases: axis numbers for steering, throttle and brake from
    // kSteerAxis, then the rest and pressed values of throttle and brake from kThrottleRest.
    settings::Set(static_cast<settings::Id>(id), value);
  }
  // A virtual axis starts at 0, which is halfway down for a pedal resting at 32767. Setting them
  // before Init lets the first pass see both pedals released.
  for (int axis : {1, 2, 3}) SetAxis(wheel, axis, 32767);
  Init();
  Pass();
  SetAxis(wheel, 0, -32768);  // full left
  SetAxis(wheel, 2, -32768);  // throttle pressed
  SetButton(wheel, 4, true);  // shift up
  SetButton(wheel, 8, true);  // BACK
  At(0.1);
  Pass();
  input::PublishedState published = Published();
  // Accepts -32768 as well as -32767, so the check doesn't depend on how the end of the range is
  // rounded.
  EXPECT_LE(published.pad.lx, -32767);
  // The shift up reaches the game as the right stick pushed fully up, not as a button.
  EXPECT_EQ(published.pad.ry, 32767);
  EXPECT_EQ(published.pad.right_trigger, 255) << "the throttle";
  EXPECT_EQ(published.pad.left_trigger, 0) << "the brake at rest";
  EXPECT_EQ(published.pad.buttons & input::kButtonBack, 0) << "BACK only on release or hold";
  // Compared whole, not masked: neither the shift nor the BACK still held back may add a press
  // bit.
  EXPECT_EQ(published.presses, input::kPressWheelDrives);
  // Released 50 ms after the pass that saw it go down, so it counts as a tap. BACK then appears in
  // the pass at 0.15 s and is gone again by 0.3 s.
  SetButton(wheel, 8, false);
  At(0.15);
  Pass();
  EXPECT_EQ(Published().pad.buttons & input::kButtonBack, input::kButtonBack) << "the tap's pulse";
  At(0.3);
  Pass();
  EXPECT_EQ(Published().pad.buttons & input::kButtonBack, 0);
}

// Buttons of a plain pad set by the test, through the harness.
class PadInput : public InputHarness {
 protected:
  // The pad has to be attached before Init for Init to choose it as player 1's gamepad.
  void SetUp() override {
    InputHarness::SetUp();
    pad_ = AttachPad("Test pad");
    Init();
  }
  // Sets the button on the virtual joystick only; the input code sees it in the next Pass. The
  // SDL_GameControllerButton value serves as the joystick's button index, so the pad's layout must
  // keep that order.
  void Press(SDL_GameControllerButton button, bool down) {
    ASSERT_EQ(SDL_JoystickSetVirtualButton(pad_.handle, button, down ? 1 : 0), 0);
  }
  wheel_test::Attached pad_;
};

TEST_F(PadInput, AnOpenMenuGivesAnIdlePadAndAHeldButtonStaysHiddenUntilPressedAgain) {
  Press(SDL_CONTROLLER_BUTTON_A, true);
  ASSERT_EQ(SDL_JoystickSetVirtualAxis(pad_.handle, SDL_CONTROLLER_AXIS_LEFTX, 32767), 0);
  Pass(true);
  EXPECT_EQ(Published().pad, input::PadState{});
  EXPECT_EQ(Published().presses, 0u);
  EXPECT_TRUE(Published().menu_open);
  Pass(false);
  // Only the button stays hidden after the menu closes. The stick held just as long comes through
  // at once with 32767.
  EXPECT_EQ(Published().pad.buttons, 0);
  EXPECT_EQ(Published().pad.lx, 32767);
  Press(SDL_CONTROLLER_BUTTON_A, false);
  // This pass must see the button up. Without it the release and the new press would fall between
  // two passes, and A would look held throughout.
  Pass();
  Press(SDL_CONTROLLER_BUTTON_A, true);
  Pass();
  EXPECT_EQ(Published().pad.buttons, input::kButtonA);
  // The top 16 bits of presses hold the newly pressed buttons, so shifting by 48 leaves just A.
  EXPECT_EQ(Published().presses >> 48, input::kButtonA);
}

TEST_F(PadInput, BackHeldAcrossAMenuStaysSuppressedUntilReleased) {
  Press(SDL_CONTROLLER_BUTTON_BACK, true);
  At(0);
  Pass(true);
  At(0.1);
  Pass(false);
  // Past the 250 ms that normally turn a press into a hold: 0.3 s counted from the press at 0, and
  // 0.6 s and 1.0 s even when counted from the menu closing at 0.1 s.
  for (double t : {0.3, 0.6, 1.0}) {
    At(t);
    Pass();
    EXPECT_EQ(Published().pad.buttons & input::kButtonBack, 0) << t;
  }
  Press(SDL_CONTROLLER_BUTTON_BACK, false);
  At(1.1);
  Pass();
  Press(SDL_CONTROLLER_BUTTON_BACK, true);
  At(1.2);
  Pass();
  // 1.45 - 1.2 = 0.25 s, the first moment at which the new press counts as a hold.
  At(1.45);
  Pass();
  EXPECT_EQ(Published().pad.buttons, input::kButtonBack) << "a new hold is seen from 250 ms";
}

TEST_F(PadInput, IdleTimeIsZeroBeforeAnyInputAndFollowsTheLastInput) {
  Pass();
  At(3);
  // Three seconds have passed, but with no input yet there is nothing to count from, so the answer
  // is 0 and not 3.
  EXPECT_EQ(input::IdleSeconds(), 0);
  Press(SDL_CONTROLLER_BUTTON_X, true);
  Pass();
  Press(SDL_CONTROLLER_BUTTON_X, false);
  At(5);
  Pass();
  // The press was seen at 3 s and the pass at 5 s sees only its release, which doesn't count as
  // input: 5 - 3 = 2.
  EXPECT_DOUBLE_EQ(input::IdleSeconds(), 2);
}

TEST_F(PadInput, SteeringKeysOverrideThePadsLxAndTheKeyScriptLineComesOnChangesOnly) {
  settings::Set(settings::ids::kFirstKey + 4, SDL_SCANCODE_F7);
  settings::Set(settings::ids::kFirstKey + 6, SDL_SCANCODE_F8);
  settings::Set(settings::ids::kFirstKey + 0, SDL_SCANCODE_F9);
  // Starts from the switches in force so that only the key script changes; the harness puts the
  // old ones back in TearDown.
  input::Switches switches = input::CurrentSwitches();
  switches.key_script_set = true;
  switches.key_script = {{1, 3, SDL_SCANCODE_F7}, {1, 3, SDL_SCANCODE_F8},
                         {2, 3, SDL_SCANCODE_F9}};
  input::ReplaceSwitchesForTesting(switches);
  // The pad steers fully left while F7 and F8 steer against each other. The keys cancel to 0, and
  // that 0 must replace the pad's -32767 instead of letting it through.
  ASSERT_EQ(SDL_JoystickSetVirtualAxis(pad_.handle, SDL_CONTROLLER_AXIS_LEFTX, -32767), 0);
  ASSERT_EQ(SDL_JoystickSetVirtualAxis(pad_.handle, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0), 0);
  std::string lines;
  // The held keys change at 1.0 and 2.0. The pass at 0.5 prints the first state, while 1.5 and 2.5
  // find nothing new and stay quiet, which leaves three lines from five passes.
  for (double t : {0.5, 1.0, 1.5, 2.0, 2.5}) {
    At(t);
    lines += Pass();
  }
  EXPECT_EQ(Published().pad.lx, 0);
  EXPECT_EQ(Published().pad.right_trigger, 255);
  EXPECT_EQ(Published().presses & ((1ull << 24) | (1ull << 32)), (1ull << 24) | (1ull << 32));
  const std::string expected =
      "[input] key script at 0.50 s: the keyboard holds buttons 0000, axes \n"
      "[input] key script at 1.00 s: the keyboard holds buttons 0000, axes LX \n"
      "[input] key script at 2.00 s: the keyboard holds buttons 0000, RT, axes LX \n";
  std::string said;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    // A pass captures everything written to stderr, so the other lines are dropped before the
    // exact comparison.
    if (line.starts_with("[input] key script")) said += line + "\n";
  }
  EXPECT_EQ(said, expected);
}

}  // namespace
