// Input-script taps (DFMNW_INPUT_SCRIPT) laid over player 1's state.
#pragma once

#include <cstdint>

#include "user/pad_state.h"

namespace input {

// Lays the taps active now over the state and returns the OR of their buttons: buttons are
// OR'd in, each trigger takes the larger value, and a non-zero tap LX or LY replaces the
// state's (later taps win). Marked taps never act. No taps: the state is unchanged, 0.
uint16_t ApplyScriptTaps(PadState& state);

}  // namespace input
