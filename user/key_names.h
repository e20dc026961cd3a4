// The keyboard keys that settings may name, by SDL scancode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace input {

struct KeyName {
  int16_t scancode;  // SDL scancode
  const char* name;  // lower-case name used in settings.toml and the environment
};

inline constexpr std::size_t kKeyNameCount = 123;

// Ascending scancode order. F1 (58) is left out on purpose: it opens the settings menu.
extern const std::array<KeyName, kKeyNameCount> KeyNameTable;

// 0 for "none" (any ASCII case); the scancode of the first entry whose name matches without
// regard to ASCII case; 0xFFFF when nothing matches (also for the empty text). Not trimmed.
uint16_t ScancodeByKeyName(const char* text, std::size_t length);

// The table's name of a scancode, or nullptr when the table doesn't list it.
const char* KeyNameForScancode(uint16_t scancode);

}  // namespace input
