// Virtual pads on SDL2's virtual joysticks: scripts, steps in passes, and what SDL then reads.
#include <SDL.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/user/sdl_joysticks.h"
#include "ui/startup_screens.h"
#include "user/virtual_pad.h"

namespace input {
namespace {

using input_test::SdlJoysticks;

// What one parsed step must hold. `command` is the button's number, or negative: -1 for an axis,
// -2 SHOT, -3 DETACH, -4 ATTACH. `axis` is -1 except in axis steps. The axis value itself is seen
// here only through `text`; the range test further down checks what SDL gets.
struct ExpectedStep {
  double time;
  int32_t command;
  uint8_t down;
  int32_t axis;
  const char* text;
};

// An item without "=" is a tap: "0.5:A" becomes a press at 0.5 and a release 0.15 s later, at
// 0.65. With "=" it is a single edge, where 0.5 already counts as down and 0 as up. Steps at one
// time keep the script's order, or "1:A=1,1:A=0" could release before it presses. An axis name
// without a value is looked up as a button and refused, SHOT ignores its value, and a time of nan
// becomes 0.
TEST(VirtualPadScript, ItemsGiveStepsSortedStably) {
  struct Case {
    const char* script;
    std::vector<ExpectedStep> steps;
    const char* log;
  };
  const Case cases[] = {
      {"0.5:A", {{0.5, 0, 1, -1, "A down"}, {0.65, 0, 0, -1, "A up"}}, ""},
      {"1:A=1,1:A=0", {{1, 0, 1, -1, "A down"}, {1, 0, 0, -1, "A up"}}, ""},
      {"2:START=0.5,1:LB=0", {{1, 9, 0, -1, "LB up"}, {2, 6, 1, -1, "START down"}}, ""},
      {"1:LX=0.5,2:RT=1", {{1, -1, 0, 0, "LX=0.5"}, {2, -1, 0, 5, "RT=1"}}, ""},
      {"3:SHOT=7,1:DETACH,2:ATTACH",
       {{1, -3, 0, -1, "DETACH"}, {2, -4, 0, -1, "ATTACH"}, {3, -2, 0, -1, "SHOT"}}, ""},
      {"1:Q", {}, "[input] DFMNW_VIRTUAL_PAD: unknown button in \"1:Q\"\n"},
      {"1:Q=1", {}, "[input] DFMNW_VIRTUAL_PAD: unknown axis in \"1:Q=1\"\n"},
      {"1:LX", {}, "[input] DFMNW_VIRTUAL_PAD: unknown button in \"1:LX\"\n"},
      {"A,=1:A,1=:A,,x", {}, ""},  // no ":", or "=" before ":": skipped without a word
      {"nan:B=1", {{0, 1, 1, -1, "B down"}}, ""},
  };
  for (const Case& c : cases) {
    VirtualPad pad;
    testing::internal::CaptureStderr();
    ParseVirtualPadScript(c.script, pad);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.script;
    // Stops here on a wrong count, since the loop below indexes both lists by the same `i`.
    ASSERT_EQ(pad.steps.size(), c.steps.size()) << c.script;
    for (std::size_t i = 0; i < pad.steps.size(); ++i) {
      const VirtualPadStep& got = pad.steps[i];
      const ExpectedStep& want = c.steps[i];
      EXPECT_DOUBLE_EQ(got.time, want.time) << c.script << " step " << i;
      EXPECT_EQ(got.command, want.command) << c.script << " step " << i;
      EXPECT_EQ(got.down, want.down) << c.script << " step " << i;
      EXPECT_EQ(got.axis, want.axis) << c.script << " step " << i;
      EXPECT_EQ(got.text, want.text) << c.script << " step " << i;
    }
  }
}

// Pad 1 has the bare variable name; only pads 2 to 4 carry their number. A pad left at its default
// number logs like pad 1, as the cases above show.
TEST(VirtualPadScript, LogsNameThePadsVariable) {
  const char* expected[] = {"DFMNW_VIRTUAL_PAD", "DFMNW_VIRTUAL_PAD_2", "DFMNW_VIRTUAL_PAD_3",
                            "DFMNW_VIRTUAL_PAD_4"};
  for (int number = 1; number <= 4; ++number) {
    VirtualPad pad;
    pad.number = number;
    testing::internal::CaptureStderr();
    ParseVirtualPadScript("1:Q", pad);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("[input] ") + expected[number - 1] + ": unknown button in \"1:Q\"\n");
  }
}

class VirtualPads : public SdlJoysticks {
 protected:
  // SDL opens controllers by device index, which shifts as devices come and go, so the index is
  // looked up from the pad's id at the moment of opening. The result may be null, and the caller
  // closes it.
  static SDL_GameController* OpenController(const VirtualPad& pad) {
    return SDL_GameControllerOpen(sdl::DeviceIndexOfJoystick(pad.joystick_id));
  }
  // One pass: the steps due by `now`, then SDL's update when one is asked for.
  static VirtualPadPass Pass(double now) {
    // The qualifier is needed: inside this fixture a plain VirtualPads names the class, not the
    // function that returns the pads.
    VirtualPadPass pass = ApplyVirtualPadSteps(input::VirtualPads(), now);
    // SDL holds back values set on a virtual joystick until its next update, so without this call
    // the reads after a pass would still give the old state.
    if (pass.update_joysticks) SDL_JoystickUpdate();
    return pass;
  }
  static bool IsAttachedToSdl(sdl::JoystickId id) { return sdl::DeviceIndexOfJoystick(id) >= 0; }
};

// The cases sit on both sides of each edge: the tap is held from 0.5 up to, but not including,
// 0.65. The late pass at 9 says nothing, because a step is applied only once. `texts` is indexed
// by pad number - 1.
TEST_F(VirtualPads, ATapPressesAtItsTimeAndReleasesAFewHundredthsLater) {
  VirtualPad& pad = Pad(1);
  ASSERT_TRUE(AttachVirtualPad(pad));
  SDL_GameController* controller = OpenController(pad);
  ASSERT_NE(controller, nullptr) << SDL_GetError();
  ParseVirtualPadScript("0.5:A", pad);
  struct Case {
    double now;
    const char* text;
    int a;
  };
  const Case cases[] = {
      {0.49, "", 0}, {0.5, "A down", 1}, {0.649, "", 1}, {0.65, "A up", 0}, {9, "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pass(c.now).texts[0], c.text) << c.now;
    EXPECT_EQ(SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_A), c.a) << c.now;
  }
  SDL_GameControllerClose(controller);
}

// If a press and its release went to SDL in one pass, only the last state would be read and the
// press would be lost. The release of A therefore waits for the next pass even though the time is
// the same, and B, which follows it in the script, waits with it. The third pass has nothing left
// to do and asks for no update.
TEST_F(VirtualPads, APressAndItsReleaseAtOneTimeLandInSuccessivePasses) {
  VirtualPad& pad = Pad(1);
  ASSERT_TRUE(AttachVirtualPad(pad));
  ParseVirtualPadScript("1:A=1,1:A=0,1:B=1", pad);
  VirtualPadPass first = Pass(1);
  EXPECT_EQ(first.texts[0], "A down");
  EXPECT_TRUE(first.update_joysticks);
  EXPECT_EQ(SDL_JoystickGetButton(pad.joystick, 0), 1);
  VirtualPadPass second = Pass(1);
  EXPECT_EQ(second.texts[0], "A up B down");
  EXPECT_EQ(SDL_JoystickGetButton(pad.joystick, 0), 0);
  EXPECT_EQ(SDL_JoystickGetButton(pad.joystick, 1), 1);
  EXPECT_FALSE(Pass(1).update_joysticks);
}

// Scripts count up as positive while SDL counts down as positive, so LY=1 arrives as -32767.
// Sticks are held to -1..1 (LX=-3 reads as -1) and triggers to 0..1, which is spread over the
// joystick's whole range: 0 is -32768 there and 0 on the controller. RY=0.5 is 16383.5 before
// rounding, hence -16384. A nan puts the axis at rest, the centre for a stick and released for a
// trigger.
TEST_F(VirtualPads, AxesTakeTheScriptsRangesWithUpPositive) {
  VirtualPad& pad = Pad(1);
  ASSERT_TRUE(AttachVirtualPad(pad));
  SDL_GameController* controller = OpenController(pad);
  ASSERT_NE(controller, nullptr) << SDL_GetError();
  struct Case {
    const char* item;
    int axis;
    int sdl_value;
    SDL_GameControllerAxis controller_axis;
    int controller_value;
  };
  const Case cases[] = {
      {"LY=1", 1, -32767, SDL_CONTROLLER_AXIS_LEFTY, -32767},
      {"LY=-1", 1, 32767, SDL_CONTROLLER_AXIS_LEFTY, 32767},
      {"RY=0.5", 3, -16384, SDL_CONTROLLER_AXIS_RIGHTY, -16384},
      {"LX=-3", 0, -32767, SDL_CONTROLLER_AXIS_LEFTX, -32767},
      {"RX=1.5", 2, 32767, SDL_CONTROLLER_AXIS_RIGHTX, 32767},
      {"LT=0", 4, -32768, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0},
      {"LT=-1", 4, -32768, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0},
      {"RT=1", 5, 32767, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767},
      {"RT=nan", 5, -32768, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0},
      {"LX=nan", 0, 0, SDL_CONTROLLER_AXIS_LEFTX, 0},
      {"RY=-inf", 3, 32767, SDL_CONTROLLER_AXIS_RIGHTY, 32767},
  };
  double now = 2;
  for (const Case& c : cases) {
    // Each case gets a second of its own, so its step is the only one due in its pass and the text
    // holds that item alone.
    now += 1;
    ParseVirtualPadScript(std::to_string(now) + ":" + c.item, pad);
    EXPECT_EQ(Pass(now).texts[0], c.item);
    EXPECT_EQ(SDL_JoystickGetAxis(pad.joystick, c.axis), c.sdl_value) << c.item;
    EXPECT_EQ(SDL_GameControllerGetAxis(controller, c.controller_axis), c.controller_value)
        << c.item;
  }
  SDL_GameControllerClose(controller);
}

// The pad starts without a joystick and gets one from its own script. Steps of one pass run in
// order, so the press of A already reaches the joystick that ATTACH has just made.
TEST_F(VirtualPads, DetachAndAttachUnplugAndPlugThePad) {
  VirtualPad& pad = Pad(1);
  ParseVirtualPadScript("1:ATTACH,1:A=1,2:DETACH,2:B=1,3:ATTACH,3:ATTACH", pad);
  VirtualPadPass attach = Pass(1);
  EXPECT_EQ(attach.texts[0], "ATTACH A down");
  // Kept aside because the detach sets the pad's own id to 0, which stands for no joystick.
  const sdl::JoystickId first = pad.joystick_id;
  ASSERT_NE(first, 0u);
  EXPECT_TRUE(IsAttachedToSdl(first));
  EXPECT_TRUE(SDL_IsGameController(sdl::DeviceIndexOfJoystick(first)));

  VirtualPadPass detach = Pass(2);
  EXPECT_EQ(detach.texts[0], "DETACH");  // the button step has no joystick: skipped
  EXPECT_TRUE(detach.update_joysticks);
  EXPECT_EQ(pad.joystick_id, 0u);
  EXPECT_EQ(pad.joystick, nullptr);
  EXPECT_FALSE(IsAttachedToSdl(first));

  EXPECT_EQ(Pass(3).texts[0], "ATTACH ATTACH");
  ASSERT_NE(pad.joystick_id, 0u);
  EXPECT_NE(pad.joystick_id, first);  // SDL gives a plugged-in pad a new id
  EXPECT_TRUE(IsAttachedToSdl(pad.joystick_id));
  // A was down when the pad was unplugged; the new joystick starts with it up.
  EXPECT_EQ(SDL_JoystickGetButton(pad.joystick, 0), 0);
}

TEST_F(VirtualPads, AShotStepCountsOneShotRequest) {
  // Requests are counted outside the pads and each call takes one, so leftovers must go first or
  // the two checks at the end would count them.
  while (ui::TakeShotRequest()) {
  }
  VirtualPad& pad = Pad(2);  // no joystick needed
  ParseVirtualPadScript("1:SHOT", pad);
  VirtualPadPass pass = Pass(1);
  EXPECT_EQ(pass.texts[1], "SHOT");
  // A shot changes no joystick, so SDL needs no update for it.
  EXPECT_FALSE(pass.update_joysticks);
  EXPECT_TRUE(ui::TakeShotRequest());
  EXPECT_FALSE(ui::TakeShotRequest());
}

TEST_F(VirtualPads, ThePadsAreNamedAndNumberedForSdl) {
  const char* names[] = {"Vantrel virtual pad", "Vantrel virtual pad 2", "Vantrel virtual pad 3",
                         "Vantrel virtual pad 4"};
  for (int number = 1; number <= 4; ++number) {
    const sdl::VirtualGamepad gamepad = VirtualPadGamepad(number);
    EXPECT_STREQ(gamepad.name, names[number - 1]);
    EXPECT_EQ(gamepad.vendor_id, 0);
    // Pads 2 to 4 use their number as the product id, while pad 1 keeps 0.
    EXPECT_EQ(gamepad.product_id, number == 1 ? 0 : number);
    // The pointer holds the pad's number itself, not an address, so it must never be dereferenced.
    EXPECT_EQ(gamepad.userdata, reinterpret_cast<void*>(static_cast<intptr_t>(number)));
    VirtualPad& pad = Pad(number);
    ASSERT_TRUE(AttachVirtualPad(pad)) << number;
    EXPECT_STREQ(SDL_JoystickName(pad.joystick), names[number - 1]);
    EXPECT_EQ(SDL_JoystickGetVendor(pad.joystick), 0);
    EXPECT_EQ(SDL_JoystickNumAxes(pad.joystick), 6);
    EXPECT_EQ(SDL_JoystickNumButtons(pad.joystick), 26);
    EXPECT_EQ(sdl::JoystickIdFromInstance(SDL_JoystickInstanceID(pad.joystick)), pad.joystick_id);
  }
}

TEST_F(VirtualPads, RumbleIsLoggedWithThePadsNumber) {
  ASSERT_TRUE(AttachVirtualPad(Pad(1)));
  ASSERT_TRUE(AttachVirtualPad(Pad(3)));
  testing::internal::CaptureStderr();
  // The motor values differ between the pads, so a line logged for the wrong pad would show. Pad 1
  // is again named without a number.
  EXPECT_EQ(SDL_JoystickRumble(Pad(1).joystick, 100, 200, 0), 0);
  EXPECT_EQ(SDL_JoystickRumble(Pad(3).joystick, 300, 400, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[input] virtual pad: rumble low 100, high 200\n"
            "[input] virtual pad 3: rumble low 300, high 400\n");
}

}  // namespace
}  // namespace input
