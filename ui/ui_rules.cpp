/*
 * Turns plain numbers into layout and input decisions without calling ImGui or keeping state, so
 * the functions can run in any order.
 */
#include "ui/ui_rules.h"

#include <algorithm>
#include <cmath>

namespace ui {

float ScaleForHeight(float layout_height) {
  // The negated test sends NaN to 1 as well as zero and negative heights. A height of 1080 gives
  // 1.5.
  if (!(layout_height > 0)) return 1.0f;
  return std::clamp(layout_height / 720.0f, 0.75f, 4.0f);
}

bool StyleNeedsRebuild(float scale, float built_for) {
  // A step of 0.01 counts, though its float difference may fall a hair short.
  return std::fabs(scale - built_for) >= 0.01f - 1e-6f;
}

std::optional<Rect> SafeWorkArea(const Rect& safe, float display_width, float display_height) {
  if (!(safe.width > 0) || !(safe.height > 0)) return std::nullopt;
  // Each right or bottom edge is clamped no lower than its left or top one, so extents can't go
  // negative. For example, {-10, 20, 200, 100} in a 100 by 50 display gives {0, 20, 100, 30}.
  const float left = std::clamp(safe.x, 0.0f, std::max(display_width, 0.0f));
  const float top = std::clamp(safe.y, 0.0f, std::max(display_height, 0.0f));
  const float right = std::clamp(safe.x + safe.width, left, std::max(display_width, left));
  const float bottom = std::clamp(safe.y + safe.height, top, std::max(display_height, top));
  if (right - left < 1.0f || bottom - top < 1.0f) return std::nullopt;
  return Rect{left, top, right - left, bottom - top};
}

std::array<bool, 12> MergeWheelButtons(uint16_t wheel_mask, uint16_t gamepad_mask) {
  std::array<bool, 12> down{};
  const uint16_t held = wheel_mask | gamepad_mask;
  for (size_t i = 0; i < kWheelKeyBits.size(); ++i) down[i] = (held & kWheelKeyBits[i]) != 0;
  return down;
}

float CenteredTextYFor(float y, float h_bottom, float font_size) {
  // std::round rounds halves away from zero.
  return std::round(y - (h_bottom - 0.30333334f * font_size));
}

}  // namespace ui
