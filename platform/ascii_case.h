#pragma once
// Letter case of ASCII only: names the console and the game compare fold 'A'-'Z' and leave
// every other byte (UTF-8 included) as it is.

#include <cstddef>
#include <string_view>

namespace platform {

constexpr char FoldAsciiCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Same length, and equal bytes after folding on both sides.
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
  }
  return true;
}

}  // namespace platform
