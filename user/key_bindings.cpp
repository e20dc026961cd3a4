/*
 * Tells whether a bound key is down: the keyboard array is asked first, and the key script only
 * when that shows nothing.
 */
#include "user/key_bindings.h"

#include "settings/store.h"
#include "user/input_switches.h"
#include "user/script_time.h"

namespace input {

bool IsKeyScriptHolding(uint16_t scancode, double t) {
  for (const KeyScriptEntry& entry : CurrentSwitches().key_script) {
    if (entry.scancode == scancode && entry.start <= t && t < entry.end) return true;
  }
  return false;
}

bool IsBindingDown(const uint8_t* keyboard, settings::Id setting) {
  return IsBindingDown(keyboard, setting, ScriptSeconds());
}

bool IsBindingDown(const uint8_t* keyboard, settings::Id setting, double t) {
  const double value = settings::GetValue(setting);
  // The negated range also turns away NaN, which fails both comparisons. A fraction that passes is
  // cut off by the cast, so 4.9 tests scancode 4.
  if (!(value >= 1 && value <= 511)) return false;
  const auto scancode = static_cast<uint16_t>(value);
  if (keyboard != nullptr && keyboard[scancode] != 0) return true;
  const Switches& switches = CurrentSwitches();
  return switches.key_script_set && !switches.key_script.empty() &&
         IsKeyScriptHolding(scancode, t);
}

}  // namespace input
