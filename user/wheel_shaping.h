// The wheel's arithmetic over plain values: raw steering to the game's stick, a pedal's raw
// value to 0..1, and which axes look like the steering and the pedals.
#pragma once

#include <cstdint>
#include <span>

#include "user/wheel_model.h"

namespace wheel {

// The steering settings as they are read every pass.
struct SteeringSettings {
  bool invert = false;
  float deadzone = 0;   // wheel.steering_deadzone; above 0.95 counts as 0.95
  int32_t range = 0;    // wheel.steering_range in degrees lock to lock; 0 is "All"
  float response = 1;   // wheel.steering_response: the exponent of the curve
};

// The raw steering value between the full-left and full-right ends as -1..1 (negative is
// left), whichever way the axis runs.
float SteeringPosition(int16_t raw, int16_t left_end, int16_t right_end);
// The position after invert, deadzone, range (against the wheel's rotation; 0 unknown) and
// response: the steering, -1..1.
float ShapeSteering(float position, const SteeringSettings& settings, int32_t rotation);
// The game's left stick X (÷ 32767) for a steering: 0 for none, else past the game's own 20 %
// deadzone, in 800 steps, half a unit beyond so the per-frame truncation gives the step.
float GameStickX(float steering);

struct PedalRange {
  int16_t rest = 0;  // raw, pedal up
  int16_t full = 0;  // raw, pressed to the floor
  bool placed = false;
};

// 0..1 from rest to full; 0 for a range not placed.
float PedalValue(int16_t raw, const PedalRange& range);

// Which axes look like the steering (near the centre) and the pedals (at an end), the
// preferred ones first; -1 for none. Preferred axes past the values count as missing.
AxisAssignment DetectAxes(std::span<const int16_t> values, const AxisAssignment& preferred);

}  // namespace wheel
