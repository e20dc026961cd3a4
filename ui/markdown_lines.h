// The small Markdown subset of release notes turned into styled lines: headings ("#"s),
// bullet items ("- " or "* "), paragraphs joined across lines, one spacer for a run of blank
// lines; "`" and "**" dropped. Links, underscores, escapes and HTML are left as text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/styled_line.h"

namespace ui {

std::vector<StyledLine> ParseMarkdownLines(std::string_view markdown);

// The What's new notes (Markdown) built into the program.
std::string WhatsNewText();

}  // namespace ui
