// The What's new panel, shown once after an update with the built-in release notes
// (ui/markdown_lines.h). A screen of the ordinary frame loop; it sends the game no
// notification.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/markdown_lines.h"
#include "ui/styled_line.h"

namespace ui {

// Held by the screen function through a shared pointer.
struct Note {
  std::string title;  // "Updated to v" and the version
  std::vector<StyledLine> lines;
  bool focus_pending = true;
  // The "entry" region's content height in the last frame, for the region's height: 1.86's
  // child regions don't size themselves to their content.
  float content_height = 0;
};

// Shows the notes for this build's version (without the leading "v"); nothing when they are
// empty.
void ShowWhatsNew(std::string_view version);

}  // namespace ui
