// Reading a steering wheel: the steering's shaping onto the game's stick, the pedals, the
// button map, which axes are which, and a pass over a virtual wheel.
#include <SDL.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/descriptor.h"
#include "settings/store.h"
#include "tests/settings/settings_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/user/wheel_fixture.h"
#include "user/wheel.h"
#include "user/wheel_buttons.h"
#include "user/wheel_model.h"
#include "user/wheel_shaping.h"
#include "user/wheel_switches.h"

namespace wheel {
namespace {

using settings_test::Lines;
using wheel_test::Attached;
using wheel_test::VirtualWheel;
using wheel_test::WheelTest;
namespace ids = settings::ids;

// The game's stick value of a left-stick X, as the per-frame update converts it: scaled,
// clamped and truncated.
int GameStick(float x) {
  // An x of -1 would give -32767 here. The game's -32768 at full left needs an x a little beyond
  // -1, which GameStickX supplies and the lower clamp allows.
  const float scaled = x * 32767.0f;
  if (scaled > 32767.0f) return 32767;
  return static_cast<int>(std::trunc(std::max(scaled, -32768.0f)));
}

TEST(WheelSteering, TheEndsOfTheAxisGiveFullLockOnTheGamesStick) {
  struct Case {
    const char* name;
    int16_t raw;
    int16_t left;
    int16_t right;
    float steering;
    int game;
  };
  // Left and right are the raw values at the two ends, in either order. Take -10000 between 20000
  // and -20000: it is 30000 of 40000 from the left end, so 2 * 0.75 - 1 = 0.5. Past an end the
  // result stays at full lock, and two equal ends give 0, where a division would have no meaning.
  const Case cases[] = {
      {"the midpoint of the ends", -10000, -30000, 10000, 0, 0},
      {"the full-left end", -32767, -32767, 32767, -1, -32768},
      {"past the full-left end", -32768, -32767, 32767, -1, -32768},
      {"the full-right end", 32767, -32767, 32767, 1, 32767},
      {"an axis running the other way, at its right end", -20000, 20000, -20000, 1, 32767},
      {"an axis running the other way, towards its right end", -10000, 20000, -20000, 0.5f,
       GameStick(GameStickX(0.5f))},
      {"an axis running the other way, at its left end", 20000, 20000, -20000, -1, -32768},
      {"ends that are one value", 500, 7, 7, 0, 0},
  };
  for (const Case& c : cases) {
    const float steering = ShapeSteering(SteeringPosition(c.raw, c.left, c.right),
                                         SteeringSettings(), 900);
    EXPECT_FLOAT_EQ(steering, c.steering) << c.name;
    EXPECT_EQ(GameStick(GameStickX(steering)), c.game) << c.name;
  }
}

TEST(WheelSteering, InvertDeadzoneRangeAndResponseShapeThePosition) {
  struct Case {
    const char* name;
    float position;
    // Filled by position: invert, deadzone, range in degrees, response. Those left out keep
    // defaults that change nothing, as the first row shows.
    SteeringSettings settings;
    int32_t rotation;
    float steering;
  };
  // Past the deadzone the rest is stretched to the full travel: -0.75 with 0.5 gives (0.75 - 0.5)
  // / 0.5 = 0.5, sign kept. The deadzone is held within 0 to 0.95, so 0.96 gives 0.01 / 0.05 =
  // 0.2. A range of 360 on 900 degrees is 0.4 of the travel, so position 0.4 is full lock and 0.2
  // gives 0.5. The response is an exponent on the size: 0.5 squared is 0.25.
  const Case cases[] = {
      {"no shaping", 0.4f, {}, 900, 0.4f},
      {"invert", 0.4f, {true}, 900, -0.4f},
      {"inside the deadzone", 0.5f, {false, 0.5f}, 900, 0},
      {"past the deadzone", -0.75f, {false, 0.5f}, 900, -0.5f},
      {"a deadzone of 0.99 acts as 0.95", 0.96f, {false, 0.99f}, 900, 0.2f},
      {"a deadzone of 0.99 acts as 0.95, at its edge", 0.95f, {false, 0.99f}, 0, 0},
      {"a negative deadzone is none", 0.01f, {false, -0.5f}, 0, 0.01f},
      {"range 360 on a 900-degree wheel: full at 180 degrees", 0.4f, {false, 0, 360}, 900, 1},
      {"range 360 on a 900-degree wheel: in step before", 0.2f, {false, 0, 360}, 900, 0.5f},
      {"range All", 0.4f, {false, 0, 0}, 900, 0.4f},
      {"range 360 on a wheel of unknown rotation", 0.4f, {false, 0, 360}, 0, 0.4f},
      {"range 900 on a 900-degree wheel", 0.4f, {false, 0, 900}, 900, 0.4f},
      {"response 2.0", 0.5f, {false, 0, 0, 2.0f}, 900, 0.25f},
      {"response 2.0 to the left", -0.5f, {false, 0, 0, 2.0f}, 900, -0.25f},
      {"response 0.5", 0.25f, {false, 0, 0, 0.5f}, 900, 0.5f},
      {"response 0 leaves it", 0.25f, {false, 0, 0, 0}, 900, 0.25f},
  };
  // Zero means "not in use" for the range, the rotation and the response. Each then leaves the
  // position as it was, instead of dividing by 0 or raising to the power 0, which would give 1.
  for (const Case& c : cases) {
    EXPECT_NEAR(ShapeSteering(c.position, c.settings, c.rotation), c.steering, 1e-6) << c.name;
  }
}

TEST(WheelSteering, TheGamesStickStepsOverItsOwnDeadzone) {
  struct Case {
    float steering;
    int game;
  };
  // 20 % of 32767 is about 6553, so 0.001 gives 6586, some 33 above it, while 0 stays 0. Half
  // steering lands on 19660, which is 0.6 of 32767, midway between 0.2 and 1.
  const Case cases[] = {
      {0, 0},           {0.0005f, 0},       // rounds to no step
      {0.001f, 6586},   {-0.001f, -6586},  // the smallest steering: one step past 20 %
      {0.5f, 19660},    {-0.5f, -19661},   {1, 32767}, {-1, -32768},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GameStick(GameStickX(c.steering)), c.game) << c.steering;
  }
}

TEST(WheelPedals, APedalReadsFromRestToFull) {
  struct Case {
    int16_t raw;
    PedalRange range;
    float value;
  };
  // The travel may run either way, so the value is the share of the way from rest to full: (32767
  // - 0) / 65535 = 0.499992 in the third entry. Short of rest it is held at 0. Equal rest and full
  // also read 0, which avoids a division by zero.
  const Case cases[] = {
      {32767, {32767, -32768, true}, 0},      {-32768, {32767, -32768, true}, 1},
      {0, {32767, -32768, true}, 0.499992f},  {-20000, {-20000, 32767, true}, 0},
      {32767, {-20000, 32767, true}, 1},      {-30000, {-20000, 32767, true}, 0},  // below rest
      {-32768, {32767, -32768, false}, 0},    // not placed
      {100, {5, 5, true}, 0},                 // no travel
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(PedalValue(c.raw, c.range), c.value, 1e-5)
        << c.raw << " in " << c.range.rest << ".." << c.range.full;
  }
}

TEST(WheelAxes, DetectionTakesACentredSteeringAndPedalsAtAnEnd) {
  struct Case {
    const char* name;
    std::vector<int16_t> values;
    AxisAssignment preferred;
    AxisAssignment axes;
  };
  // Steering keeps its preferred axis if that reads near the centre, else takes the first that
  // does, or -1. In the row of the edge, 16384 isn't centred, so steering moves from axis 1 to 0;
  // the throttle's axis 2 reads 16383, which is no pedal at an end, so the pedals take the free
  // axes 1 and 2 in order. A role whose preferred axis is -1 stays -1 even when an axis is free.
  const Case cases[] = {
      {"a G29 at rest: as preferred", {0, 32767, 32767, 32767}, {0, 2, 3, 1}, {0, 2, 3, 1}},
      {"pedals that read the centre: the first free axes", {0, 0, 0, 0}, {0, 2, 3, 1},
       {0, 1, 2, 3}},
      {"no clutch wanted: two pedals", {0, 0, 0, 0}, {0, 1, 2, -1}, {0, 1, 2, -1}},
      {"the preferred steering at an end: the first centred axis", {32767, 0, 32767, -32768},
       {0, 2, 3, -1}, {1, 2, 3, -1}},
      {"a pedal the steering took: the first free axes", {0, -32768, 32767}, {0, 0, 2, -1},
       {0, 1, 2, -1}},
      {"a brake and clutch past the axes count as missing", {0, 32767}, {0, 1, 2, 3},
       {0, 1, -1, -1}},
      {"nothing centred: no steering", {32767, -32768}, {0, 1, -1, -1}, {-1, 1, -1, -1}},
      {"preferred axes past the device", {0, 0}, {31, 31, 31, 31}, {0, 1, -1, -1}},
      {"the edge of the centre", {-16383, 16384, 16383}, {1, 2, 0, -1}, {0, 1, 2, -1}},
      {"no axes", {}, {0, 1, 2, 3}, {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectAxes(c.values, c.preferred), c.axes) << c.name;
  }
}

TEST(WheelButtons, ButtonSettingsTakeTheirButtonAndTheirActionFromTheModelsMap) {
  const WheelModel& g29 = FindModel(0x046D, 0xC24F);
  struct Case {
    const char* name;
    std::array<int32_t, kButtonSettingCount> buttons;
    const char* map;
  };
  // Minus one leaves an action on the button that the model's map gives it.
  constexpr int32_t n = -1;
  // A setting moves its action: the old button loses it, and the new button's former action goes.
  // With B on 7, button 2 drops out and LB has no button. In the swap, moving one at a time would
  // put A on 2 and then wipe it as B's old button, so the old places have to be cleared first.
  // With A and Y both on 3, Y wins and A has no button.
  const Case cases[] = {
      {"none set", {n, n, n, n, n, n, n, n, n, n, n, n},
       "0=A 1=X 2=B 3=Y 4=SHIFTUP 5=SHIFTDOWN 6=RB 7=LB 8=BACK 9=START 10=RS 11=LS"},
      {"B on 7", {n, 7, n, n, n, n, n, n, n, n, n, n},
       "0=A 1=X 3=Y 4=SHIFTUP 5=SHIFTDOWN 6=RB 7=B 8=BACK 9=START 10=RS 11=LS"},
      {"shift up on 0, A on 20", {20, n, n, n, n, n, n, n, n, n, 0, n},
       "0=SHIFTUP 1=X 2=B 3=Y 5=SHIFTDOWN 6=RB 7=LB 8=BACK 9=START 10=RS 11=LS 20=A"},
      {"A and B swapped", {2, 0, n, n, n, n, n, n, n, n, n, n},
       "0=B 1=X 2=A 3=Y 4=SHIFTUP 5=SHIFTDOWN 6=RB 7=LB 8=BACK 9=START 10=RS 11=LS"},
      {"two settings on one button: the later", {3, n, n, 3, n, n, n, n, n, n, n, n},
       "1=X 2=B 3=Y 4=SHIFTUP 5=SHIFTDOWN 6=RB 7=LB 8=BACK 9=START 10=RS 11=LS"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ButtonMapText(BuildButtonMap(g29.buttons, c.buttons)), c.map) << c.name;
  }
}

TEST(WheelButtons, OverridesMapUnmapAndNameTheFirstItemTheyCantRead) {
  struct Case {
    const char* text;
    const char* map;
    std::optional<std::string> unreadable;
  };
  // Commas separate the items; spaces around an item, empty items and the case of the action don't
  // matter, but a space beside the = makes it unreadable. Buttons run from 0 to 255, "none" takes
  // one out of the map, and a later item for the same button wins. The last row's number doesn't
  // fit in 64 bits and must count as unreadable, not wrap round to some button.
  const Case cases[] = {
      {"4=a, 7=none, 300=B, 9=FOO", "0=A 1=X 2=B 3=Y 4=A 5=SHIFTDOWN 6=RB 8=BACK 9=START 10=RS 11=LS",
       "300=B"},
      {" 255=shiftDown ,, 0004=y,", "0=A 1=X 2=B 3=Y 4=Y 5=SHIFTDOWN 6=RB 7=LB 8=BACK 9=START "
       "10=RS 11=LS 255=SHIFTDOWN", std::nullopt},
      {"1=up,1=down", "0=A 1=DOWN 2=B 3=Y 4=SHIFTUP 5=SHIFTDOWN 6=RB 7=LB 8=BACK 9=START 10=RS "
       "11=LS", std::nullopt},
      {"3 = B", "0=A 1=X 2=B 3=Y 4=SHIFTUP 5=SHIFTDOWN 6=RB 7=LB 8=BACK 9=START 10=RS 11=LS",
       "3 = B"},
      {"=A,2,-1=A,256=A,2=A=B", "0=A 1=X 2=B 3=Y 4=SHIFTUP 5=SHIFTDOWN 6=RB 7=LB 8=BACK 9=START "
       "10=RS 11=LS", "=A"},
      {"99999999999999999999=A", "0=A 1=X 2=B 3=Y 4=SHIFTUP 5=SHIFTDOWN 6=RB 7=LB 8=BACK 9=START "
       "10=RS 11=LS", "99999999999999999999=A"},
  };
  const WheelModel& g29 = FindModel(0x046D, 0xC24F);
  for (const Case& c : cases) {
    // Parsing changes the map it is given, so each case works on a fresh copy and the model's row
    // stays as it is.
    std::vector<ButtonMapping> map(g29.buttons.begin(), g29.buttons.end());
    EXPECT_EQ(ParseButtonOverrides(c.text, map), c.unreadable) << c.text;
    EXPECT_EQ(ButtonMapText(map), c.map) << c.text;
  }
}

TEST_F(WheelTest, TheButtonMapComesFromTheSettingsAndTheVariableAtEveryRebuild) {
  Attach(VirtualWheel());
  settings::Set(ids::kWheelButtonA + 1, 7);  // wheel.button_b
  std::vector<std::string> lines = Lines(InitLines());
  EXPECT_EQ(lines[2], "[wheel] buttons: 0=A 1=X 3=Y 4=SHIFTUP 5=SHIFTDOWN 6=RB 7=B 8=BACK "
                      "9=START 10=RS 11=LS");

  settings::Set(ids::kWheelButtonA + 1, -1);
  test_support::ScopedEnv overrides("DFMNW_WHEEL_BUTTONS", "4=a, 7=none, 300=B, 9=FOO");
  testing::internal::CaptureStderr();
  // The wheel is still open and isn't opened again: this call reads the variable, names the first
  // unreadable item, then rebuilds and prints the map. Button 4 turns from a shift into A and 7
  // drops out, while 300=B and 9=FOO change nothing.
  wheel::ReadButtonOverrides();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[wheel] DFMNW_WHEEL_BUTTONS: can't read \"300=B\"\n"
            "[wheel] buttons: 0=A 1=X 2=B 3=Y 4=A 5=SHIFTDOWN 6=RB 8=BACK 9=START 10=RS 11=LS\n");
}

TEST_F(WheelTest, PedalsOnOneAxisAreKeptOnlyWhenTheyReadItOppositeWays) {
  struct Case {
    const char* name;
    std::vector<std::pair<settings::Id, double>> settings;
    std::string conflict_lines;
    AxisAssignment axes;
    double brake_axis_setting;
  };
  const settings::Id throttle_axis = ids::kSteerAxis + 1, brake_axis = ids::kSteerAxis + 2;
  const settings::Id throttle_rest = ids::kThrottleRest, throttle_full = ids::kThrottleRest + 1;
  // The model's pedals run from 32767 down to -32768. The first case turns the throttle's range
  // round, so one axis can serve both pedals. With both running down, one press would read as
  // both, so the brake is dropped and its setting goes to -1. An axis the device lacks also leaves
  // the role at -1, but the setting keeps its 9.
  const Case cases[] = {
      {"a combined axis", {{throttle_axis, 2}, {brake_axis, 2}, {throttle_rest, -32768},
                           {throttle_full, 32767}},
       "", {0, 2, 2, 1}, 2},
      {"the same way",
       {{throttle_axis, 2}, {brake_axis, 2}},
       "[wheel] Throttle and Brake both read axis 2 the same way: Brake dropped (calibrate it)\n",
       {0, 2, -1, 1}, -1},
      {"a pedal on the steering's axis", {{throttle_axis, 0}},
       "[wheel] Throttle is on the wheel's own axis 0: ignored\n", {0, -1, 3, 1}, -1},
      {"a pedal past the device's axes", {{brake_axis, 9}}, "", {0, 2, -1, 1}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::ResetForTesting();
    testing::internal::CaptureStderr();
    settings::LoadText("settings.toml", "");
    for (const auto& [id, value] : c.settings) settings::Set(id, value);
    testing::internal::GetCapturedStderr();
    const Attached attached = Attach(VirtualWheel());
    const std::string lines = InitLines();
    std::string conflicts;
    for (const std::string& line : Lines(lines)) {
      if (line.find("both read") != std::string::npos || line.find("own axis") != std::string::npos) {
        conflicts += line + "\n";
      }
    }
    EXPECT_EQ(conflicts, c.conflict_lines);
    EXPECT_EQ(wheel::AssignedAxes(), c.axes);
    EXPECT_EQ(settings::GetValue(brake_axis), c.brake_axis_setting);
    wheel::Close();
    Detach(attached);
    Drain();
  }
}

TEST_F(WheelTest, AnAxisSettingWinsOverTheDetection) {
  // Only the steering is set. When the first pass detects, the pedals' axes read 0, which isn't an
  // end, so the pedals take the free axes 0, 1 and 2 in order and not the model's 2, 3 and 1.
  // Their ranges are still the model's.
  settings::Set(ids::kSteerAxis, 3);
  Attach(VirtualWheel());
  InitLines();
  Pump();  // every axis reports, so the first pass detects
  testing::internal::CaptureStderr();
  WheelReading reading;
  ASSERT_TRUE(wheel::Update(reading));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[wheel] axes: steering 3, Throttle 0 (+32767 to -32768), Brake 1 (+32767 to -32768), "
            "Clutch 2 (+32767 to -32768) (of 4; rest 0 0 0 0)\n");
  EXPECT_EQ(wheel::AssignedAxes(), (AxisAssignment{3, 0, 1, 2}));
}

TEST_F(WheelTest, SettingsNamingAxesTheWheelLacksReadAsMissing) {
  for (int role = 0; role < 4; ++role) {  // steering 31, throttle 30, brake 29, clutch 28
    settings::Set(static_cast<settings::Id>(ids::kSteerAxis + role), 31 - role);
  }
  const Attached attached = Attach(VirtualWheel());
  InitLines();
  Pump();
  // Axes 0 and 3 go to an end, so a steering or a pedal that had fallen back to one of them would
  // read something other than 0.
  SetAxis(attached, 0, -32768);
  SetAxis(attached, 3, -32768);
  Pump();
  testing::internal::CaptureStderr();
  WheelReading reading;
  ASSERT_TRUE(wheel::Update(reading));
  // Assigning again after the pass must not find other axes. The steering keeps the setting's 31,
  // though the device has no such axis, and reads 0; the pedals become -1.
  wheel::AssignAxes(false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(wheel::AssignedAxes(), (AxisAssignment{31, -1, -1, -1}));
  EXPECT_EQ(reading.steering, 0);
  EXPECT_EQ(reading.left_stick_x, 0);
  EXPECT_EQ(reading.throttle + reading.brake + reading.clutch, 0);
}

TEST_F(WheelTest, APassReadsTheSteeringPedalsButtonsHatAndShifts) {
  const Attached attached = Attach(VirtualWheel());
  OpenQuietly();
  WheelReading reading;

  // A pedal reads 0 until its axis reports.
  SetAxis(attached, 2, -32768);  // throttle pressed, its report lost
  // Drain() throws the event away while the virtual axis stays at -32768. The 0 below shows that a
  // pedal goes by reports and not by the device's state: an axis still at its initial 0 would
  // otherwise read as a pedal half pressed.
  Drain();
  ASSERT_TRUE(wheel::Update(reading));
  EXPECT_EQ(reading.throttle, 0);
  SetAxis(attached, 2, -16384);
  SetAxis(attached, 0, -32768);
  Pump();
  ASSERT_TRUE(wheel::Update(reading));
  EXPECT_NEAR(reading.throttle, 0.75f, 1e-4);
  EXPECT_EQ(reading.steering, -1);
  EXPECT_EQ(GameStick(reading.left_stick_x), -32768);

  struct Case {
    const char* name;
    std::vector<int> held;
    uint8_t hat;
    uint16_t buttons;
    int16_t right_stick_y;
    uint8_t back;
    uint8_t start;
  };
  // The bits are XInput's: A is 0x1000 and Y 0x8000, together 0x9000, and the hat gives up 1, down
  // 2, left 4 and right 8. Shifts have no bit but push the right stick to an end, and both
  // together cancel out. BACK and START set their bits, 0x0020 and 0x0010, and also their own
  // bytes.
  const Case cases[] = {
      {"nothing", {}, SDL_HAT_CENTERED, 0, 0, 0, 0},
      {"A and Y", {0, 3}, SDL_HAT_CENTERED, 0x9000, 0, 0, 0},
      {"the hat up", {}, SDL_HAT_UP, 0x0001, 0, 0, 0},
      {"the hat right and down", {}, SDL_HAT_RIGHTDOWN, 0x000A, 0, 0, 0},
      {"the hat left and up", {}, SDL_HAT_LEFTUP, 0x0005, 0, 0, 0},
      {"shift up", {4}, SDL_HAT_CENTERED, 0, 32767, 0, 0},
      {"shift down", {5}, SDL_HAT_CENTERED, 0, -32767, 0, 0},
      {"both shifts", {4, 5}, SDL_HAT_CENTERED, 0, 0, 0, 0},
      {"BACK and START", {8, 9}, SDL_HAT_CENTERED, 0x0030, 0, 1, 1},
  };
  for (const Case& c : cases) {
    for (int button = 0; button < 12; ++button) {
      SetButton(attached, button, std::find(c.held.begin(), c.held.end(), button) != c.held.end());
    }
    SetHat(attached, c.hat);
    Pump();
    ASSERT_TRUE(wheel::Update(reading)) << c.name;
    EXPECT_EQ(reading.buttons, c.buttons) << c.name;
    EXPECT_EQ(reading.right_stick_y, c.right_stick_y) << c.name;
    EXPECT_EQ(reading.back, c.back) << c.name;
    EXPECT_EQ(reading.start, c.start) << c.name;
    EXPECT_EQ(wheel::PressedButtons(), c.buttons) << c.name;
  }
}

TEST_F(WheelTest, WithTheWheelOffAPassReturnsFalseAndTheLiveValuesStillFollow) {
  const Attached attached = Attach(VirtualWheel());
  OpenQuietly();
  // Switched off after the opening, the wheel stays open, so its reports still reach the live
  // values while the pass hands nothing to the game.
  settings::Set(ids::kWheelEnabled, 0);
  SetAxis(attached, 3, -32768);  // brake to the floor
  SetButton(attached, 1, true);
  Pump();
  WheelReading reading;
  reading.buttons = 0xFFFF;  // untouched
  EXPECT_FALSE(wheel::Update(reading));
  EXPECT_EQ(reading.buttons, 0xFFFF);
  EXPECT_EQ(wheel::LiveValues().brake, 1.0f);
  EXPECT_EQ(wheel::LiveValues().buttons, 0x4000);
  // With the device closed the live values drop to 0, so a pedal or button held at that moment
  // doesn't stay pressed.
  wheel::CloseDevice();
  EXPECT_FALSE(wheel::Update(reading));
  EXPECT_EQ(wheel::LiveValues().brake, 0);
  EXPECT_EQ(wheel::PressedButtons(), 0);
}

TEST_F(WheelTest, AMappedButtonIsTheOpenWheelsOnly) {
  const Attached attached = Attach(VirtualWheel());
  InitLines();
  // The answer is the XInput bit of the button's action, or 0 where there is none: a shift has no
  // bit, and button 12 is past the map's last, 11. Another joystick's id gives 0 even for a mapped
  // number, so its button 0 isn't taken for the wheel's A.
  EXPECT_EQ(wheel::MappedButton(attached.id, 0), 0x1000);
  EXPECT_EQ(wheel::MappedButton(attached.id, 11), 0x0040);
  EXPECT_EQ(wheel::MappedButton(attached.id, 4), 0);  // a shift
  EXPECT_EQ(wheel::MappedButton(attached.id, 12), 0);
  EXPECT_EQ(wheel::MappedButton(attached.id + 1, 0), 0);
  EXPECT_EQ(wheel::MappedButton(0, 0), 0);
  wheel::CloseDevice();
  EXPECT_EQ(wheel::MappedButton(attached.id, 0), 0);
}

TEST_F(WheelTest, TheLogNamesEveryButtonChangeAndTheFirstPassesValues) {
  const Attached attached = Attach(VirtualWheel());
  OpenQuietly();
  wheel::SetLogForTesting(true);
  WheelReading reading;
  testing::internal::CaptureStderr();
  SetButton(attached, 3, true);
  SetButton(attached, 11, true);
  Pump();
  wheel::Update(reading);
  SetButton(attached, 3, false);
  Pump();
  wheel::Update(reading);
  const std::string text = testing::internal::GetCapturedStderr();
  std::vector<std::string> buttons;
  std::vector<std::string> steering;
  for (const std::string& line : Lines(text)) {
    // The space after "button" keeps out the "[wheel] buttons:" line of the map, which would match
    // a shorter prefix.
    if (line.rfind("[wheel] button ", 0) == 0) buttons.push_back(line);
    if (line.rfind("[wheel] steering raw", 0) == 0) steering.push_back(line);
  }
  EXPECT_EQ(buttons, (std::vector<std::string>{"[wheel] button 3 down", "[wheel] button 11 down",
                                               "[wheel] button 3 up"}));
  ASSERT_FALSE(steering.empty());
  // The raw pedals are 0, halfway between 32767 and -32768, yet they read 0.00, because their axes
  // haven't reported since the opening's events were thrown away. Later passes may add steering
  // lines, so only the first is compared.
  EXPECT_EQ(steering.front(),
            "[wheel] steering raw 0 -> +0.000 (the game's stick +0.000); pedals raw (0, 0, 0) "
            "-> throttle 0.00, brake 0.00, clutch 0.00");
}

}  // namespace
}  // namespace wheel
