// Release notes and short texts from the answer, made into plain styled lines. The notes are
// Markdown of the kind GitHub renders (headings, lists with task boxes, fences, tables, quotes,
// links, HTML comments and tags, entities); the update dialog shows them as `ui::StyledLine`
// elements, limited in bytes and elements. Everything here is a pure function of its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/styled_line.h"

namespace update {

struct ReleaseNotes {
  std::vector<ui::StyledLine> lines;
  bool cut = false;  // cut at a limit; the last kept line may end in "..."
};

// Appends elements within a byte limit (text bytes, joining blanks included) and a line limit
// (elements, spacers included).
struct NotesBuilder {
  std::vector<ui::StyledLine> lines;
  bool cut = false;
  std::size_t byte_limit = 0;
  std::size_t line_limit = 0;
  std::size_t bytes_used = 0;
  bool gap_pending = false;     // a blank line or break since the last element
  bool paragraph_open = false;  // the next plain text line may continue the last element

  // One element (after a spacer when a gap is pending). A text that cleans to nothing adds
  // nothing; an element that would pass the line limit sets `cut` instead.
  void Add(uint8_t style, std::string_view text);
  // Extends the last element with a blank and the text.
  void Continue(std::string_view text);
};

// Input beyond this is not read.
constexpr std::size_t kMaxNotesInput = 65536;
constexpr std::size_t kMaxPlainLineInput = 4096;
// How far any closing bracket, parenthesis, backtick run or ">" is looked for.
constexpr std::size_t kLookAhead = 2048;
// Links inside links are read to this depth (0 at the top).
constexpr int kMaxLinkDepth = 3;

ReleaseNotes ParseReleaseNotes(std::string_view markdown, std::size_t byte_limit,
                               std::size_t line_limit);
// One plain line of at most `byte_limit` bytes (a release name, a version, a message).
std::string PlainLine(std::string_view text, std::size_t byte_limit);

// HTML comments dropped; CR LF and a lone CR become LF.
std::string NormalizeMarkdown(std::string_view text);
// Inline syntax to plain text: escapes, entities, code spans, emphasis markers, links and
// images, autolinks, HTML tags.
std::string RenderInline(std::string_view text, int depth);
// Well-formed UTF-8 without control characters or direction marks, white space collapsed to
// single blanks, none at either end.
std::string CleanText(std::string_view text);
// At most `budget` bytes (from 3 up), cut at a character's start and ending in "...".
std::string CutText(std::string_view text, std::size_t budget);

// The length of `text`'s first `limit` bytes moved back so as not to end inside a character.
std::size_t CharacterBoundary(std::string_view text, std::size_t limit);
// The position of the bracket closing the "[" or "(" at `open` (nesting counted, a backslash
// skipping the next byte) within the look-ahead; npos when there is none.
std::size_t FindClosingBracket(std::string_view text, std::size_t open);

}  // namespace update
