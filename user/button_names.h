// The console button names that scripts and the live input file use ("A", "START", "LB", ...).
#pragma once

#include <cstdint>
#include <string_view>

namespace input {

// The XInput bit of a button name, compared exactly (upper case, equal length); 0 for any
// other text.
uint16_t ButtonBitsByName(std::string_view name);
// The name of exactly these bits (one button's); empty for any other bits.
std::string_view ButtonNameForBits(uint16_t bits);

}  // namespace input
