// The UI's rules as pure functions over plain values: the UI scale, the safe area's work
// rectangle, the wheel's buttons merged with the gamepad's, and the text centring's rounding.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ui {

// Layout height over 720 (1 for a height that isn't positive), clamped to 0.75..4.
float ScaleForHeight(float layout_height);
// The live style is rebuilt only when the scale moved by 0.01 or more from the one it was
// built for.
bool StyleNeedsRebuild(float scale, float built_for);

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};
// The work area inside the display for a safe-area rectangle: edges clamped into the display;
// nothing (ImGui's own work area stays) when the rectangle isn't positive or either clamped
// extent is under 1 point.
std::optional<Rect> SafeWorkArea(const Rect& safe, float display_width, float display_height);

// The twelve gamepad keys a wheel can press, in the controller bits' table order.
inline constexpr std::array<uint16_t, 12> kWheelKeyBits = {
    0x0001, 0x0002, 0x0004, 0x0008,  // D-pad up, down, left, right
    0x1000, 0x2000, 0x4000, 0x8000,  // A, B, X, Y
    0x0100, 0x0200,                  // LB, RB
    0x0010, 0x0020,                  // Start, Back
};
// Down states of those keys: a key is down while either the wheel or the gamepad holds it.
// Both masks are console controller bits.
std::array<bool, 12> MergeWheelButtons(uint16_t wheel_mask, uint16_t gamepad_mask);

// y − (bottom of "H" − 0.30333334 × font size), rounded with halves away from zero.
float CenteredTextYFor(float y, float h_bottom, float font_size);

}  // namespace ui
