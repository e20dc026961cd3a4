// A bound on how deep the keys and table headers of a settings text reach, checked before the
// TOML parser sees the text: the parser recurses once per level of a dotted key or header, so
// one key tens of thousands of levels deep would overflow the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace settings {

// The parser's own bound on nested inline tables and arrays; keys and headers get the same.
inline constexpr std::size_t kMaxKeyDepth = 256;

struct KeyPlace {
  std::uint32_t line = 0;    // from 1
  std::uint32_t column = 0;  // from 1, in characters
};

// The first key or table header that reaches more than `limit` levels: a header counts its
// parts, a key the parts of its table's header, of the keys whose inline tables hold it, and
// its own. Dots count only where a key or a header stands, never inside a string, a
// multi-line string or a comment. Nothing when every key stays within the bound (or when the
// text stops being TOML before a deeper one: the parser stops there too).
std::optional<KeyPlace> FindTooDeepKey(std::string_view text, std::size_t limit = kMaxKeyDepth);

}  // namespace settings
