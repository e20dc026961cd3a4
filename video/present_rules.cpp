// The presenter's decisions (see present_rules.h).

#include "video/present_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace video {

// Decides from host timestamps when to redraw, when to wait and what time to present at, with 0
// standing for "not yet" or "at once". The functions keep no state of their own; the picture times
// and the last game target belong to the caller.
void NotePictureTime(PictureTimes& times, std::int64_t now) {
  if (times.first == 0) {
    times.first = times.runStart = now;
  } else if (now - times.lastPicture >= kRunGapNs) {
    times.runStart = now;
  }
  times.lastPicture = now;
}

IdleAction ChooseIdle(const PictureTimes& times, std::int64_t now, bool uiNeedsFrame) {
  if (!uiNeedsFrame) return IdleAction::kSleep2;
  // A waiting game picture is never delayed by UI-only frames, and those never crowd a present.
  if (times.lastPicture != 0 && now - times.lastPicture < 50'000'000) return IdleAction::kSleep1;
  if (times.lastPresent != 0 && now - times.lastPresent < 15'000'000) return IdleAction::kSleep1;
  return IdleAction::kRedraw;
}

std::int64_t PaceTarget(const PaceInputs& in, std::int64_t& lastGameTarget) {
  std::int64_t target = in.vblank != 0 ? in.desired : 0;
  if (in.ready != 0) {
    // The ready time overrides the grid only at rates other than 30. At 120 Hz the target is one
    // 8.33 ms step before it, plus 0.25 ms.
    if (in.frameRate != 30 && in.hfrGridHz > 0)
      target = in.ready - std::llround(1e9 / in.hfrGridHz) + 250'000;
    return target;
  }
  if (in.vblank == 0 || target == 0) return target;
  if (!in.between) {
    lastGameTarget = target;
    return target;
  }
  const int n = in.holdMultiple;
  if (n >= 2 && lastGameTarget != 0) {
    const double period = in.vblankPeriod;
    // Snaps the in-between picture to an nth of the period: with n = 2, time 0.5 lands 8.33 ms
    // after the game frame at 16.67 ms.
    const std::int64_t aligned =
        lastGameTarget + std::llround(period / n * std::round(n * in.time));
    // An old game target two periods or more away is ignored.
    if (std::llabs(aligned - target) < 2 * period) target = aligned;
  }
  return target;
}

bool SleepsUntil(std::int64_t target, std::int64_t now) {
  const std::int64_t ahead = target - now;
  return target != 0 && ahead > 0 && ahead < 100'000'000;
}

double HfrGridHz(const char* text) { return text != nullptr ? std::strtod(text, nullptr) : 0; }

float FramePeak(float highlightScale, float average) {
  float peak = std::max(1.0f, highlightScale);
  // An average of 0.5 caps the peak at 2.
  if (average > 0) peak = std::max(1.0f, std::min(peak, 1.0f / average));
  return peak;
}

}  // namespace video
