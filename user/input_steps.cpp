/*
 * Turns one pass's raw buttons, sticks, triggers and keys into the console's ranges and a word of
 * presses. The functions keep nothing between calls: the BACK filter and the menu mask live in
 * structs that the caller holds from pass to pass. Update deadzones a gamepad's sticks first, then
 * merges the keyboard, converts to the console's ranges and applies the menu mask last.
 */
#include "user/input_steps.h"

#include <algorithm>
#include <cmath>

namespace input {

bool StepBackFilter(BackFilter& filter, bool back, bool start, int64_t now) {
  constexpr int64_t kHoldNs = 250'000'000;
  constexpr int64_t kPulseNs = 100'000'000;
  switch (filter.state) {
    case BackFilter::kIdle:
      if (!back) return false;
      // START already down makes this a chord from its first pass, so no pulse follows on release.
      filter.state = start ? BackFilter::kSuppressed : BackFilter::kPressed;
      filter.noted_ns = now;
      return false;
    case BackFilter::kPressed:
      if (start) {
        filter.state = BackFilter::kSuppressed;
        return false;
      }
      // Release is tested before the hold time. BACK down at 0 and up at 80 ms gives true from
      // that pass until 180 ms; noted_ns now holds the pulse's start.
      if (!back) {
        filter.state = BackFilter::kPulse;
        filter.noted_ns = now;
        return true;
      }
      if (now - filter.noted_ns < kHoldNs) return false;
      filter.state = BackFilter::kHeld;
      return true;
    case BackFilter::kHeld:
      if (back) return true;
      filter.state = BackFilter::kIdle;
      return false;
    case BackFilter::kPulse:
      if (now - filter.noted_ns < kPulseNs) return true;
      filter.state = BackFilter::kIdle;
      return false;
    default:
      // Both buttons must be up in the same pass before a new press counts.
      if (!back && !start) filter.state = BackFilter::kIdle;
      return false;
  }
}

void ApplyRadialDeadzone(float& x, float& y, double deadzone) {
  const double m = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
  // With a deadzone of 0 this also catches a centred stick, which would divide by zero below.
  if (m <= deadzone) {
    x = 0;
    y = 0;
    return;
  }
  // With a deadzone of 0.2, (0.6, 0) gets the length 0.4 / 0.8 = 0.5. The cap at 1 is for corners,
  // where the raw length can pass 1.
  const double scale = std::min((m - deadzone) / (1 - deadzone), 1.0) / m;
  x = static_cast<float>(x * scale);
  y = static_cast<float>(y * scale);
}

int16_t StickToConsole(float value) {
  double scaled = static_cast<double>(value) * 32767;
  // Negated so that NaN lands here too and becomes 0: converting NaN to an integer is undefined.
  if (!(scaled <= 32767)) scaled = std::isnan(scaled) ? 0 : 32767;
  if (scaled < -32768) scaled = -32768;
  return static_cast<int16_t>(std::clamp(std::trunc(scaled), -32768.0, 32767.0));
}

uint8_t TriggerToConsole(float value, double deadzone) {
  if (!(value > deadzone)) return 0;
  // 0.6 with a deadzone of 0.2 gives w = 0.5, and 127.5 rounds to 128.
  const double w = std::max((value - deadzone) / (1 - deadzone), 0.0);
  if (w > 1) return 255;
  return static_cast<uint8_t>(std::floor(255 * w + 0.5));
}

namespace {
constexpr settings::Id K(int n) { return static_cast<settings::Id>(settings::ids::kFirstKey + n); }
}  // namespace

// Each row takes the next two key settings, so moving a row without its ids rebinds the action.
const std::array<KeyAction, 24> kKeyActions = {{
    {K(0), K(1), KeyAction::kRightTrigger, 0, 0},
    {K(2), K(3), KeyAction::kLeftTrigger, 0, 0},
    {K(4), K(5), KeyAction::kAxisDown, 0, 0},
    {K(6), K(7), KeyAction::kAxisUp, 0, 0},
    {K(8), K(9), KeyAction::kAxisUp, 0, 1},
    {K(10), K(11), KeyAction::kAxisDown, 0, 1},
    {K(12), K(13), KeyAction::kButtons, kButtonA, 0},
    {K(14), K(15), KeyAction::kButtons, kButtonB, 0},
    {K(16), K(17), KeyAction::kButtons, kButtonX, 0},
    {K(18), K(19), KeyAction::kButtons, kButtonY, 0},
    {K(20), K(21), KeyAction::kButtons, kButtonLB, 0},
    {K(22), K(23), KeyAction::kButtons, kButtonRB, 0},
    {K(24), K(25), KeyAction::kButtons, kButtonUp, 0},
    {K(26), K(27), KeyAction::kButtons, kButtonDown, 0},
    {K(28), K(29), KeyAction::kButtons, kButtonLeft, 0},
    {K(30), K(31), KeyAction::kButtons, kButtonRight, 0},
    {K(32), K(33), KeyAction::kButtons, kButtonStart, 0},
    {K(34), K(35), KeyAction::kButtons, kButtonBack, 0},
    {K(36), K(37), KeyAction::kAxisUp, 0, 3},
    {K(38), K(39), KeyAction::kAxisDown, 0, 3},
    {K(40), K(41), KeyAction::kAxisDown, 0, 2},
    {K(42), K(43), KeyAction::kAxisUp, 0, 2},
    {K(44), K(45), KeyAction::kButtons, kButtonLeftStick, 0},
    {K(46), K(47), KeyAction::kButtons, kButtonRightStick, 0},
}};

RawPad MergeKeyboard(const RawPad& device, const KeyboardState& keyboard) {
  RawPad merged = device;
  merged.buttons |= keyboard.buttons;
  float* axes[4] = {&merged.lx, &merged.ly, &merged.rx, &merged.ry};
  for (int a = 0; a < 4; ++a) {
    // The moved bit decides, not the sum: opposite keys sum to 0 and still override the stick.
    if (keyboard.moved & (1u << a)) *axes[a] = keyboard.sums[a];
  }
  if (keyboard.left_trigger) merged.left_trigger = 1;
  if (keyboard.right_trigger) merged.right_trigger = 1;
  return merged;
}

// Only the triggers get a deadzone here; a stick's must be applied before the keyboard is merged.
PadState ToConsole(const RawPad& pad, double trigger_deadzone) {
  PadState state;
  state.buttons = pad.buttons;
  state.left_trigger = TriggerToConsole(pad.left_trigger, trigger_deadzone);
  state.right_trigger = TriggerToConsole(pad.right_trigger, trigger_deadzone);
  state.lx = StickToConsole(pad.lx);
  state.ly = StickToConsole(pad.ly);
  state.rx = StickToConsole(pad.rx);
  state.ry = StickToConsole(pad.ry);
  return state;
}

// Keyboard buttons 0x1000, axis 0 moved and gamepad buttons 0x2000 give 0x2000000100001000.
uint64_t MakePressWord(const KeyboardState& keyboard, bool wheel_drives,
                       uint16_t gamepad_buttons) {
  uint64_t word = keyboard.buttons;
  if (keyboard.left_trigger) word |= kPressLeftTrigger;
  if (keyboard.right_trigger) word |= kPressRightTrigger;
  word |= static_cast<uint64_t>(keyboard.moved & 0xF) << kPressAxisShift;
  if (wheel_drives) {
    word |= kPressWheelDrives;
  } else {
    word |= static_cast<uint64_t>(gamepad_buttons) << kPressGamepadShift;
  }
  return word;
}

void ApplyMenuMask(MenuMask& menu, bool was_open, bool open, PadState& state,
                   uint64_t& presses) {
  if (was_open && !open) menu.mask = state.buttons;
  // A released button leaves the mask for good. If 0x3000 is held at closing and 0x1000 is let go,
  // the mask becomes 0x2000, and the next press of 0x1000 gets through.
  menu.mask &= state.buttons;
  // The mask is now a subset of the buttons, so XOR can only clear bits.
  state.buttons ^= menu.mask;
  if (open) {
    state = PadState{};
    presses = 0;
  }
}

}  // namespace input
