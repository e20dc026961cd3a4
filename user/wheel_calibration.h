// The wheel's calibration, as the reading and the events see it: whether one runs, the tick
// that feeds it every pass, and a stop. None runs yet: these answer "not calibrating".
#pragma once

#include <cstdint>
#include <span>

namespace wheel {

bool IsCalibrating();
// One pass's axes, 64 button states, hat and the buttons mapped to A and B (-1 none); the
// result kind: 0 nothing, 1 taken, 2 skipped, 3 back, 4 stopped.
uint8_t CalibrationTick(std::span<const int16_t> axes, std::span<const uint8_t> buttons,
                        uint8_t hat, int32_t a_button, int32_t b_button);
void NoteCalibrationStep(uint8_t kind);
// An axis's first report, for a calibration still waiting for it.
void NoteCalibrationFirstReport(int axis, int16_t value);
// Stops a running calibration at its step ("stopped at"); nothing when none runs.
void StopCalibration();

}  // namespace wheel
