// The wheel's calibration: seventeen steps on the settings screen (turn fully left and right,
// press each pedal to the floor, then the wheel button wanted for each of twelve console
// controls). Each step found is written to the wheel.* settings and put into effect at once.
// While it runs, the wheel's own hat (down stops, right skips, left steps back) and the
// buttons mapped to A (confirm) and B (stop) drive it too, through the reading's pass.
//
// Main thread only. Results already written stay when a calibration stops early.
#pragma once

#include <cstdint>
#include <span>

namespace wheel {

inline constexpr uint8_t kCalibrationSteps = 17;

// What a calibration call did; NoteCalibrationStep logs it.
enum CalibrationKind : uint8_t {
  kCalibrationNothing = 0,
  kCalibrationTaken = 1,
  kCalibrationSkipped = 2,
  kCalibrationBack = 3,
  kCalibrationStopped = 4,
};

struct CalibrationStepResult {
  uint8_t done = 0;
  int32_t axis = -1;
  int16_t from = 0;   // where the movement started
  int16_t to = 0;     // its farthest point
  float travel = 0;   // 0..1
  int32_t button = -1;
};

// The measurement of the current step.
struct CalibrationMeasurement {
  bool found = false;
  int32_t axis = -1;
  int16_t from = 0;
  int16_t to = 0;
  float travel = 0;
  int32_t button = -1;
};

// Starts at step 0; nothing without an open wheel.
void StartCalibration();
bool IsCalibrating();
uint8_t CalibrationStep();
// Steps 5-16 choose buttons; 0-4 measure axes.
bool IsButtonStep(uint8_t step);
// "?" for a step past the last.
const char* CalibrationStepName(uint8_t step);
const char* CalibrationPrompt(uint8_t step);
CalibrationMeasurement CalibrationState();
// Takes the current step now, when it found something.
bool PollCalibration();
void SkipCalibrationStep();
void CalibrationStepBack();
// Stops a running calibration at its step ("stopped at"); nothing when none runs.
void StopCalibration();
// Forgets everything calibration wrote (axes, ends, rests, buttons).
void ResetCalibration();

// One pass's axes, 64 button states, hat and the buttons mapped to A and B (-1 none); the
// kind of what it did.
uint8_t CalibrationTick(std::span<const int16_t> axes, std::span<const uint8_t> buttons,
                        uint8_t hat, int32_t a_button, int32_t b_button);
// Logs what a step call did and, for a taken step, writes its settings and applies them.
void NoteCalibrationStep(uint8_t kind);
// An axis's first report, for a calibration still waiting for it.
void NoteCalibrationFirstReport(int axis, int16_t value);

}  // namespace wheel
