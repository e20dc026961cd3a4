// One displayed line or paragraph of Markdown-derived text: the What's new panel and the update
// dialog's release notes share this shape.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

struct StyledLine {
  // 0 paragraph, 1 bullet item, 2 heading, 3 spacer (an empty gap).
  uint8_t style = 0;
  // The text without Markdown markers, UTF-8; empty for a spacer. A paragraph that spans
  // several source lines is one element whose text joins them with single spaces.
  std::string text;

  bool operator==(const StyledLine&) const = default;
};

}  // namespace ui
