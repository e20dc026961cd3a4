// Whether a key binding of the keys settings is held: by the keyboard or by the key script.
#pragma once

#include <cstdint>

#include "settings/descriptor.h"

namespace input {

// Whether the key script holds a scancode at script time t (start <= t < end).
bool IsKeyScriptHolding(uint16_t scancode, double t);

// `keyboard` is SDL's keyboard state array (SDL_GetKeyboardState, indexed by scancode, 512
// entries). A binding outside scancodes 1-511 is never held.
bool IsBindingDown(const uint8_t* keyboard, settings::Id setting);
// The same at script time t, for a caller that asks for many bindings in one pass.
bool IsBindingDown(const uint8_t* keyboard, settings::Id setting, double t);

}  // namespace input
