#include "user/wheel_calibration.h"

namespace wheel {

bool IsCalibrating() { return false; }

uint8_t CalibrationTick(std::span<const int16_t> axes, std::span<const uint8_t> buttons,
                        uint8_t hat, int32_t a_button, int32_t b_button) {
  return 0;
}

void NoteCalibrationStep(uint8_t kind) {}

void NoteCalibrationFirstReport(int axis, int16_t value) {}

void StopCalibration() {}

}  // namespace wheel
