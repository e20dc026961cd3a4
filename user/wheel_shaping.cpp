/*
 * Pure arithmetic from raw axis readings to control values, with no state kept between calls.
 * Steering takes three steps in order: SteeringPosition places the raw value between its two ends,
 * ShapeSteering applies the settings, and GameStickX converts the result to a stick value. A pedal
 * needs only PedalValue, while DetectAxes chooses the axes from one snapshot of their values.
 */
#include "user/wheel_shaping.h"

#include <algorithm>
#include <cmath>

namespace wheel {
namespace {

// Keeps 1 - t in ShapeSteering at about 0.05 or more, so the division there never meets zero.
constexpr float kMostDeadzone = 0.95f;
// The game's stick: 2000 half-steps from full left to full right, of which the first 200 each
// side are the game's own deadzone.
constexpr long kStickSteps = 800;
constexpr int kStickDeadSteps = 200;

bool NearCentre(int16_t value) { return value >= -16383 && value <= 16383; }

}  // namespace

float SteeringPosition(int16_t raw, int16_t left_end, int16_t right_end) {
  const float centre = (static_cast<float>(left_end) + static_cast<float>(right_end)) / 2.0f;
  const float left = left_end - centre;
  const float right = right_end - centre;
  if (left == 0 || right == 0) return 0;
  const float d = raw - centre;
  // Either division gives a negative result on the left, even on a reversed axis: with ends 32767
  // and -32767, raw 16384 gives about -0.5.
  const float v = d * right >= 0 ? d / right : -d / left;
  return std::clamp(v, -1.0f, 1.0f);
}

float ShapeSteering(float position, const SteeringSettings& settings, int32_t rotation) {
  float v = settings.invert ? -position : position;
  const float t = settings.deadzone > kMostDeadzone ? kMostDeadzone
                                                    : std::max(0.0f, settings.deadzone);
  if (std::fabs(v) <= t) return 0;
  // Rescaled so that steering grows from 0 at the deadzone's edge instead of jumping: with t =
  // 0.1, 0.55 becomes 0.45 / 0.9 = 0.5.
  float a = (std::fabs(v) - t) / (1 - t);
  // A wheel that turns further than the range reaches full steering sooner.
  if (settings.range > 0 && rotation > settings.range) {
    a = a * static_cast<float>(rotation) / static_cast<float>(settings.range);
  }
  a = std::min(a, 1.0f);
  const float p = settings.response;
  if (p > 0 && p != 1.0f) a = std::pow(a, p);
  a = std::clamp(a, 0.0f, 1.0f);
  return std::clamp(v < 0 ? -a : a, -1.0f, 1.0f);
}

float GameStickX(float steering) {
  const long w = std::lround(std::fabs(steering) * kStickSteps);
  if (w == 0) return 0;
  const int sign = steering >= 0 ? 1 : -1;
  const long x = 1000 + sign * (kStickDeadSteps + w);
  long k;
  if (x < 0) {
    k = -32768;
  } else if (x > 2000) {
    k = 32767;
  } else {
    // Adding 1999 makes the division round up. The smallest step to the right, w = 1, gives x =
    // 1201 and k = 6586.
    k = (x * 65535 + 1999) / 2000 - 32768;
  }
  return (static_cast<float>(k) + 0.5f * static_cast<float>(sign)) / 32767.0f;
}

float PedalValue(int16_t raw, const PedalRange& range) {
  if (!range.placed || range.rest == range.full) return 0;
  const float value = static_cast<float>(raw - range.rest) /
                      static_cast<float>(range.full - range.rest);
  return std::clamp(value, 0.0f, 1.0f);
}

AxisAssignment DetectAxes(std::span<const int16_t> values, const AxisAssignment& preferred) {
  AxisAssignment axes = {-1, -1, -1, -1};
  const int count = static_cast<int>(values.size());
  auto exists = [count](int32_t axis) { return axis >= 0 && axis < count; };

  if (exists(preferred[kSteering]) && NearCentre(values[preferred[kSteering]])) {
    axes[kSteering] = preferred[kSteering];
  } else {
    for (int axis = 0; axis < count; ++axis) {
      if (NearCentre(values[axis])) {
        axes[kSteering] = axis;
        break;
      }
    }
  }
  const int32_t taken = axes[kSteering];
  auto free_at_end = [&](int32_t axis) {
    return exists(axis) && axis != taken && !NearCentre(values[axis]);
  };

  const int32_t brake = preferred[kBrake];
  const int32_t clutch = preferred[kClutch];
  // The preferred pedals are taken as a set: if one that exists is near the centre or is already
  // the steering, all of them go to the fallback below, which fills the roles in axis order.
  if (free_at_end(preferred[kThrottle]) && (!exists(brake) || free_at_end(brake)) &&
      (!exists(clutch) || free_at_end(clutch))) {
    axes[kThrottle] = preferred[kThrottle];
    if (exists(brake)) axes[kBrake] = brake;
    if (exists(clutch)) axes[kClutch] = clutch;
    return axes;
  }
  const int pedals = clutch < 0 ? 2 : 3;
  int role = kThrottle;
  for (int axis = 0; axis < count && role < kThrottle + pedals; ++axis) {
    if (axis != taken) axes[role++] = axis;
  }
  return axes;
}

}  // namespace wheel
