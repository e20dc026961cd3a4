// Calibrating a virtual Logitech wheel (steering 0, clutch 1, throttle 2, brake 3; A is button
// 0 and B button 2): the steps' texts, the axis and button steps driven by the wheel's own
// passes, the settings screen's calls, and the settings each step writes.
#include <SDL.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/descriptor.h"
#include "settings/store.h"
#include "tests/settings/settings_fixture.h"
#include "tests/user/wheel_fixture.h"
#include "user/wheel.h"
#include "user/wheel_calibration.h"

namespace wheel {
namespace {

using settings_test::Lines;
using wheel_test::Attached;
using wheel_test::VirtualWheel;
using wheel_test::WheelTest;
namespace ids = settings::ids;

// Keeps the lines that begin with the prefix: rfind from position 0 can match only at the start.
// Other wheel lines, such as those on the assigned axes, are dropped, so tests can compare the
// calibration's words exactly.
std::vector<std::string> CalibrateLines(const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(text)) {
    if (line.rfind("[wheel] calibrate", 0) == 0) found.push_back(line);
  }
  return found;
}

// Gives each test an open wheel whose four axes have reported 0, with stderr captured from then
// on. Tests drive it with Move, Press and PressHat, which run whole passes, and read the log
// through Said.
class WheelCalibrationTest : public WheelTest {
 protected:
  void SetUp() override {
    WheelTest::SetUp();
    wheel_ = Attach(VirtualWheel());
    OpenQuietly();
    // Every axis has reported, at the centre.
    for (int axis = 0; axis < 4; ++axis) {
      // SDL sends an axis event only when a value changes, so setting 0 on an axis already at 0
      // would report nothing. The nudge to 1 and back, each pumped, makes both changes seen.
      SetAxis(wheel_, axis, 1);
      Pump();
      SetAxis(wheel_, axis, 0);
      Pump();
    }
    testing::internal::CaptureStderr();
    capturing_ = true;
  }
  void TearDown() override {
    // Stopped while stderr is still captured, so that its log line stays out of the test output.
    // The capture must then end before the next test, since GoogleTest allows only one at a time.
    if (IsCalibrating()) StopCalibration();
    if (capturing_) testing::internal::GetCapturedStderr();
    WheelTest::TearDown();
  }
  // The lines since the last call.
  std::string Said() {
    // Reading the text ends the capture, so a new one starts at once. Each line is therefore
    // returned by one call only, and calling Said for nothing but its effect throws away what was
    // logged so far.
    std::string text = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return text;
  }

  // One pass of the main loop: the wheel's events, then its reading (which feeds calibration).
  static void Tick() {
    // The events must be pumped first, or the reading would be one pass behind the test's
    // movements.
    Pump();
    WheelReading reading;
    wheel::Update(reading);
  }
  // One value, one pass: a row of Moves shows calibration each position along the way, not only
  // the last.
  void Move(int axis, int16_t value) {
    SetAxis(wheel_, axis, value);
    Tick();
  }
  // Press and release get a pass each, so both edges are seen. Set together before one pass, the
  // button could look as if it had never moved.
  void Press(int button) {
    SetButton(wheel_, button, true);
    Tick();
    SetButton(wheel_, button, false);
    Tick();
  }
  void PressHat(uint8_t direction) {
    SetHat(wheel_, direction);
    Tick();
    SetHat(wheel_, SDL_HAT_CENTERED);
    Tick();
  }
  // Reaches a step by skipping those before it, so they measure and write nothing, and drops their
  // log lines. The step can be at most 16, because skipping that one ends the calibration.
  void StartAt(uint8_t step) {
    StartCalibration();
    while (CalibrationStep() < step) SkipCalibrationStep();
    Said();
  }

