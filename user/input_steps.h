// The steps of input's per-frame update that need no device: the BACK filter, the stick and
// trigger conversions, the keyboard's actions and their merge, the menu mask and the press
// word. Each is a function over plain state and an injected time, so that tables test them;
// input::Update strings them together.
#pragma once

#include <array>
#include <cstdint>

#include "settings/descriptor.h"
#include "user/pad_state.h"

namespace input {

// What the game sees of BACK. A tap reaches it as a 100 ms pulse on release, a hold from
// 250 ms on, and BACK with START (the chord that opens the settings) never.
struct BackFilter {
  enum State : uint8_t { kIdle = 0, kPressed = 1, kHeld = 2, kPulse = 3, kSuppressed = 4 };
  uint8_t state = kIdle;
  int64_t noted_ns = 0;  // the press, or the release of a pulse
};
bool StepBackFilter(BackFilter& filter, bool back, bool start, int64_t now_guest_ns);

// One pass before the console's ranges: buttons in XInput bits, sticks -1..1 with Y up,
// triggers 0..1.
struct RawPad {
  uint16_t buttons = 0;
  float lx = 0, ly = 0, rx = 0, ry = 0;
  float left_trigger = 0, right_trigger = 0;
};

// A stick inside the deadzone is centred; outside, its length is rescaled from the deadzone's
// edge so that full deflection still reaches 1.
void ApplyRadialDeadzone(float& x, float& y, double deadzone);
// -1..1 to the console's range; full deflection is 32767 either way from a device.
int16_t StickToConsole(float value);
// 0..1 to 0..255 past the trigger deadzone.
uint8_t TriggerToConsole(float value, double deadzone);

// The 24 keyboard actions in their order.
struct KeyAction {
  settings::Id first_key;
  settings::Id second_key;
  enum Kind : uint8_t { kButtons, kLeftTrigger, kRightTrigger, kAxisDown, kAxisUp } kind;
  uint16_t bits;  // kButtons
  uint8_t axis;   // 0 LX, 1 LY, 2 RX, 3 RY
};
extern const std::array<KeyAction, 24> kKeyActions;

// What the keyboard holds this pass.
struct KeyboardState {
  uint16_t buttons = 0;
  bool left_trigger = false;
  bool right_trigger = false;
  std::array<int8_t, 4> sums{};  // LX, LY, RX, RY; left and right together give 0
  uint8_t moved = 0;             // bit n: axis n held by a key

  bool operator==(const KeyboardState&) const = default;
};
// `held(setting)` says whether a key setting's binding is down.
template <typename Held>
KeyboardState ReadKeyboard(Held&& held) {
  KeyboardState state;
  for (const KeyAction& action : kKeyActions) {
    if (!held(action.first_key) && !held(action.second_key)) continue;
    switch (action.kind) {
      case KeyAction::kButtons: state.buttons |= action.bits; break;
      case KeyAction::kLeftTrigger: state.left_trigger = true; break;
      case KeyAction::kRightTrigger: state.right_trigger = true; break;
      case KeyAction::kAxisDown:
      case KeyAction::kAxisUp:
        state.sums[action.axis] += action.kind == KeyAction::kAxisUp ? 1 : -1;
        state.moved |= static_cast<uint8_t>(1u << action.axis);
        break;
    }
  }
  return state;
}

// Buttons OR'd; an axis held by a key takes the keyboard's sum, a held trigger key full.
RawPad MergeKeyboard(const RawPad& device, const KeyboardState& keyboard);
PadState ToConsole(const RawPad& pad, double trigger_deadzone);

// Press word bits.
inline constexpr uint64_t kPressLeftTrigger = 1ull << 16;
inline constexpr uint64_t kPressRightTrigger = 1ull << 24;
inline constexpr int kPressAxisShift = 32;
inline constexpr uint64_t kPressWheelDrives = 1ull << 40;
inline constexpr int kPressGamepadShift = 48;
// The keyboard's part, the wheel bit, and the gamepad's filtered buttons unless the wheel
// drives.
uint64_t MakePressWord(const KeyboardState& keyboard, bool wheel_drives,
                       uint16_t gamepad_buttons);

// The menu's hold on the buttons: a button held when a menu closes stays hidden until it is
// released. `was_open` and `open` are the menu flags of the last pass and this one.
struct MenuMask {
  uint16_t mask = 0;
};
void ApplyMenuMask(MenuMask& menu, bool was_open, bool open, PadState& state,
                   uint64_t& presses);

}  // namespace input
