/*
 * Picks the current switches' taps that are active at this script time and folds them into the pad
 * state in list order.
 */
#include "user/script_taps.h"

#include <algorithm>
#include <span>

#include "user/input_switches.h"
#include "user/script_time.h"

namespace input {
namespace {

uint16_t ApplyTaps(std::span<const ScriptTap> taps, double t, PadState& state) {
  uint16_t pressed = 0;
  for (const ScriptTap& tap : taps) {
    // The window is half-open: a tap at 1.0 lasting 0.5 acts at 1.0 and is over at 1.5.
    if (tap.skip != 0 || !(tap.start <= t && t < tap.start + tap.duration)) continue;
    pressed |= tap.buttons;
    state.buttons |= tap.buttons;
    state.left_trigger = std::max(state.left_trigger, tap.left_trigger);
    state.right_trigger = std::max(state.right_trigger, tap.right_trigger);
    if (tap.lx != 0) state.lx = tap.lx;
    if (tap.ly != 0) state.ly = tap.ly;
  }
  return pressed;
}

}  // namespace

uint16_t ApplyScriptTaps(PadState& state) {
  const std::vector<ScriptTap>& taps = CurrentSwitches().taps;
  if (taps.empty()) return 0;
  return ApplyTaps(taps, ScriptSeconds(), state);
}

}  // namespace input
