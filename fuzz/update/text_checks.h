// Invariants of the texts the update check hands to the player, shared by its fuzz targets.
// A broken invariant traps, so libFuzzer reports the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/styled_line.h"

namespace update_fuzz {

inline void Require(bool holds) {
  if (!holds) __builtin_trap();
}

// Well-formed UTF-8 without C0 or C1 controls, DEL or direction marks.
inline bool IsCleanText(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    std::size_t n;
    uint32_t cp;
    if (c < 0x80) {
      n = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((b(k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b(k) & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200E || cp == 0x200F ||
        (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
      return false;
    }
    i += n;
  }
  return true;
}

// Clean, no blank at either end, within `limit` bytes.
inline bool IsPlainLine(std::string_view s, std::size_t limit) {
  return s.size() <= limit && IsCleanText(s) &&
         (s.empty() || (s.front() != ' ' && s.back() != ' '));
}

// At most `line_limit` elements and `byte_limit` bytes of text in all (joining blanks
// included), beyond the one " ..." or "..." a cut with under 3 bytes of budget may leave;
// every text clean, no empty element but spacers, spacers only between elements.
inline void CheckNotes(const std::vector<ui::StyledLine>& lines, bool cut, std::size_t byte_limit,
                       std::size_t line_limit) {
  Require(lines.size() <= line_limit);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ui::StyledLine& line = lines[i];
    Require(line.style <= 3);
    if (line.style == 3) {
      Require(line.text.empty());
      Require(i > 0 && i + 1 < lines.size() && lines[i - 1].style != 3);
    } else {
      Require(!line.text.empty());
      Require(IsPlainLine(line.text, line.text.size()));
    }
    bytes += line.text.size();
  }
  if (bytes > byte_limit) {
    Require(cut && bytes <= byte_limit + 4 && std::string_view(lines.back().text).ends_with("..."));
  }
}

}  // namespace update_fuzz
