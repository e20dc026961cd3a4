// Split screen's players 2-4 through the input harness: the switch that turns it on and off
// (with the guest clock injected, so the 2 s of its end cost no real time), players taking
// slots, the lost-controller notices, and what the game reads and rumbles for users 1-3.
#include <SDL.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "patches/split_screen.h"
#include "runtime/kernel/guest_memory.h"
#include "settings/store.h"
#include "tests/support/import_call.h"
#include "tests/support/scoped_env.h"
#include "tests/support/self_child.h"
#include "tests/user/input_harness.h"
#include "ui/startup_screens.h"
#include "user/controller_imports.h"
#include "user/input.h"
#include "user/input_state.h"
#include "user/input_switches.h"
#include "user/player_slots.h"

namespace {

// The log lines are compared word for word, and this one includes the count of open controllers,
// so it fits only a start with exactly two besides player 1's.
constexpr const char* kOnLine =
    "[input] split screen on (the game's Quick Race > Split Screen): player 1 is the keyboard and "
    "no controller; another controller is player 2 once it's used (2 other open)\n";
constexpr const char* kOffLine =
    "[input] split screen off: one controller again (XInput users 1-3 not connected)\n";
constexpr const char* kPlayer2Notice =
    "Player 2's controller disconnected. Reconnect it and press START.";
constexpr const char* kPlayer1Notice =
    "Player 1's controller disconnected. Reconnect it, or play on with the keyboard.";

// A plain substring search: a test can pass the start of a line to cover every line that begins
// so.
bool Has(const std::string& lines, const std::string& line) {
  return lines.find(line) != std::string::npos;
}

// seconds is written only when the text is found, so a caller's initial value survives a miss.
bool ToastQueued(const std::string& text, double* seconds = nullptr) {
  for (const ui::Toast& toast : ui::PendingToasts()) {
    if (toast.text != text) continue;
    if (seconds != nullptr) *seconds = toast.seconds;
    return true;
  }
  return false;
}

// What the game reads of an XInput user through the state import.
struct UserRead {
  uint32_t result = 0;
  uint32_t packet = 0;
  uint16_t buttons = 0;
};
// The guest record is reserved once and reused by later reads. It can still hold an earlier user's
// data, so the fields are loaded only on success and stay 0 otherwise. The guest is big-endian:
// the packet number is at offset 0 and the buttons at 4.
UserRead ReadUser(uint32_t user) {
  static const uint32_t record = test_support::GuestScratch(input::kStateSize);
  uint8_t* host = kernel::HostAddress(record);
  UserRead read;
  read.result = input::GetState(user, host);
  if (read.result == input::kResultSuccess) {
    read.packet = kernel::LoadBig32(host);
    read.buttons = kernel::LoadBig16(host + 4);
  }
  return read;
}

// The game's rumble request for a user through the state-setting import.
uint32_t SetUserRumble(uint32_t user, uint16_t low, uint16_t high) {
  static const uint32_t record = test_support::GuestScratch(input::kVibrationSize);
  uint8_t* host = kernel::HostAddress(record);
  kernel::StoreBig16(host, low);
  kernel::StoreBig16(host + 2, high);
  return input::SetState(user, host);
}

class SplitScreen : public input_test::InputHarness {
 protected:
  // Toasts and the guest's split-screen byte belong to the process, not to the fixture. Left
  // behind, they would show a notice or turn split screen on in the next test.
  void TearDown() override {
    for (const ui::Toast& toast : ui::PendingToasts()) ui::WithdrawToast(toast.text);
    kernel::g_guest_memory.base[patches::kSplitScreenByte] = 0;
    InputHarness::TearDown();
  }
  // The switches with these DFMNW_TEST_SPLIT ranges (and DFMNW_OTHER_PADS), then Init.
  std::string Start(const char* ranges, bool other_pads = false) {
    // Starts from a copy, so the other switches keep their values. They are replaced before Init
    // for the module to start under them, and tests with virtual pads set their environment before
    // calling this for the same reason.
    input::Switches switches = input::CurrentSwitches();
    switches.test_split = input::ParseTestSplit(ranges);
    switches.other_pads = other_pads;
    input::ReplaceSwitchesForTesting(switches);
    return Init();
  }
  // Passes at each time, their lines together.
  static std::string PassesAt(std::initializer_list<double> times, bool menu = false) {
    // Each time is set on the injected guest clock and followed by one pass, so whatever falls due
    // between two times is handled at the later one. The menu flag holds for all passes of the
    // call.
    std::string lines;
    for (double t : times) {
      At(t);
      lines += Pass(menu);
    }
    return lines;
  }
  static bool SplitOn() {
    std::lock_guard lock(input::StateMutex);
    return input::PlayerSlots().on != 0;
  }
};

TEST_F(SplitScreen, ATestRangeTurnsItOnAtOnceAndAPressMakesPlayerTwo) {
  // Pad 3's press at 5 s lies beyond the last pass of this test. It is there to be open without
  // becoming a player.
  test_support::ScopedEnv pad2("DFMNW_VIRTUAL_PAD_2", "0.5:A");
  test_support::ScopedEnv pad3("DFMNW_VIRTUAL_PAD_3", "5:B");
  Start("0-10");
  std::string lines = PassesAt({0});
  EXPECT_TRUE(Has(lines, kOnLine)) << lines;
  EXPECT_TRUE(Has(lines, "[input] split screen: Vantrel virtual pad 2 open (rumble yes), a player "
                         "once it's used\n"))
      << lines;
  EXPECT_EQ(input::SplitScreenControllers().size(), 2u);
  EXPECT_EQ(ReadUser(1).result, input::kResultNotConnected) << "not a player before it's used";

  lines = PassesAt({0.5});
  EXPECT_TRUE(Has(lines, "[input] player 2: Vantrel virtual pad 2 is XInput user 1\n")) << lines;
  // The press that takes the slot is logged as down, yet the game gets no buttons: the new player
  // is still in its idle time.
  EXPECT_TRUE(Has(lines, "[input] virtual pad 2 A down: XInput user 1, the game gets buttons "
                         "0000, left stick (0, 0), triggers (0, 0) (arriving: idle for now)\n"))
      << lines;
  EXPECT_TRUE(input::IsPlayerController(input::VirtualPads()[1].joystick_id));
  // SDL's player index is set to the XInput user number, which is one less than the player number
  // in the messages.
  EXPECT_EQ(SDL_GameControllerGetPlayerIndex(input::SplitScreenControllers()[0].gamepad), 1);
  EXPECT_EQ(ReadUser(1).result, input::kResultSuccess);
  EXPECT_EQ(ReadUser(2).result, input::kResultNotConnected) << "pad 3 hasn't pressed anything";
  EXPECT_EQ(lines.find("player 3"), std::string::npos) << lines;
}

TEST_F(SplitScreen, ANewPlayerReadsIdleFor50MsThenTheTakingButtonsUntil150Ms) {
  // A pressed for 20 ms only: what the game sees after that is the taking buttons alone.
  test_support::ScopedEnv pad2("DFMNW_VIRTUAL_PAD_2", "0.5:A=1,0.52:A=0");
  Start("0-10");
  // The pad has to be open before its press at 0.5, so these passes turn split screen on first.
  PassesAt({0, 0.25});
  struct Case {
    double t;
    uint16_t buttons;
  };
  // The slot is taken at 0.5, so the idle time ends at 0.55 and the taking buttons at 0.65. Each
  // limit is tested 1 ms before and exactly on it. A is already up at 0.52, so what is seen from
  // 0.55 on is the remembered press and not the pad.
  for (const Case& c : {Case{0.5, 0}, Case{0.52, 0}, Case{0.549, 0}, Case{0.55, input::kButtonA},
                        Case{0.6, input::kButtonA}, Case{0.649, input::kButtonA}, Case{0.65, 0},
                        Case{0.8, 0}}) {
    PassesAt({c.t});
    const UserRead read = ReadUser(1);
    ASSERT_EQ(read.result, input::kResultSuccess) << "at " << c.t;
    EXPECT_EQ(read.buttons, c.buttons) << "at " << c.t;
  }
}

TEST_F(SplitScreen, AnUnpluggedPlayersNoticeComesAndGoesWhenAControllerTakesItsSlotAgain) {
  test_support::ScopedEnv pad2("DFMNW_VIRTUAL_PAD_2", "0.5:A,1:DETACH,1.5:ATTACH,2:START");
  Start("0-10");
  // The pass at 0.75 lies past the 150 ms of arrival, so the player is fully in place before it is
  // unplugged.
  PassesAt({0, 0.5, 0.75});
  ASSERT_EQ(ReadUser(1).result, input::kResultSuccess);

  // The pass that detaches the pad only logs the unplugging. The player's loss and its notice
  // follow in the next pass.
  std::string lines = PassesAt({1});
  EXPECT_TRUE(Has(lines, "[input] virtual pad 2 DETACH (unplugged)\n")) << lines;
  lines = PassesAt({1.25});
  EXPECT_TRUE(Has(lines, "[input] player 2's controller (Vantrel virtual pad 2, XInput user 1) "
                         "removed: the game sees it disconnected\n"))
      << lines;
  EXPECT_TRUE(Has(lines, std::string("[input] notice shown: ") + kPlayer2Notice + "\n")) << lines;
  double seconds = 0;
  EXPECT_TRUE(ToastQueued(kPlayer2Notice, &seconds));
  // 86'400 s is a whole day, so in practice the notice stays until it is withdrawn and doesn't run
  // out.
  EXPECT_EQ(seconds, 86'400);
  EXPECT_EQ(ReadUser(1).result, input::kResultNotConnected);
  EXPECT_EQ(PassesAt({1.3, 1.4}).find("notice"), std::string::npos) << "shown once";

  lines = PassesAt({1.5, 1.75});
  EXPECT_TRUE(Has(lines, "[input] virtual pad 2 ATTACH (not open)\n")) << "until SDL says so: "
                                                                        << lines;
  EXPECT_TRUE(Has(lines, "[input] split screen: Vantrel virtual pad 2 open")) << lines;
  EXPECT_TRUE(ToastQueued(kPlayer2Notice)) << "plugged in, but not a player yet";
  // The notices are weighed before the controllers take slots: it goes in the next pass.
  lines = PassesAt({2, 2.25});
  EXPECT_TRUE(Has(lines, "[input] player 2: Vantrel virtual pad 2 is XInput user 1\n")) << lines;
  EXPECT_TRUE(Has(lines, std::string("[input] notice withdrawn (player 2 is back): ") +
                             kPlayer2Notice + "\n"))
      << lines;
  EXPECT_FALSE(ToastQueued(kPlayer2Notice));
}

TEST_F(SplitScreen, ItEndsTwoSecondsAfterTheRangeClosingEveryControllerAndNotice) {
  test_support::ScopedEnv pad2("DFMNW_VIRTUAL_PAD_2", "0.25:A,0.5:DETACH");
  test_support::ScopedEnv pad3("DFMNW_VIRTUAL_PAD_3", "0.25:B");
  Start("0-1");
  // Pad 2 becomes a player and is then unplugged, while pad 3 stays one. The end of split screen
  // thus has both a lost slot with its notice and a live slot to clear.
  PassesAt({0, 0.25, 0.5, 0.625, 0.875});
  ASSERT_TRUE(ToastQueued(kPlayer2Notice));
  ASSERT_EQ(ReadUser(2).result, input::kResultSuccess);

  // 0.875 s was the last pass in the range.
  std::string lines = PassesAt({1, 2, 2.874});
  EXPECT_FALSE(Has(lines, kOffLine)) << lines;
  EXPECT_EQ(ReadUser(2).result, input::kResultSuccess);

  lines = PassesAt({2.875});
  EXPECT_TRUE(Has(lines, "[input] player 3's controller (Vantrel virtual pad 3, XInput user 2) "
                         "closed: split screen is over: the game sees it disconnected\n"))
      << lines;
  EXPECT_TRUE(Has(lines, kOffLine)) << lines;
  EXPECT_TRUE(Has(lines, std::string("[input] notice withdrawn (player 2 gone with split "
                                     "screen): ") +
                             kPlayer2Notice + "\n"))
      << lines;
  // The notice goes after split screen itself has ended, and its reason says so; it isn't reported
  // as the player coming back.
  EXPECT_LT(lines.find(kOffLine), lines.find("notice withdrawn")) << lines;
  EXPECT_FALSE(ToastQueued(kPlayer2Notice));
  EXPECT_TRUE(input::SplitScreenControllers().empty());
  EXPECT_FALSE(SplitOn());
  for (uint32_t user : {1u, 2u, 3u}) EXPECT_EQ(ReadUser(user).result, input::kResultNotConnected);
  {
    // The slots and records are shared state, read under the mutex. They must be empty, or a later
    // split screen would begin with old players, pad values or rumble.
    std::lock_guard lock(input::StateMutex);
    EXPECT_TRUE(input::PlayerSlots().slots.empty());
    EXPECT_EQ(input::PlayerSlots().lost, 0u);
    for (const input::PlayerRecord& record : input::PlayerRecords()) {
      EXPECT_EQ(record.pad, input::PadState{});
      EXPECT_EQ(record.rumble_low | record.rumble_high, 0);
    }
  }
  lines = PassesAt({3, 4});
  EXPECT_FALSE(Has(lines, "[input] split screen")) << "off stays off: " << lines;
}

TEST_F(SplitScreen, TheGameLeavingItForLessThanTwoSecondsKeepsItOn) {
  test_support::ScopedEnv pad2("DFMNW_VIRTUAL_PAD_2", "0.25:A");
  // No test range is given, so the guest byte alone decides here.
  Start("");
  uint8_t& byte = kernel::g_guest_memory.base[patches::kSplitScreenByte];
  EXPECT_FALSE(Has(PassesAt({0}), "split screen on")) << "the game hasn't asked";
  byte = 1;
  EXPECT_TRUE(Has(PassesAt({0.125}), "split screen on"));
  PassesAt({0.25, 0.5});
  ASSERT_EQ(ReadUser(1).result, input::kResultSuccess);
  byte = 0;
  // The last pass that wanted it was at 0.5, so 2.49 is 1.99 s later and still on.
  std::string lines = PassesAt({1, 2, 2.49});
  byte = 1;
  // Wanting it again restarts the wait. The last such pass is at 3, so 4.499 is only 1.499 s on
  // and the end comes at 5.
  lines += PassesAt({2.5, 3});
  byte = 0;
  lines += PassesAt({4, 4.499});
  EXPECT_FALSE(Has(lines, "[input] split screen")) << lines;
  EXPECT_EQ(ReadUser(1).result, input::kResultSuccess) << "the player kept its slot";
  EXPECT_TRUE(Has(PassesAt({5}), kOffLine)) << "2 s after the last pass it was wanted";
}

TEST_F(SplitScreen, OtherPadsAlwaysKeepsItOnAndSaysSo) {
  Start("", true);
  std::string lines = PassesAt({0});
  EXPECT_TRUE(Has(lines, "[input] split screen (DFMNW_OTHER_PADS=always): player 1 is the "
                         "keyboard and no controller; another controller is player 2 once it's "
                         "used (0 other open)\n"))
      << lines;
  // Neither a range nor the guest byte asks for it, and these passes are far beyond the 2 s wait,
  // so only the switch can be keeping it on.
  lines = PassesAt({10, 100});
  EXPECT_FALSE(Has(lines, "[input] split screen")) << lines;
  EXPECT_TRUE(SplitOn());
}

TEST_F(SplitScreen, PlayerOnesNoticeWhenItsGamepadGoesWithNoneToTakeItsPlace) {
  // The first pad attached becomes player 1's; the second is the one other controller in the
  // count.
  const wheel_test::Attached first = AttachPad("First pad");
  const wheel_test::Attached other = AttachPad("Other pad");
  Start("0-10");
  std::string lines = PassesAt({0});
  EXPECT_TRUE(Has(lines, "player 1 is the keyboard and First pad; another controller is player "
                         "2 once it's used (1 other open)\n"))
      << lines;
  // This pad has no script, so its button is set through SDL directly and takes effect in the next
  // pass.
  ASSERT_EQ(SDL_JoystickSetVirtualButton(other.handle, SDL_CONTROLLER_BUTTON_A, 1), 0);
  lines = PassesAt({0.25});
  EXPECT_TRUE(Has(lines, "[input] player 2: Other pad is XInput user 1\n")) << lines;

  DetachPad(first);  // the other pad is a player: it can't become player 1's
  lines = PassesAt({0.5});
  EXPECT_TRUE(Has(lines, "[input] gamepad removed\n")) << lines;
  EXPECT_TRUE(Has(lines, std::string("[input] notice shown: ") + kPlayer1Notice + "\n")) << lines;
  EXPECT_TRUE(ToastQueued(kPlayer1Notice));
  EXPECT_EQ(input::CurrentGamepad(), nullptr);

  // A newly attached gamepad goes to player 1 without a press. Its notice is withdrawn in the same
  // pass, unlike player 2's, which takes one more.
  AttachPad("Third pad");
  lines = PassesAt({0.75});
  EXPECT_TRUE(Has(lines, "[input] gamepad: Third pad (")) << lines;
  EXPECT_TRUE(Has(lines, std::string("[input] notice withdrawn (player 1 is back): ") +
                             kPlayer1Notice + "\n"))
      << lines;
  EXPECT_FALSE(ToastQueued(kPlayer1Notice));
}

TEST_F(SplitScreen, AnOpenMenuGivesAPlayerAnIdlePadAndHidesAButtonHeldAsItCloses) {
  test_support::ScopedEnv pad2("DFMNW_VIRTUAL_PAD_2", "0.25:A,1:X=1,2:X=0,2.5:X=1");
  Start("0-10");
  // The pass at 0.5 is past the arrival time that began at 0.25, so the zeros seen later come from
  // the menu and not from a new player's idle time.
  PassesAt({0, 0.25, 0.5});
  std::string lines = PassesAt({1}, true);
  EXPECT_TRUE(Has(lines, "[input] virtual pad 2 X down: XInput user 1, the game gets buttons "
                         "0000, left stick (0, 0), triggers (0, 0) (a menu is open)\n"))
      << lines;
  EXPECT_EQ(ReadUser(1).buttons, 0);
  // The first pass with the menu closed. X has been down since 1 s, so it is kept from the game
  // until it is let go.
  PassesAt({1.5});
  EXPECT_EQ(ReadUser(1).buttons, 0) << "X was held as the menu closed";
  // The pass at 2 sees X released, which ends the hiding. Jumping straight to 2.5 would put both
  // steps in one pass.
  PassesAt({2, 2.5});
  EXPECT_EQ(ReadUser(1).buttons, input::kButtonX) << "pressed again";
}

TEST_F(SplitScreen, RumbleReachesEachPlayerAndVibrationOffSendsEachZero) {
  test_support::ScopedEnv pad2("DFMNW_VIRTUAL_PAD_2", "0.25:A");
  test_support::ScopedEnv pad3("DFMNW_VIRTUAL_PAD_3", "0.25:B");
  Start("0-100");
  PassesAt({0, 0.25, 0.5});
  EXPECT_EQ(SetUserRumble(3, 1, 1), input::kResultNotConnected) << "no player 4";
  // The request is only taken in here. The controllers get it in the next pass, which is why the
  // lines are looked for after 0.75.
  ASSERT_EQ(SetUserRumble(1, 100, 200), input::kResultSuccess);
  ASSERT_EQ(SetUserRumble(2, 300, 400), input::kResultSuccess);
  std::string lines = PassesAt({0.75});
  EXPECT_TRUE(Has(lines, "[input] virtual pad 2: rumble low 100, high 200\n")) << lines;
  EXPECT_TRUE(Has(lines, "[input] virtual pad 3: rumble low 300, high 400\n")) << lines;
  EXPECT_TRUE(Has(lines, "[input] rumble: user 1: game low 100, high 200; Vibration on\n"))
      << lines;
  EXPECT_TRUE(Has(lines, "[input] rumble: user 2: game low 300, high 400; Vibration on\n"))
      << lines;
  EXPECT_FALSE(Has(PassesAt({1}), "rumble")) << "sent once";

  settings::Set(settings::ids::kVibration, 0);
  // The same values as before, but with the setting off they must still lead to a new send, of
  // zeros. Otherwise the motors would go on running at 100 and 200.
  ASSERT_EQ(SetUserRumble(1, 100, 200), input::kResultSuccess);
  ASSERT_EQ(SetUserRumble(2, 500, 600), input::kResultSuccess);
  lines = PassesAt({1.25});
  EXPECT_TRUE(Has(lines, "[input] virtual pad 2: rumble low 0, high 0\n")) << lines;
  EXPECT_TRUE(Has(lines, "[input] virtual pad 3: rumble low 0, high 0\n")) << lines;
  // The line gives the game's own request of 500 and 600, even though the controller is sent 0.
  EXPECT_TRUE(Has(lines, "[input] rumble: user 2: game low 500, high 600; Vibration off (the "
                         "controller gets 0)\n"))
      << lines;

  // Keys that differ only above bit 31 are still different requests.
  settings::Set(settings::ids::kVibration, 1);
  ASSERT_EQ(SetUserRumble(1, 0, 0), input::kResultSuccess);
  EXPECT_TRUE(Has(PassesAt({1.5}), "[input] rumble: user 1: game low 0, high 0; Vibration on\n"));
  // 0x8000 has the top bit of its 16 set. It must print as 32768, so the value is handled as
  // unsigned.
  ASSERT_EQ(SetUserRumble(1, 0x8000, 0), input::kResultSuccess);
  EXPECT_TRUE(
      Has(PassesAt({1.75}), "[input] rumble: user 1: game low 32768, high 0; Vibration on\n"));
  ASSERT_EQ(SetUserRumble(1, 0x8000, 0), input::kResultSuccess);
  EXPECT_FALSE(Has(PassesAt({2}), "[input] rumble: user 1")) << "an unchanged request is quiet";
}

// Run in a child with DFMNW_SPLIT_SCREEN=0, read before main.
TEST_F(SplitScreen, DISABLED_StaysOffWhateverTheOtherSwitchesSay) {
  // Stops the test at once if it is run without the environment variable, where the checks below
  // would mean nothing.
  ASSERT_FALSE(patches::IsSplitScreenAllowed());
  test_support::ScopedEnv pad2("DFMNW_VIRTUAL_PAD_2", "0.25:A");
  Start("0-10", true);
  // The range, the other-pads switch and the game's byte all ask for split screen together, so the
  // one switch has to outweigh all three.
  kernel::g_guest_memory.base[patches::kSplitScreenByte] = 1;
  const std::string lines = PassesAt({0, 0.25, 0.5});
  EXPECT_FALSE(Has(lines, "[input] split screen")) << lines;
  // The pad's script still runs and is logged; the pad just isn't opened, so no user can come of
  // it.
  EXPECT_TRUE(Has(lines, "[input] virtual pad 2 A down (not open: not split screen)\n")) << lines;
  EXPECT_TRUE(input::SplitScreenControllers().empty());
  EXPECT_EQ(ReadUser(1).result, input::kResultNotConnected);
}

TEST(SplitScreenSwitch, DisallowedKeepsSplitScreenOff) {
  // The switch is read before main, so this process can't change it for itself. The child starts
  // with it set and runs the one test, which GoogleTest skips in a normal run because of its
  // DISABLED_ prefix.
  const test_support::ChildOutput child = test_support::RunSelf(
      "SplitScreen.DISABLED_StaysOffWhateverTheOtherSwitchesSay", {{"DFMNW_SPLIT_SCREEN", "0"}});
  EXPECT_EQ(child.status, 0) << child.text;
  // A filter that matches no test also exits with 0, so the count shows that the test really ran.
  EXPECT_TRUE(Has(child.text, "[  PASSED  ] 1 test")) << child.text;
}

}  // namespace
