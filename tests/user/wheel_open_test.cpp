// Finding, opening and following a steering wheel on SDL's virtual joysticks: the opening's
// lines, the force-feedback probe over the fake haptic system, which joysticks are wheels,
// plugging and unplugging, and the first reports of the pedals.
#include <SDL.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/descriptor.h"
#include "settings/load.h"
#include "settings/store.h"
#include "settings/testing.h"
#include "tests/settings/settings_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/user/wheel_fixture.h"
#include "user/wheel.h"
#include "user/wheel_model.h"

namespace wheel {
namespace {

using settings_test::Lines;
using wheel_test::Attached;
using wheel_test::VirtualWheel;
using wheel_test::WheelTest;
namespace ids = settings::ids;

constexpr const char* kSine =
    "yes (our own 150 ms sine at up to 60% of the wheel's force, rising over 33 ms, let go of "
    "over 200 ms)";

// The lines of a text that begin with a prefix.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(text)) {
    // Searching from position 0 alone makes this a prefix test: a prefix found later in the line
    // doesn't count. Matches keep their order, and no match gives an empty vector.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

// The whole opening is compared, so an extra, missing or moved line fails. The name "N" says
// nothing of a wheel; the model comes from the USB id 046d:c24f, and with it the button names, the
// 900 degrees and the pedal ranges.
TEST_F(WheelTest, AKnownWheelOpensWithItsModelButtonsAndAxes) {
  wheel::UseHaptics(nullptr);  // SDL's own: a virtual joystick has no haptic device
  VirtualWheel n;
  n.name = "N";
  n.rumble = true;
  Attach(n);
  EXPECT_EQ(Lines(InitLines()),
            (std::vector<std::string>{
                "[wheel] settings: wheel on, range 360, invert no, deadzone 0.00, response 1.00, "
                "force feedback 100%, centring 50%",
                "[wheel] N (USB 046d:c24f, Logitech G29 Driving Force, 4 axes, 12 buttons, 1 "
                "hats, turns 900 degrees)",
                "[wheel] buttons: 0=A 1=X 2=B 3=Y 4=SHIFTUP 5=SHIFTDOWN 6=RB 7=LB 8=BACK 9=START "
                "10=RS 11=LS",
                "[wheel] axes: steering 0, Throttle 2 (+32767 to -32768), Brake 3 (+32767 to "
                "-32768), Clutch 1 (+32767 to -32768) (of 4; rest 0 0 0 0)",
                "[wheel] no force feedback on this system: the wheel stays slack (it does take "
                "plain rumble)",
            }));
  EXPECT_TRUE(wheel::IsOpen());
  EXPECT_EQ(wheel::Name(), "N");
  EXPECT_FALSE(wheel::IsActive());
  EXPECT_EQ(wheel::AssignedAxes(), (AxisAssignment{0, 2, 3, 1}));
}

// A response of 0.50 under settings version 0 is put back to 1.00, with a line that says so. Three
// cases leave the response alone: the variable sets it for this run, it is 1.25, or the version is
// already 1.
TEST_F(WheelTest, TheSettingsLineAndTheOldResponseMigration) {
  struct Case {
    const char* name;
    double version;
    double response;
    const char* response_variable;  // DFMNW_STEERING_RESPONSE
    const char* migration_line;     // null: none
    double response_after;
  };
  const Case cases[] = {
      {"an old low response goes back to 1.00", 0, 0.5, nullptr,
       "[wheel] Steering Response 0.50 was set while the game's own steering deadzone was in "
       "the way: back to 1.00, which now steers in step with the wheel",
       1.0},
      {"a response this run's variable sets stays", 0, 0.5, "0.6", nullptr, 0.6},
      {"a response of 1.25 isn't old", 0, 1.25, nullptr, nullptr, 1.25},
      {"settings made since are left alone", 1, 0.5, nullptr, nullptr, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv variable("DFMNW_STEERING_RESPONSE", c.response_variable);
    settings::ResetForTesting();
    testing::internal::CaptureStderr();
    settings::LoadText("settings.toml", "");
    settings::Set(ids::kWheelSettingsVersion, c.version);
    settings::Set(ids::kSteeringResponse, c.response);
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> lines = Lines(InitLines());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("[wheel] Steering Response", 0) == 0,
              c.migration_line != nullptr);
    if (c.migration_line != nullptr) {
      EXPECT_EQ(lines.front(), c.migration_line);
    }
    EXPECT_DOUBLE_EQ(settings::GetValue(ids::kSteeringResponse), c.response_after);
    // The version ends at 1 in each case, migrated or not. Together with the last case this means
    // that a response of 0.50 chosen later on stays as it is.
    EXPECT_EQ(settings::GetValue(ids::kWheelSettingsVersion), 1);
    wheel::Close();
  }

  // Now each setting gets a value other than the one in the first test's line. No joystick is
  // attached, so the settings line is the whole output, and a response of 1.50 brings no migration
  // line. A range of 0 prints as "All".
  settings::ResetForTesting();
  testing::internal::CaptureStderr();
  settings::LoadText("settings.toml", "");
  settings::Set(ids::kWheelEnabled, 0);
  settings::Set(ids::kSteeringRange, 0);
  settings::Set(ids::kInvertSteering, 1);
  settings::Set(ids::kSteeringDeadzone, 0.25);
  settings::Set(ids::kSteeringResponse, 1.5);
  settings::Set(ids::kForceFeedback, 35);
  settings::Set(ids::kCenteringForce, 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(InitLines(),
            "[wheel] settings: wheel off, range All, invert yes, deadzone 0.25, response 1.50, "
            "force feedback 35%, centring 0%\n");
}

// Each case scripts a haptic device and reads the last line of the opening. The knocks take the
// sine where the device has one to spare, else SDL's rumble, else the joystick's own rumble. A
// spring that fills the only effect slot leaves no knocks at all.
TEST_F(WheelTest, TheForceFeedbackProbeSaysWhatTheWheelCanTake) {
  struct Case {
    const char* name;
    uint32_t features;
    int max_playing;
    std::deque<bool> rumble_inits;
    bool plain_rumble;
    const char* open_error;
    std::string line;
    // True when the haptic device gives some force, be it centring or knocks. The joystick's own
    // rumble alone leaves it false.
    bool active;
    // Whether SDL's rumble was asked for at all. With a usable sine, a full effect slot or a
    // failed opening it must stay untried, and rumble_inits is empty in those cases.
    bool rumble_init_tried;
  };
  const uint32_t autocentre = SDL_HAPTIC_AUTOCENTER, spring = SDL_HAPTIC_SPRING,
                 sine = SDL_HAPTIC_SINE;
  // An autocentre is a setting of the device and not an effect, so with max_playing at 1 it leaves
  // the slot free: autocentre and spring together give "centring autocentre, knocks yes", while
  // sine and spring give "knocks no". The first of these also shows that autocentre is preferred
  // to a spring.
  const Case cases[] = {
      {"a sine and autocentre", sine | autocentre, 4, {}, false, nullptr,
       std::string("centring autocentre, knocks ") + kSine, true, false},
      {"a sine alone", sine, 4, {}, false, nullptr, std::string("centring no, knocks ") + kSine,
       true, false},
      {"a spring that takes the one effect", sine | spring, 1, {}, false, nullptr,
       "centring spring, knocks no (one effect at a time: the centring force has it)", true,
       false},
      {"one effect, but the centring is the autocentre", autocentre | spring, 1, {true}, false,
       nullptr, "centring autocentre, knocks yes", true, true},
      {"SDL's rumble", 0, 4, {true}, false, nullptr, "centring no, knocks yes", true, true},
      {"only the joystick's rumble", 0, 4, {false}, true, nullptr, "centring no, knocks rumble",
       false, true},
      {"nothing at all", 0, 4, {false}, false, nullptr, "centring no, knocks no", false, true},
      {"a device that won't open", sine, 4, {}, false, "Haptic: can't open /dev/input/event7",
       "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    haptics_.script = {true, c.open_error, c.features, c.max_playing, c.rumble_inits, {}};
    haptics_.calls.clear();
    VirtualWheel n;
    n.rumble = c.plain_rumble;
    const Attached attached = Attach(n);
    const std::vector<std::string> lines = Lines(InitLines());
    ASSERT_FALSE(lines.empty());
    if (c.open_error != nullptr) {
      EXPECT_EQ(lines.back(), std::string("[wheel] force feedback didn't open: ") + c.open_error);
    } else {
      EXPECT_EQ(lines.back(), "[wheel] force feedback: " + c.line);
    }
    EXPECT_EQ(wheel::IsActive(), c.active);
    const bool tried = std::find(haptics_.calls.begin(), haptics_.calls.end(), "rumble init") !=
                       haptics_.calls.end();
    EXPECT_EQ(tried, c.rumble_init_tried);
    // The next case needs a single joystick and no leftovers: the wheel is closed, its virtual
    // joystick removed, and the pending events thrown away so that they don't reach the next
    // opening.
    wheel::Close();
    Detach(attached);
    Drain();
  }
}

TEST_F(WheelTest, ClosingStopsTheRumbleAndTheAutocentreAndClosesTheDevice) {
  haptics_.script = {true, nullptr, SDL_HAPTIC_AUTOCENTER, 4, {true}, {}};
  Attach(VirtualWheel());
  InitLines();
  // Only the closing's calls are wanted, so the opening's are cleared. The order counts: SDL can't
  // stop a rumble or set the autocentre on a haptic device that is already closed, so "close"
  // comes last.
  haptics_.calls.clear();
  wheel::CloseDevice();
  EXPECT_EQ(haptics_.calls, (std::vector<std::string>{"rumble stop", "autocentre 0", "close"}));
  EXPECT_FALSE(wheel::IsOpen());
  EXPECT_EQ(wheel::Name(), "");
  EXPECT_EQ(wheel::AssignedAxes(), (AxisAssignment{-1, -1, -1, -1}));
  EXPECT_FALSE(wheel::IsActive());
}

TEST_F(WheelTest, ABusyRumbleIsTriedAgainAtTheFirstAxisReport) {
  // The two results are used in turn: the init at the opening fails, the one at the first axis
  // report succeeds. The device has no sine, so the knocks depend on this rumble alone. The spring
  // is the centring either way.
  haptics_.script = {true, nullptr, SDL_HAPTIC_SPRING, 4, {false, true}, {}};
  Attach(VirtualWheel());
  EXPECT_EQ(LinesStarting(InitLines(), "[wheel] force feedback").back(),
            "[wheel] force feedback: centring spring, knocks no");
  testing::internal::CaptureStderr();
  Pump();  // the opening's reports of every axis
  EXPECT_EQ(LinesStarting(testing::internal::GetCapturedStderr(), "[wheel] force feedback"),
            (std::vector<std::string>{
                "[wheel] force feedback: knocks yes after all (the wheel was busy at first)"}));
  EXPECT_EQ(std::count(haptics_.calls.begin(), haptics_.calls.end(), "rumble init"), 2);
}

TEST(WheelModels, EveryProductOfTheTableHasItsRowAndAnyOtherTheGenericRow) {
  struct Known {
    uint16_t product;
    const char* name;
    AxisAssignment axes;
  };
  const Known known[] = {
      {0xC24F, "Logitech G29 Driving Force", {0, 2, 3, 1}},
      {0xC260, "Logitech G29 Driving Force", {0, 2, 3, 1}},
      {0xC262, "Logitech G920 Driving Force", {0, 2, 3, 1}},
      {0xC266, "Logitech G923 Driving Force", {0, 2, 3, 1}},
      {0xC26E, "Logitech G923 Driving Force", {0, 2, 3, 1}},
      {0xC29B, "Logitech G27 Racing Wheel", {0, 2, 3, 1}},
      {0xC299, "Logitech G25 Racing Wheel", {0, 2, 3, 1}},
      {0xC29A, "Logitech Driving Force GT", {0, 1, 2, -1}},
      {0xC298, "Logitech Driving Force Pro", {0, 1, 2, -1}},
  };
  // The counter is wider than the 16-bit product it stands for. A uint16_t would wrap from 0xFFFF
  // to 0, and the loop would never end.
  for (uint32_t product = 0; product <= 0xFFFF; ++product) {
    const WheelModel& model = FindModel(0x046D, static_cast<uint16_t>(product));
    const Known* row = nullptr;
    for (const Known& k : known) {
      if (k.product == product) row = &k;
    }
    if (row == nullptr) {
      ASSERT_TRUE(IsGeneric(model)) << std::hex << product;
      continue;
    }
    EXPECT_STREQ(model.name, row->name) << std::hex << product;
    EXPECT_EQ(model.product, product);
    EXPECT_EQ(model.axes, row->axes) << std::hex << product;
    EXPECT_EQ(model.pedal_rest, 32767);
    EXPECT_EQ(model.pedal_full, -32768);
    EXPECT_EQ(model.rotation, 900);
    EXPECT_EQ(model.buttons.size(), 12u);
  }
  // The vendors on either side of 0x046D and a few others, each with a product that is in the
  // table: the product alone doesn't make a known model.
  for (uint16_t vendor : {0x0000, 0x046C, 0x046E, 0x044F, 0xFFFF}) {
    EXPECT_TRUE(IsGeneric(FindModel(vendor, 0xC24F))) << std::hex << vendor;
  }
  const WheelModel& generic = GenericModel();
  EXPECT_STREQ(generic.name, "Steering wheel");
  EXPECT_EQ(generic.axes, (AxisAssignment{0, 1, 2, 3}));
  // A rotation of 0 means unknown, printed as "turns an unknown amount". Equal rest and full mean
  // that the pedals' travel isn't known either: the axes line calls them "not placed", and a pedal
  // then takes its rest from its axis's first report.
  EXPECT_EQ(generic.rotation, 0);
  EXPECT_EQ(generic.pedal_rest, generic.pedal_full);
  EXPECT_EQ(generic.buttons.size(), 10u);
}

TEST(WheelModels, WheelsAreKnownByTypeUsbIdOrNameButNeedTwoAxesAndAButton) {
  struct Case {
    bool sdl_says_wheel;
    uint16_t vendor;
    uint16_t product;
    const char* name;
    int axes;
    int buttons;
    bool wheel;
  };
  // SDL's type, a USB id of the table or a telling name is enough by itself, but none outweighs
  // the count: the second row has the type and one axis, the third the type and a known id but no
  // button. A maker's name may not do, as "Logitech Gamepad F310" shows, while "My G25 clone" is
  // found in mid-name.
  const Case cases[] = {
      {true, 0, 0, "Pad", 2, 1, true},
      {true, 0, 0, "Pad", 1, 12, false},           // one axis
      {true, 0x046D, 0xC24F, "G29", 4, 0, false},  // no button
      {false, 0x046D, 0xC24F, "Pad", 4, 12, true},
      {false, 0x046D, 0xC250, "Pad", 4, 12, false},  // in the window, not in the table
      {false, 0, 0, "Racing Controller", 4, 10, true},
      {false, 0, 0, "THRUSTMASTER T300", 3, 8, true},
      {false, 0, 0, "Logitech MOMO Racing", 3, 8, true},
      {false, 0, 0, "Logitech Gamepad F310", 3, 8, false},
      {false, 0, 0, "Fanatec CSL", 3, 8, true},
      {false, 0, 0, "My G25 clone", 3, 8, true},
      {false, 0, 0, "Steering Wheel", 3, 8, true},
      {false, 0, 0, "Logitech Driving Force", 3, 8, true},
      {false, 0, 0, "Xbox 360 Controller", 6, 11, false},
      {false, 0, 0, "", 6, 11, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWheelByName(c.sdl_says_wheel, c.vendor, c.product, c.name, c.axes, c.buttons),
              c.wheel)
        << c.name << " " << c.axes << " axes " << c.buttons << " buttons";
  }
}

TEST_F(WheelTest, AnUnknownWheelOpensByItsTypeWithTheGenericRow) {
  VirtualWheel n;
  n.name = "Other wheel";
  // The vendor is still 046d; the product is what the table lacks, so the model falls to the
  // generic row. That names 10 buttons though the wheel has 12, and puts the pedals on axes 1, 2
  // and 3.
  n.product = 0xC250;
  Attach(n);
  const std::string lines = InitLines();
  EXPECT_EQ(LinesStarting(lines, "[wheel] Other wheel"),
            (std::vector<std::string>{"[wheel] Other wheel (USB 046d:c250, not one we know, 4 "
                                      "axes, 12 buttons, 1 hats, turns an unknown amount)"}));
  EXPECT_EQ(LinesStarting(lines, "[wheel] buttons"),
            (std::vector<std::string>{
                "[wheel] buttons: 0=A 1=B 2=X 3=Y 4=LB 5=RB 6=BACK 7=START 8=LS 9=RS"}));
  EXPECT_EQ(LinesStarting(lines, "[wheel] axes"),
            (std::vector<std::string>{"[wheel] axes: steering 0, Throttle 1 (not placed), Brake 2 "
                                      "(not placed), Clutch 3 (not placed) (of 4; rest 0 0 0 0)"}));
}

TEST_F(WheelTest, AGamepadIsTakenByItsNameAndJoysticksThatCantBeWheelsAreSkipped) {
  VirtualWheel one_axis;
  one_axis.name = "One-axis wheel";
  one_axis.axes = 1;
  VirtualWheel no_button;
  no_button.name = "Buttonless wheel";
  no_button.buttons = 0;
  VirtualWheel pad;
  pad.name = "Gamepad";
  pad.sdl_wheel = false;
  pad.vendor = 0x0F0D;
  pad.product = 0x0092;
  VirtualWheel racing;
  racing.name = "Racing Controller";
  racing.sdl_wheel = false;
  racing.vendor = 0x0F0D;
  racing.product = 0x0091;
  racing.axes = 4;
  racing.buttons = 10;
  racing.hats = 0;
  // The order of attaching matters: the wheel to be found comes last, so the search has to pass
  // over the three before it. The first two fail on the count of axes or buttons, the pad because
  // neither its type, its id nor its name points to a wheel.
  Attach(one_axis);
  Attach(no_button);
  Attach(pad);
  const Attached taken = Attach(racing);
  const std::vector<std::string> lines = Lines(InitLines());
  ASSERT_GE(lines.size(), 2u);
  // Nothing is said of the joysticks passed over.
  EXPECT_EQ(lines[1], "[wheel] Racing Controller (USB 0f0d:0091, not one we know, 4 axes, 10 "
                      "buttons, 0 hats, turns an unknown amount)");
  EXPECT_TRUE(wheel::IsWheelJoystick(taken.id));
  EXPECT_FALSE(wheel::IsWheelJoystick(0));
}

TEST_F(WheelTest, UnpluggingTheWheelOpensTheNextAndOtherPlugsAreIgnored) {
  VirtualWheel first;
  first.name = "First wheel";
  VirtualWheel second;
  second.name = "Second wheel";
  second.product = 0xC262;
  const Attached one = Attach(first);
  InitLines();
  Drain();
  ASSERT_EQ(wheel::Name(), "First wheel");

  // A second wheel while one is open, and a pad leaving: nothing changes.
  testing::internal::CaptureStderr();
  // The open wheel keeps its place: a second one isn't opened beside it, and the pad's leaving
  // closes nothing, since the pad isn't the open joystick.
  const Attached two = Attach(second);
  VirtualWheel pad;
  pad.name = "Gamepad";
  pad.sdl_wheel = false;
  pad.vendor = 0x0F0D;
  pad.product = 0x0092;
  const Attached other = Attach(pad);
  Detach(other);
  Pump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(wheel::IsWheelJoystick(one.id));

  testing::internal::CaptureStderr();
  // The Pump() above already used up the second wheel's plug event, so no event announces it now.
  // It opens because losing the open wheel makes the module look through the joysticks still
  // attached.
  Detach(one);
  Pump();
  const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStderr());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[wheel] First wheel disconnected");
  EXPECT_EQ(lines[1], "[wheel] Second wheel (USB 046d:c262, Logitech G920 Driving Force, 4 "
                      "axes, 12 buttons, 1 hats, turns 900 degrees)");
  EXPECT_TRUE(wheel::IsWheelJoystick(two.id));
  EXPECT_FALSE(wheel::IsWheelJoystick(one.id));

  testing::internal::CaptureStderr();
  Detach(two);
  Pump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[wheel] Second wheel disconnected\n");
  EXPECT_FALSE(wheel::IsOpen());
  EXPECT_EQ(wheel::Name(), "");
}

TEST_F(WheelTest, AWheelPluggedInWhileNoneIsOpenIsOpened) {
  InitLines();
  EXPECT_FALSE(wheel::IsOpen());
  VirtualWheel late;
  late.name = "Late wheel";
  testing::internal::CaptureStderr();
  const Attached attached = Attach(late);
  Pump();
  EXPECT_EQ(LinesStarting(testing::internal::GetCapturedStderr(), "[wheel] Late wheel"),
            (std::vector<std::string>{"[wheel] Late wheel (USB 046d:c24f, Logitech G29 Driving "
                                      "Force, 4 axes, 12 buttons, 1 hats, turns 900 degrees)"}));
  EXPECT_TRUE(wheel::IsWheelJoystick(attached.id));
}

TEST_F(WheelTest, NothingOpensBeforeInitOrAfterClose) {
  Attach(VirtualWheel());
  // Both ways in are tried before the start: Open() directly, and the plug event through Pump().
  // Neither opens the wheel, though it is attached; InitLines() then opens that same one.
  wheel::Open();
  Pump();
  EXPECT_FALSE(wheel::IsOpen());
  InitLines();
  EXPECT_TRUE(wheel::IsOpen());
  wheel::Close();
  testing::internal::CaptureStderr();
  wheel::Open();
  Attach(VirtualWheel());
  Pump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(wheel::IsOpen());
}

TEST_F(WheelTest, AnUnplacedPedalRestsWhereItsAxisFirstReports) {
  VirtualWheel generic;
  generic.name = "Generic";
  generic.product = 0xC250;  // throttle on axis 1, pedal ranges unknown
  const Attached attached = Attach(generic);
  // The opening brings a report from every axis, and a pedal takes its rest from the first one it
  // sees. If those reports were still waiting, the value sent below would only be a second report.
  OpenQuietly();  // the opening's reports are gone
  testing::internal::CaptureStderr();
  // A rest of +32767 lies above the centre, so full travel is the other end, -32768. An axis value
  // of 0 is then 32767 / 65535 = 0.499992 of the way, hence the tolerance below, and -32768 is
  // exactly 1.
  SetAxis(attached, 1, 32767);
  Pump();
  SetAxis(attached, 1, 0);  // a second report says nothing
  Pump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[wheel] Throttle: axis 1 first reported +32767, taken as where it rests\n");
  WheelReading reading;
  ASSERT_TRUE(wheel::Update(reading));
  EXPECT_NEAR(reading.throttle, 0.5f, 1e-4);
  SetAxis(attached, 1, -32768);
  Pump();
  ASSERT_TRUE(wheel::Update(reading));
  EXPECT_EQ(reading.throttle, 1.0f);

  // A pedal whose first report is below the centre is pressed upwards.
  testing::internal::CaptureStderr();
  SetAxis(attached, 2, -20000);
  Pump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[wheel] Brake: axis 2 first reported -20000, taken as where it rests\n");
}

}  // namespace
}  // namespace wheel
