// The Wheel page's Calibrate row: starts and steps the wheel module's calibration, and tells
// the step, what it saw and the wheel's live readings.
#pragma once

#include <string>

#include "ui/controls_page.h"

namespace ui {

// "Start", or the step of a running calibration as "1/17" to "17/17".
std::string CalibrateValueText();

// The frame's keys for the row, all without repeat.
struct CalibrateKeys {
  bool activated = false;  // the row was pressed
  bool keep = false;       // A, Enter, keypad Enter or Space
  bool skip = false;       // D-pad right or the right arrow
  bool back = false;       // D-pad left or the left arrow
};
void StepCalibrateRow(const CalibrateKeys& keys);

// The help: the step's prompt (accent) and its dimmed line while calibrating, else the
// explanation (plain); the readings line is apart.
HelpLines CalibrateHelp();
// "Steering axis 0: +12%   Throttle 1: 0%   Brake: none   Clutch: none".
std::string WheelReadingsLine();

}  // namespace ui
