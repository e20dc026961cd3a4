/*
 * Reads release notes line by line into a flat list of styled lines, and holds the notes
 * themselves. Each source line becomes a new entry or is joined to the previous one, and inline
 * markers are removed as its text is added. The parser keeps no state between calls.
 */
#include "ui/markdown_lines.h"

namespace ui {
namespace {

// These values are stored in StyledLine::style.
enum : uint8_t { kParagraph = 0, kBullet = 1, kHeading = 2, kSpacer = 3 };

// Markers are dropped without looking for a partner, so an unclosed "**" vanishes too. A single
// "*" is kept: "a * b" is unchanged and "***x" becomes "*x".
std::string WithoutInlineMarkers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`') continue;
    if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '*') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Strips spaces only, not tabs. A line of nothing but spaces comes back empty and so counts as
// blank.
std::string_view SkipSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

}  // namespace

std::vector<StyledLine> ParseMarkdownLines(std::string_view markdown) {
  std::vector<StyledLine> lines;
  // A blank line is only remembered, and the spacer is written when more text follows. Runs of
  // blanks thus give one spacer, and blanks at the start or end give none.
  bool blank_pending = false;
  auto append = [&](uint8_t style, std::string_view text) {
    if (blank_pending) lines.push_back(StyledLine{kSpacer, {}});
    blank_pending = false;
    lines.push_back(StyledLine{style, WithoutInlineMarkers(text)});
  };
  while (!markdown.empty()) {
    const size_t end = markdown.find('\n');
    // Without a final newline `end` is npos, and substr then takes all that is left.
    std::string_view line = markdown.substr(0, end);
    markdown = end == std::string_view::npos ? std::string_view() : markdown.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view rest = SkipSpaces(line);
    if (rest.empty()) {
      if (!lines.empty()) blank_pending = true;
      continue;
    }
    // The space is required, so a paragraph that opens with "**Bold**" isn't taken for a bullet.
    if (rest.size() >= 2 && (rest[0] == '-' || rest[0] == '*') && rest[1] == ' ') {
      append(kBullet, rest.substr(2));
    } else if (rest[0] == '#') {
      const size_t text = rest.find_first_not_of('#');
      // The number of "#"s isn't kept, and no space is needed after them. A line of only "#"s
      // gives an empty heading.
      append(kHeading, text == std::string_view::npos ? std::string_view() : SkipSpaces(rest.substr(text)));
    } else if (blank_pending || lines.empty() || lines.back().style == kHeading || lines.back().style == kSpacer) {
      append(kParagraph, rest);
    } else {
      // Continues the entry above, bullet or paragraph: "- one" followed by "  two" becomes the
      // bullet "one two". As markers go line by line, a bold span may cross the break.
      lines.back().text += ' ';
      lines.back().text += WithoutInlineMarkers(rest);
    }
  }
  return lines;
}

std::string WhatsNewText() {
  // A raw string, so quotes and brackets need no escapes. Wrapped lines are rejoined by the
  // parser, but one that starts with "- ", "* " or "#" after its indent would become an entry of
  // its own.
  return R"notes(### What's new

- **Controller remapping**: Settings > Controls > Controller now has a row for
  each driving action, named as the game's own controls screen names them.
  Pick a row and press the button or pull the trigger you want for it; Start
  or Esc cancels the change and keeps the old button in place, and Reset puts
  every action back on the controller's default layout. The new layout is
  saved at once and also works in a race: open the settings with F1 or Back +
  Start, change a button and carry on driving where you left off. Each row
  shows the button it has now, so one glance tells you what a layout does.

### Fixes

- **Start-up**: the game no longer stops at a black screen when the data
  folder sits on a slow or network drive, or when another program holds a
  file in it open for a moment. The start-up now waits for the folder and
  tells you in a panel when another copy of the game already runs with it,
  instead of closing without a single word.
- **Graphics drivers**: pictures no longer tear or freeze for a second or two on
  some drivers when the window changes size or moves between screens, and a
  driver that can't give the game its preferred picture format now gets one
  it supports instead of ending the game with an error. If the driver still
  fails, the game says so in the log and in a toast, with the driver's own
  name and its version.
)notes";
}

}  // namespace ui
