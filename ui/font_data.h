// The UI's typeface, Roboto Medium, embedded in the program (font_data.cpp). ImGui's atlas
// reads it in place and never frees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ui {

std::span<const uint8_t> RobotoMedium();

}  // namespace ui
