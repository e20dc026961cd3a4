/*
 * Runs the wheel calibration as a state machine over one shared record, which holds the current
 * step, the results so far and how far each axis has moved since the step began. CalibrationTick
 * feeds it a pass of input and turns hat and button presses into taking, skipping, going back or
 * stopping; the settings screen's calls do the same directly. Taking a step stores its result and
 * moves on at once, so NoteCalibrationStep works from logged_step when it writes the settings and
 * applies them. It has to run after the step call and before the next one.
 */
#include "user/wheel_calibration.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "settings/descriptor.h"
#include "settings/store.h"
#include "user/wheel.h"
#include "user/wheel_state.h"

namespace wheel {

// One axis during a step.
struct CalibrationAxis {
  // Travel is measured from here; int32_t because a difference of two int16_t values can reach
  // 65535.
  int32_t start = 0;
  int32_t farthest = 0;
  int32_t best = -1;      // the largest travel that counted
  int32_t forbidden = 0;  // +1 forbids moving up from the start, -1 down
  bool eligible = true;
  bool waiting = false;   // for the axis's first report
};

// The state of the one calibration. The results outlive the run until the next start clears them.
struct Calibration {
  uint8_t running = 0;
  uint8_t step = 0;
  uint8_t logged_step = 0;  // the step the last result speaks of
  int32_t steering_axis = -1;
  std::array<CalibrationStepResult, kCalibrationSteps> results{};
  std::array<uint8_t, detail::kReadButtons> buttons{};  // at the last tick
  uint8_t hat = 0;
  // The button pressed in a button step but not yet confirmed; -1 for none.
  int32_t candidate = -1;
  // A copy of the wheel's flags for which axes have reported, renewed at each tick and each step
  // start.
  std::vector<uint8_t> reported;
  std::vector<CalibrationAxis> axes;
};

namespace {

namespace ids = settings::ids;
using detail::State;

constexpr uint8_t kLastStep = kCalibrationSteps - 1;
constexpr uint8_t kFirstButtonStep = 5;
constexpr uint8_t kFullLeft = 0, kFullRight = 1, kFirstPedalStep = 2;
// A step counts movement beyond a third of half the axis.
constexpr int32_t kLeastTravel = 10921;
// A start at least this far from the centre counts as resting at an end, which doubles the travel
// expected of the axis.
constexpr int32_t kNearEnd = 16384;

struct StepText {
  const char* name;
  const char* prompt;
};
constexpr const char* kPressButton = "Press the wheel button you want for it";
// Indexed by step. From step 5 on, the order must follow the wheel.button_* settings, since
// NoteTaken derives the setting's id from the step number.
constexpr StepText kSteps[kCalibrationSteps] = {
    {"Full left", "Turn the wheel fully left"},
    {"Full right", "Turn the wheel fully right"},
    {"Throttle", "Press the throttle to the floor"},
    {"Brake", "Press the brake to the floor"},
    {"Clutch", "Press the clutch to the floor"},
    {"A", kPressButton},
    {"B", kPressButton},
    {"X", kPressButton},
    {"Y", kPressButton},
    {"LB", kPressButton},
    {"RB", kPressButton},
    {"Back", kPressButton},
    {"Start", kPressButton},
    {"Left stick click", kPressButton},
    {"Right stick click", kPressButton},
    {"Shift up", kPressButton},
    {"Shift down", kPressButton},
};

Calibration& Record() {
  static Calibration calibration;
  return calibration;
}

void ClearResult(CalibrationStepResult& result) { result = CalibrationStepResult{}; }

void CopyReported(Calibration& c) { c.reported = State().reported; }

bool Reported(const Calibration& c, std::size_t axis) {
  return axis < c.reported.size() && c.reported[axis] != 0;
}

// An earlier result's axis starts where that movement started and may only go the other way.
void StartFrom(Calibration& c, const CalibrationStepResult& earlier) {
  // After a full left from 0 to -32768, the full right is measured from 0 and only upwards, though
  // the wheel still stands at the left end. Likewise a throttle pressed from 32767 to -32767 can
  // come back up during the brake step without counting as the brake.
  if (earlier.axis < 0 || static_cast<std::size_t>(earlier.axis) >= c.axes.size()) return;
  CalibrationAxis& axis = c.axes[earlier.axis];
  axis.start = axis.farthest = earlier.from;
  axis.forbidden = earlier.from < earlier.to ? +1 : -1;
  axis.waiting = false;
}

// Starts the current step afresh; c.step and the earlier results must be set before the call, as
// they decide which axes may count.
void BeginCalibrationStep(std::span<const int16_t> values) {
  Calibration& c = Record();
  CopyReported(c);
  c.candidate = -1;
  c.axes.assign(values.size(), CalibrationAxis{});
  for (std::size_t i = 0; i < values.size(); ++i) {
    c.axes[i].start = c.axes[i].farthest = values[i];
    // The value of an axis that hasn't reported may not be its real position, so its first report
    // sets the start instead.
    c.axes[i].waiting = !Reported(c, i);
  }
  // When full left was skipped, there is no axis to hold to and full right accepts any.
  if (c.step == kFullRight && c.results[kFullLeft].done) {
    const CalibrationStepResult& left = c.results[kFullLeft];
    for (std::size_t i = 0; i < c.axes.size(); ++i) {
      c.axes[i].eligible = static_cast<int32_t>(i) == left.axis;
    }
    StartFrom(c, left);
  } else if (c.step >= kFirstPedalStep && c.step < kFirstButtonStep) {
    if (c.steering_axis >= 0 && static_cast<std::size_t>(c.steering_axis) < c.axes.size()) {
      // Otherwise a turn of the wheel while pressing a pedal could be taken as the pedal.
      c.axes[c.steering_axis].eligible = false;
    }
    // A later pedal may share an earlier pedal's axis only the other way, as on a combined
    // axis.
    for (uint8_t earlier = kFirstPedalStep; earlier < c.step; ++earlier) {
      if (c.results[earlier].done) StartFrom(c, c.results[earlier]);
    }
  }
}

void BeginWithAxesNow() {
  const std::vector<int16_t> values = ReadAxes(false);
  BeginCalibrationStep(values);
}

// Completes the current step if it has a measurement, else changes nothing and returns false. The
// values are the starting positions for the next step.
bool TakeCalibrationStep(std::span<const int16_t> values) {
  Calibration& c = Record();
  if (!c.running) return false;
  const CalibrationMeasurement measured = CalibrationState();
  if (!measured.found) return false;
  CalibrationStepResult& result = c.results[c.step];
  result.done = 1;
  result.axis = measured.axis;
  result.from = measured.from;
  result.to = measured.to;
  result.travel = measured.travel;
  result.button = measured.button;
  // Saved before the step moves on, for the log and the settings.
  c.logged_step = c.step;
  // The pedal steps that follow leave out the axis just measured rather than the one assigned at
  // the start.
  if (c.step == kFullLeft || c.step == kFullRight) c.steering_axis = measured.axis;
  if (c.step == kLastStep) {
    c.running = 0;
  } else {
    ++c.step;
    BeginCalibrationStep(values);
  }
  return true;
}

// Leaves the step's result and settings as they are; skipping the last step ends the calibration.
uint8_t Skip() {
  Calibration& c = Record();
  if (!c.running) return kCalibrationNothing;
  c.logged_step = c.step;
  if (c.step < kLastStep) {
    ++c.step;
    BeginWithAxesNow();
  } else {
    c.running = 0;
  }
  return kCalibrationSkipped;
}

uint8_t Back() {
  Calibration& c = Record();
  if (!c.running) return kCalibrationNothing;
  // At step 0 this restarts the step. The result is cleared, but settings already written stay
  // until the step is taken again.
  if (c.step > 0) --c.step;
  c.logged_step = c.step;
  ClearResult(c.results[c.step]);
  BeginWithAxesNow();
  return kCalibrationBack;
}

uint8_t Stop() {
  Calibration& c = Record();
  if (!c.running) return kCalibrationNothing;
  c.logged_step = c.step;
  c.running = 0;
  return kCalibrationStopped;
}

// The movements of this pass, except the forbidden way.
void FollowAxes(Calibration& c, std::span<const int16_t> values) {
  const std::size_t count = std::min(values.size(), c.axes.size());
  for (std::size_t i = 0; i < count; ++i) {
    CalibrationAxis& axis = c.axes[i];
    // An axis still at its start is left out, so best stays -1 until something moves.
    if (!axis.eligible || axis.waiting || !Reported(c, i) || values[i] == axis.start) continue;
    const int32_t moved = values[i] - axis.start;
    if ((moved > 0 && axis.forbidden == +1) || (moved < 0 && axis.forbidden == -1)) continue;
    // Keeps the farthest point, not the latest: from 0, readings of 20000 and then 5000 leave best
    // and farthest at 20000, so letting go before confirming loses nothing.
    if (std::abs(moved) > axis.best) {
      axis.best = std::abs(moved);
      axis.farthest = values[i];
    }
  }
}

bool NewlyPressed(const std::array<uint8_t, detail::kReadButtons>& pressed, int32_t button) {
  // A button of -1, meaning none is mapped, is never pressed.
  return button >= 0 && button < detail::kReadButtons && pressed[button] != 0;
}

void WriteAxisSettings(uint8_t step, const CalibrationStepResult& result) {
  if (step == kFullLeft || step == kFullRight) {
    settings::Set(ids::kSteerAxis, result.axis);
    if (step == kFullLeft) {
      settings::Set(ids::kSteerLeft, result.to);
      settings::Set(ids::kInvertSteering, 0);
    } else {
      settings::Set(ids::kSteerRight, result.to);
    }
    return;
  }
  // Relies on the order of the setting ids: the pedal axes follow the steering axis, and each
  // pedal has its rest and then its full end. For the brake (step 3) pedal is 1, giving kSteerAxis
  // + 2, kThrottleRest + 2 and kThrottleRest + 3.
  const int pedal = step - kFirstPedalStep;  // throttle, brake, clutch
  settings::Set(static_cast<settings::Id>(ids::kSteerAxis + 1 + pedal), result.axis);
  const auto rest = static_cast<settings::Id>(ids::kThrottleRest + 2 * pedal);
  settings::Set(rest, result.from);
  settings::Set(static_cast<settings::Id>(rest + 1), result.to);
}

void NoteTaken(uint8_t step) {
  const CalibrationStepResult& result = Record().results[step];
  const char* name = CalibrationStepName(step);
  if (!IsButtonStep(step)) {
    std::fprintf(stderr, "[wheel] calibrate: %s: axis %d, from %+d to %+d (%.0f%% of its travel)\n",
                 name, result.axis, result.from, result.to, result.travel * 100.0f);
    WriteAxisSettings(step, result);
    // After the settings are written, so that the new axis and ends take effect.
    AssignAxes(false);
    return;
  }
  // Button step s writes wheel.button_a (47) onwards.
  settings::Set(static_cast<settings::Id>(step + 42), result.button);
  // Rebuilds the button map with the setting just written, so the next tick may already get a
  // different A or B button.
  ReadButtonOverrides();
  std::fprintf(stderr, "[wheel] calibrate: %s: button %d\n", name, result.button);
}

}  // namespace

void StartCalibration() {
  detail::WheelState& state = State();
  if (state.joystick == nullptr) return;
  Calibration& c = Record();
  const uint8_t hat = detail::ReadHat(state);
  const std::array<uint8_t, detail::kReadButtons> buttons = detail::ReadButtons(state);
  const std::vector<int16_t> values = ReadAxes(false);
  c.running = 1;
  c.step = 0;
  c.logged_step = 0;
  // The axis in use now, so pedal steps leave it out even when both steering steps are skipped.
  c.steering_axis = state.axes[kSteering];
  for (CalibrationStepResult& result : c.results) ClearResult(result);
  c.buttons = buttons;  // buttons already held don't count
  c.hat = hat;
  CopyReported(c);
  BeginCalibrationStep(values);
  std::fprintf(stderr, "[wheel] calibrate: started\n");
}

bool IsCalibrating() { return Record().running != 0; }

uint8_t CalibrationStep() { return Record().step; }

bool IsButtonStep(uint8_t step) { return step >= kFirstButtonStep && step <= kLastStep; }

const char* CalibrationStepName(uint8_t step) {
  return step < kCalibrationSteps ? kSteps[step].name : "?";
}

const char* CalibrationPrompt(uint8_t step) {
  return step < kCalibrationSteps ? kSteps[step].prompt : "?";
}

// Measures the current step without changing it. In an axis step, an axis that moved too little is
// still reported with its travel, but found stays false.
CalibrationMeasurement CalibrationState() {
  const Calibration& c = Record();
  CalibrationMeasurement measured;
  if (!c.running) return measured;
  if (IsButtonStep(c.step)) {
    measured.found = c.candidate >= 0;
    measured.button = c.candidate;
    return measured;
  }
  int32_t best_axis = -1;
  for (std::size_t i = 0; i < c.axes.size(); ++i) {
    if (c.axes[i].best < 0) continue;
    // On equal travel the lower axis number wins.
    if (best_axis < 0 || c.axes[i].best > c.axes[best_axis].best) {
      best_axis = static_cast<int32_t>(i);
    }
  }
  if (best_axis < 0) return measured;  // nothing moved yet
  const CalibrationAxis& axis = c.axes[best_axis];
  measured.found = axis.best > kLeastTravel;
  measured.axis = best_axis;
  measured.from = static_cast<int16_t>(axis.start);
  measured.to = static_cast<int16_t>(axis.farthest);
  // A pedal rests at an end and travels the whole axis; a centred axis half of it.
  const bool at_end = axis.start <= -kNearEnd || axis.start >= kNearEnd;
  // A pedal going from 32767 to -32767 gives 65534 / 65534 = 1; a centred wheel reaching 16384
  // gives about 0.5. The cap covers -32768 from 0, which would come out just above 1.
  measured.travel = std::min(static_cast<float>(axis.best) / (at_end ? 65534.0f : 32767.0f), 1.0f);
  return measured;
}

// Logs and applies its outcome itself, as the three calls below do; CalibrationTick only returns
// its kind.
bool PollCalibration() {
  const std::vector<int16_t> values = ReadAxes(false);
  const uint8_t kind = TakeCalibrationStep(values) ? kCalibrationTaken : kCalibrationNothing;
  NoteCalibrationStep(kind);
  return kind == kCalibrationTaken;
}

void SkipCalibrationStep() { NoteCalibrationStep(Skip()); }

void CalibrationStepBack() { NoteCalibrationStep(Back()); }

void StopCalibration() { NoteCalibrationStep(Stop()); }

void ResetCalibration() {
  // First, so that no running step writes its result over the reset settings.
  StopCalibration();
  for (int role = kSteering; role <= kClutch; ++role) {
    // The axis ids run in the order of the roles, steering to clutch.
    settings::Set(static_cast<settings::Id>(ids::kSteerAxis + role), -1);
  }
  settings::ResetToDefault(ids::kInvertSteering);
  // Covers the whole id range from the throttle's rest to the twelfth button setting, so a setting
  // inserted between them would be reset too.
  for (settings::Id id = ids::kThrottleRest; id <= ids::kWheelButtonA + 11; ++id) {
    settings::ResetToDefault(id);
  }
  if (IsOpen()) {
    ReadButtonOverrides();
    AssignAxes(false);
  }
}

uint8_t CalibrationTick(std::span<const int16_t> values, std::span<const uint8_t> buttons,
                        uint8_t hat, int32_t a_button, int32_t b_button) {
  Calibration& c = Record();
  if (!c.running) return kCalibrationNothing;
  CopyReported(c);
  std::array<uint8_t, detail::kReadButtons> held{};
  // A shorter span leaves the remaining buttons unpressed, and a longer one is cut off.
  std::copy_n(buttons.begin(), std::min<std::size_t>(buttons.size(), held.size()), held.begin());
  std::array<uint8_t, detail::kReadButtons> pressed{};
  for (std::size_t b = 0; b < held.size(); ++b) pressed[b] = held[b] && !c.buttons[b] ? 1 : 0;
  // Only directions that weren't held at the last tick: rolling from right to right-down yields
  // just down.
  const uint8_t hat_pressed = hat & ~c.hat;
  // Stored before any return below, so that a held button or direction acts once.
  c.buttons = held;
  c.hat = hat;

  // Down is tested first, so a fresh diagonal such as right-down stops rather than skips.
  if (hat_pressed & SDL_HAT_DOWN) return Stop();
  if (hat_pressed & SDL_HAT_RIGHT) return Skip();
  if (hat_pressed & SDL_HAT_LEFT) return Back();

  if (IsButtonStep(c.step)) {
    // The first press chooses; the same button again, or the one mapped to A, confirms.
    for (int32_t b = 0; b < detail::kReadButtons; ++b) {
      if (!pressed[b]) continue;
      // Pressing 4, then 7, then 7 again picks 7. The button mapped to A can be chosen only as the
      // first press, since later it confirms. B doesn't stop here, because it may be the button
      // wanted.
      if (c.candidate >= 0 && (b == a_button || b == c.candidate)) {
        return TakeCalibrationStep(values) ? kCalibrationTaken : kCalibrationNothing;
      }
      c.candidate = b;
    }
    return kCalibrationNothing;
  }
  // Before the confirm test, so that this pass's movement counts.
  FollowAxes(c, values);
  if (NewlyPressed(pressed, b_button)) return Stop();
  // A does nothing until an axis has moved far enough.
  if (NewlyPressed(pressed, a_button) && CalibrationState().found) {
    return TakeCalibrationStep(values) ? kCalibrationTaken : kCalibrationNothing;
  }
  return kCalibrationNothing;
}

// Call once for each step call, with the kind it returned; calling again with kCalibrationTaken
// would write the settings a second time.
void NoteCalibrationStep(uint8_t kind) {
  const Calibration& c = Record();
  const uint8_t step = c.logged_step;
  const char* name = CalibrationStepName(step);
  switch (kind) {
    case kCalibrationTaken: NoteTaken(step); break;
    case kCalibrationSkipped: std::fprintf(stderr, "[wheel] calibrate: %s skipped\n", name); break;
    case kCalibrationBack: std::fprintf(stderr, "[wheel] calibrate: back to %s\n", name); break;
    case kCalibrationStopped:
      std::fprintf(stderr, "[wheel] calibrate: stopped at %s\n", name);
      // Returns here because a stopped calibration isn't running either and would be logged as
      // done.
      return;
    default: return;
  }
  if (!c.running) std::fprintf(stderr, "[wheel] calibrate: done\n");
}

void NoteCalibrationFirstReport(int axis, int16_t value) {
  Calibration& c = Record();
  if (!c.running || axis < 0 || static_cast<std::size_t>(axis) >= c.axes.size()) return;
  CalibrationAxis& watched = c.axes[axis];
  // Later reports are ordinary movement. An axis whose start came from an earlier result isn't
  // waiting and keeps that start.
  if (!watched.waiting) return;
  // Replaces the start read at the beginning of the step, so the jump to the axis's real position
  // isn't measured as travel.
  watched.start = watched.farthest = value;
  watched.best = -1;
  watched.waiting = false;
}

}  // namespace wheel