  Attached wheel_;
  bool capturing_ = false;
};

// Steps 0 to 4 measure an axis and 5 to 16 choose a button. Any number from 17 up, tried here with
// 17 and 255, gets "?" for both texts and isn't a button step.
TEST(WheelCalibrationSteps, EachStepHasItsNameAndPrompt) {
  struct Case {
    uint8_t step;
    const char* name;
    const char* prompt;
    bool button;
  };
  const char* press = "Press the wheel button you want for it";
  const Case cases[] = {
      {0, "Full left", "Turn the wheel fully left", false},
      {1, "Full right", "Turn the wheel fully right", false},
      {2, "Throttle", "Press the throttle to the floor", false},
      {3, "Brake", "Press the brake to the floor", false},
      {4, "Clutch", "Press the clutch to the floor", false},
      {5, "A", press, true},
      {6, "B", press, true},
      {7, "X", press, true},
      {8, "Y", press, true},
      {9, "LB", press, true},
      {10, "RB", press, true},
      {11, "Back", press, true},
      {12, "Start", press, true},
      {13, "Left stick click", press, true},
      {14, "Right stick click", press, true},
      {15, "Shift up", press, true},
      {16, "Shift down", press, true},
      {17, "?", "?", false},
      {255, "?", "?", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    EXPECT_STREQ(CalibrationStepName(c.step), c.name);
    EXPECT_STREQ(CalibrationPrompt(c.step), c.prompt);
    EXPECT_EQ(IsButtonStep(c.step), c.button);
  }
}

TEST_F(WheelCalibrationTest, FullLeftOnAnAxisGrowingLeftThenFullRightOnlyBelowItsStart) {
  StartCalibration();
  EXPECT_TRUE(IsCalibrating());
  EXPECT_EQ(CalibrationStep(), 0);
  // The farthest point counts, not the last: the wheel falls back to 30000, but `to` stays 32767.
  // Axis 1 then moves by 9000, about 27%, too little to take the lead from axis 0.
  for (int16_t value : {8000, 20000, 32767, 30000}) Move(0, value);
  Move(1, 9000);  // a smaller movement elsewhere
  CalibrationMeasurement measured = CalibrationState();
  EXPECT_TRUE(measured.found);
  EXPECT_EQ(measured.axis, 0);
  EXPECT_EQ(measured.from, 0);
  EXPECT_EQ(measured.to, 32767);
  EXPECT_FLOAT_EQ(measured.travel, 1.0f);
  // A takes a measurement that has been found and moves on to the next step, as PollCalibration
  // does further down.
  Press(0);  // A
  EXPECT_EQ(CalibrateLines(Said()),
            (std::vector<std::string>{
                "[wheel] calibrate: started",
                "[wheel] calibrate: Full left: axis 0, from +0 to +32767 (100% of its travel)"}));
  EXPECT_EQ(CalibrationStep(), 1);
  EXPECT_EQ(settings::GetValue(ids::kSteerAxis), 0);
  EXPECT_EQ(settings::GetValue(ids::kSteerLeft), 32767);

  // The wheel is back at the centre; turning it left again, or another axis, counts nothing.
  Move(0, 0);
  // Full right is bound to the axis taken for full left and counts only the opposite direction, so
  // neither of these full movements is found, and PollCalibration returns false without leaving
  // the step.
  Move(0, 32767);
  Move(1, -32768);
  EXPECT_FALSE(CalibrationState().found);
  EXPECT_FALSE(PollCalibration());
  Move(0, -12000);
  Move(0, -32768);
  measured = CalibrationState();
  EXPECT_TRUE(measured.found);
  EXPECT_EQ(measured.axis, 0);
  // The step began with the wheel still at 30000, yet the movement is measured from 0. That makes
  // 32768 ÷ 32767, which is cut to 1.
  EXPECT_EQ(measured.from, 0);
  EXPECT_EQ(measured.to, -32768);
  EXPECT_FLOAT_EQ(measured.travel, 1.0f);
  EXPECT_TRUE(PollCalibration());
  EXPECT_EQ(CalibrateLines(Said()),
            (std::vector<std::string>{
                "[wheel] calibrate: Full right: axis 0, from +0 to -32768 (100% of its travel)"}));
  EXPECT_EQ(settings::GetValue(ids::kSteerRight), -32768);
  EXPECT_EQ(CalibrationStep(), 2);
}

// From the centre the limit lies between 10921 and 10922, where 10922 ÷ 32767 is about 0.3333.
// Below it neither A nor PollCalibration takes the step.
TEST_F(WheelCalibrationTest, AMovementOfAThirdOrLessCantBeTaken) {
  StartCalibration();
  Move(0, 10921);
  EXPECT_FALSE(CalibrationState().found);
  // The leading axis is already named while the movement is too small, so `found` is what tells
  // whether it can be taken, not `axis`.
  EXPECT_EQ(CalibrationState().axis, 0);
  Press(0);  // A does nothing
  EXPECT_FALSE(PollCalibration());
  EXPECT_EQ(CalibrationStep(), 0);
  Move(0, 10922);
  EXPECT_TRUE(CalibrationState().found);
  EXPECT_NEAR(CalibrationState().travel, 10922.0f / 32767, 1e-6);
}

TEST_F(WheelCalibrationTest, APedalRestingAtOneEndAndPressedToTheOtherIsItsWholeTravel) {
  // SetUp has made every axis report 0, so the wheel is closed and opened again to get a throttle
  // that has said nothing yet.
  wheel::Close();
  Said();
  // A fresh wheel whose throttle hasn't reported when the step begins.
  wheel::Init();
  Drain();
  StartAt(2);
  SetAxis(wheel_, 2, 32767);
  // Were this first report taken as a movement from 0 to 32767, the pedal would be found before
  // anyone pressed it. It only sets where the pedal rests.
  Tick();  // the first report: where the step starts
  EXPECT_FALSE(CalibrationState().found);
  Move(2, 0);
  Move(2, -32768);
  const CalibrationMeasurement measured = CalibrationState();
  EXPECT_TRUE(measured.found);
  EXPECT_EQ(measured.axis, 2);
  EXPECT_EQ(measured.from, 32767);
  EXPECT_EQ(measured.to, -32768);
  EXPECT_FLOAT_EQ(measured.travel, 1.0f);  // 65535 ÷ 65534, at most 1
  EXPECT_TRUE(PollCalibration());
  EXPECT_EQ(CalibrateLines(Said()),
            (std::vector<std::string>{
                "[wheel] calibrate: Throttle: axis 2, from +32767 to -32768 (100% of its "
                "travel)"}));
  // The axis settings follow one another: steering, throttle, brake. The pedals' ends come in
  // pairs from kThrottleRest, first the resting value and then the pressed one, with the brake's
  // pair after the throttle's.
  EXPECT_EQ(settings::GetValue(ids::kSteerAxis + 1), 2);
  EXPECT_EQ(settings::GetValue(ids::kThrottleRest), 32767);
  EXPECT_EQ(settings::GetValue(ids::kThrottleRest + 1), -32768);
}

// Some wheels put two pedals on one axis, each using one half. Once the throttle has taken axis 1
// from 0 down, that direction no longer counts for the brake, but 0 up does. Otherwise a press of
// the throttle could be taken for the brake.
TEST_F(WheelCalibrationTest, TheBrakeOnTheThrottlesCombinedAxisCountsOnlyTheOtherWay) {
  StartAt(2);
  Move(1, -32768);
  EXPECT_TRUE(PollCalibration());  // the throttle: axis 1, from 0 down
  Move(1, 0);
  EXPECT_EQ(CalibrationStep(), 3);
  Move(0, 20000);  // the steering isn't a pedal
  Move(0, 0);
  Move(1, -32768);
  EXPECT_FALSE(CalibrationState().found);
  Move(1, 0);
  Move(1, 32767);
  const CalibrationMeasurement measured = CalibrationState();
  EXPECT_TRUE(measured.found);
  EXPECT_EQ(measured.axis, 1);
  EXPECT_EQ(measured.to, 32767);
  EXPECT_TRUE(PollCalibration());
  const std::string said = Said();
  EXPECT_EQ(CalibrateLines(said),
            (std::vector<std::string>{
                "[wheel] calibrate: Throttle: axis 1, from +0 to -32768 (100% of its travel)",
                "[wheel] calibrate: Brake: axis 1, from +0 to +32767 (100% of its travel)"}));
  // Two pedals on one axis are worth a message only when they read the same half; here they go
  // opposite ways.
  EXPECT_EQ(said.find("Throttle and Brake both read"), std::string::npos) << said;
  EXPECT_EQ(AssignedAxes()[kThrottle], 1);
  EXPECT_EQ(AssignedAxes()[kBrake], 1);
}

TEST_F(WheelCalibrationTest, AButtonIsChosenByOnePressAndTakenBySecondOrByA) {
  StartAt(5);
  // Each press replaces the choice before it, so 9 wins over 7. Pressing the chosen button again
  // takes it.
  Press(7);
  Press(9);
  CalibrationMeasurement measured = CalibrationState();
  EXPECT_TRUE(measured.found);
  EXPECT_EQ(measured.button, 9);
  EXPECT_EQ(measured.axis, -1);
  Press(9);
  EXPECT_EQ(CalibrateLines(Said()),
            (std::vector<std::string>{"[wheel] calibrate: A: button 9"}));
  EXPECT_EQ(settings::GetValue(ids::kWheelButtonA), 9);
  EXPECT_EQ(CalibrationStep(), 6);

  // B: button 9 is now A, and confirms the button chosen.
  EXPECT_FALSE(CalibrationState().found);
  Press(2);  // B's old button is a choice here, not a stop
  Press(9);
  EXPECT_EQ(settings::GetValue(ids::kWheelButtonA + 1), 2);
  // X: A itself, pressed twice.
  Press(9);
  Press(9);
  EXPECT_EQ(settings::GetValue(ids::kWheelButtonA + 2), 9);
  EXPECT_EQ(CalibrateLines(Said()),
            (std::vector<std::string>{"[wheel] calibrate: B: button 2",
                                      "[wheel] calibrate: X: button 9"}));
  StopCalibration();
  Said();
  // These are XInput's button bits, 0x4000 for X and 0x2000 for B.
  EXPECT_EQ(MappedButton(wheel_.id, 9), 0x4000);  // X, which took it from A
  EXPECT_EQ(MappedButton(wheel_.id, 2), 0x2000);
}

TEST_F(WheelCalibrationTest, TheHatSkipsStepsBackAndStopsAndBStops) {
  StartCalibration();
  // Right skips, left goes back and down stops: two skips lead from step 0 to 2 and one step back
  // to 1, so the calibration stops at Full right.
  PressHat(SDL_HAT_RIGHT);
  PressHat(SDL_HAT_RIGHT);
  PressHat(SDL_HAT_LEFT);
  PressHat(SDL_HAT_DOWN);
  EXPECT_FALSE(IsCalibrating());
  StartCalibration();
  Press(2);  // B
  EXPECT_FALSE(IsCalibrating());
  EXPECT_EQ(CalibrateLines(Said()),
            (std::vector<std::string>{
                "[wheel] calibrate: started", "[wheel] calibrate: Full left skipped",
                "[wheel] calibrate: Full right skipped", "[wheel] calibrate: back to Full right",
                "[wheel] calibrate: stopped at Full right", "[wheel] calibrate: started",
                "[wheel] calibrate: stopped at Full left"}));
  // Without a calibration the same presses and calls do nothing.
  PressHat(SDL_HAT_RIGHT);
  SkipCalibrationStep();
  CalibrationStepBack();
  StopCalibration();
  EXPECT_FALSE(PollCalibration());
  EXPECT_EQ(CalibrateLines(Said()), std::vector<std::string>{});
  // Once stopped, the state is empty, with nothing found and axis -1, instead of the last
  // measurement.
  EXPECT_FALSE(CalibrationState().found);
  EXPECT_EQ(CalibrationState().axis, -1);
}

TEST_F(WheelCalibrationTest, SkippingTheLastStepEndsItAndBackAtTheFirstStaysThere) {
  StartAt(16);
  // Skipping past the last step ends with "done"; "stopped" is kept for a calibration left early.
  SkipCalibrationStep();
  EXPECT_FALSE(IsCalibrating());
  EXPECT_EQ(CalibrateLines(Said()),
            (std::vector<std::string>{"[wheel] calibrate: Shift down skipped",
                                      "[wheel] calibrate: done"}));

  // Full left taken on axis 0, then back twice: its result is gone, so Full right is free to
  // find any axis.
  StartCalibration();
  Move(0, 32767);
  EXPECT_TRUE(PollCalibration());
  CalibrationStepBack();
  // The second call finds the calibration already at step 0. It stays there but still logs its
  // line.
  CalibrationStepBack();
  EXPECT_EQ(CalibrationStep(), 0);
  SkipCalibrationStep();
  // Had the result for full left been kept, this movement of axis 1 wouldn't count, because Full
  // right would look at axis 0 only.
  Move(1, 20000);
  EXPECT_TRUE(CalibrationState().found);
  EXPECT_EQ(CalibrationState().axis, 1);
  EXPECT_EQ(CalibrateLines(Said()),
            (std::vector<std::string>{
                "[wheel] calibrate: started",
                "[wheel] calibrate: Full left: axis 0, from +0 to +32767 (100% of its travel)",
                "[wheel] calibrate: back to Full left", "[wheel] calibrate: back to Full left",
                "[wheel] calibrate: Full left skipped"}));
}

// Listeners hear only changes, so settings the steps would rewrite with the same value are altered
// beforehand. The listener is added after both Set calls and so doesn't record them.
TEST_F(WheelCalibrationTest, TheSettingsAreWrittenInTheTablesOrderThenTheAxesAssigned) {
  // Values the steps change, so that each write is heard.
  settings::Set(ids::kInvertSteering, 1);
  settings::Set(ids::kThrottleRest + 2, 100);
  std::vector<settings::Id> written;
  settings::AddListener([&](settings::Id id) { written.push_back(id); });
  StartCalibration();
  Move(1, -30000);  // the steering is on axis 1, growing to the right
  EXPECT_TRUE(PollCalibration());
  EXPECT_EQ(written, (std::vector<settings::Id>{ids::kSteerAxis, ids::kSteerLeft,
                                                ids::kInvertSteering}));
  std::vector<std::string> lines = Lines(Said());
  // Makes sure that lines[1] and lines.back() exist: the start, the step's result and the axes.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "[wheel] calibrate: Full left: axis 1, from +0 to -30000 (92% of its travel)");
  // The axes line comes last, which shows that they are assigned again only once the step's
  // settings are written. 30000 ÷ 32767 is 0.9155, logged as 92%.
  EXPECT_EQ(lines.back().rfind("[wheel] axes: steering 1, ", 0), 0u) << lines.back();
  EXPECT_EQ(AssignedAxes()[kSteering], 1);

  written.clear();
  // Past Full right and the throttle, to the brake at step 3. Its three writes are the axis, the
  // resting end and the pressed end, in that order.
  SkipCalibrationStep();
  SkipCalibrationStep();
  Move(3, -32768);
  EXPECT_TRUE(PollCalibration());  // the brake
  EXPECT_EQ(written, (std::vector<settings::Id>{ids::kSteerAxis + 2, ids::kThrottleRest + 2,
                                                ids::kThrottleRest + 3}));
  lines = Lines(Said());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("[wheel] axes: steering 1, ", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find("Brake 3 (+0 to -32768)"), std::string::npos) << lines.back();
}

// Changes an axis through calibration and a button directly in the settings, so that the reset is
// seen to undo both.
TEST_F(WheelCalibrationTest, ResetStopsTheCalibrationAndForgetsWhatItWrote) {
  StartCalibration();
  Move(1, 32767);
  EXPECT_TRUE(PollCalibration());
  EXPECT_EQ(AssignedAxes()[kSteering], 1);
  settings::Set(ids::kWheelButtonA + 3, 5);
  for (int pedal = 1; pedal <= 3; ++pedal) Move(pedal, 32767);  // the pedals at rest
  ResetCalibration();
  EXPECT_FALSE(IsCalibrating());
  EXPECT_EQ(CalibrateLines(Said()).back(), "[wheel] calibrate: stopped at Full right");
  // -1 means that no axis was chosen, so the wheel falls back to its own assignment, checked below
  // as steering 0, throttle 2, brake 3 and clutch 1.
  for (settings::Id id = ids::kSteerAxis; id <= ids::kSteerAxis + 3; ++id) {
    EXPECT_EQ(settings::GetValue(id), -1) << id;
  }
  // Walks the ids as plain numbers, so the pedals' ends and the twelve buttons must stay next to
  // each other in the settings table.
  for (settings::Id id = ids::kThrottleRest; id <= ids::kWheelButtonA + 11; ++id) {
    EXPECT_TRUE(settings::IsAtDefault(id)) << id;
  }
  EXPECT_EQ(AssignedAxes(), (AxisAssignment{0, 2, 3, 1}));
  EXPECT_EQ(MappedButton(wheel_.id, 5), 0);  // SHIFTDOWN again, no console button
}

TEST_F(WheelCalibrationTest, UnpluggingTheWheelStopsTheCalibrationAtItsStep) {
  StartCalibration();
  SkipCalibrationStep();
  Said();
  Detach(wheel_);
  // Pumping the events is enough: the unplug stops the calibration without a call to
  // wheel::Update. The wheel's own line comes first, then the step at which calibration stopped.
  Pump();
  EXPECT_EQ(Lines(Said()), (std::vector<std::string>{"[wheel] Test wheel disconnected",
                                                     "[wheel] calibrate: stopped at Full right"}));
  EXPECT_FALSE(IsCalibrating());
  StartCalibration();  // no wheel: nothing starts
  EXPECT_FALSE(IsCalibrating());
  EXPECT_EQ(Said(), "");
}

}  // namespace
}  // namespace wheel
