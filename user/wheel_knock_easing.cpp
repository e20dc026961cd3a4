/*
 * Moves a knock's level towards the wanted strength by the time that has passed and tells the
 * caller whether to start, change or stop the device's effect, with all memory between passes in
 * the caller's KnockEasing.
 */
#include "user/wheel_knock_easing.h"

#include <algorithm>
#include <cmath>

namespace wheel {
namespace {
// Smaller steps aren't worth a device update.
constexpr float kSendStep = 1.0f / 32.0f;
}  // namespace

EasingStep StepEasing(KnockEasing& easing, float want, float dt_ms) {
  float target = std::clamp(want, 0.0f, 1.0f);
  const float dt = std::max(dt_ms, 0.0f);
  if (target > 0) {
    easing.quiet_ms = 0;
    easing.asked_ms += dt;
    easing.long_rumble = easing.long_rumble || easing.asked_ms > kLongRumbleMs;
    if (easing.long_rumble) target *= kLongRumbleShare;
  } else {
    // A pause under 100 ms keeps asked_ms, so a rumble that flickers off for a pass or two still
    // adds up to a long one.
    easing.quiet_ms += dt;
    if (easing.quiet_ms >= kLongRumblePauseMs) {
      easing.asked_ms = 0;
      easing.long_rumble = false;
    }
  }
  if (easing.level < target) {
    // With 16 ms passes the level rises by 16/33, about 0.48, and reaches 1 on the third pass;
    // falling, each pass takes off 0.08.
    easing.level = std::min(easing.level + dt / kKnockRiseMs, target);
  } else {
    easing.level = std::max(easing.level - dt / kKnockReleaseMs, target);
  }

  if (!easing.playing) {
    if (easing.level <= 0) return EasingStep::kNothing;
    easing.playing = true;
    easing.last_sent = easing.level;
    return EasingStep::kStart;
  }
  if (easing.level <= 0) {
    easing.playing = false;
    easing.last_sent = 0;
    easing.asked_ms = 0;
    easing.long_rumble = false;
    return EasingStep::kLetGo;
  }
  // The second test sends the last small step: with 0.98 sent and a target of 1, the 0.02 left is
  // under 1/32, yet the device must end at the target.
  const bool worth_sending = std::fabs(easing.level - easing.last_sent) >= kSendStep ||
                             (easing.level == target && easing.level != easing.last_sent);
  if (!worth_sending) return EasingStep::kNothing;
  easing.last_sent = easing.level;
  return EasingStep::kChange;
}

}  // namespace wheel
