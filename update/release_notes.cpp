// The block half of the release notes: lines to headings, items, table rows, code lines and
// paragraphs, within the builder's limits.
#include "update/release_notes.h"

#include <algorithm>

#include "update/ascii.h"

namespace update {
namespace {

using ascii::IsBlank;
using ascii::IsDigit;
using ascii::Trim;
using ascii::TrimLeft;

// The values stored as a line's style. ReadLine also reads them back to see whether the last
// element is a paragraph that an underline can turn into a heading.
constexpr uint8_t kParagraph = 0;
constexpr uint8_t kBullet = 1;
constexpr uint8_t kHeading = 2;
constexpr uint8_t kSpacer = 3;

std::size_t IndentColumns(std::string_view line) {
  std::size_t columns = 0;
  for (char c : line) {
    if (c == ' ') {
      columns += 1;
    } else if (c == '\t') {
      columns += 4;
    } else {
      break;
    }
  }
  return columns;
}

std::size_t RunOf(std::string_view s, char c) {
  std::size_t n = 0;
  while (n < s.size() && s[n] == c) ++n;
  return n;
}

// How many copies of `c` a line of only `c` and blanks has; 0 when other bytes are in it.
std::size_t RuleCount(std::string_view line, char c) {
  std::size_t count = 0;
  for (char b : line) {
    if (b == c) {
      ++count;
    } else if (!IsBlank(b)) {
      return 0;
    }
  }
  return count;
}

// "|---|:-:|" matches. Both a pipe and a dash are required, so a plain rule such as "---" doesn't.
bool IsTableDelimiterRow(std::string_view line) {
  return line.find_first_not_of("|-: \t") == std::string_view::npos &&
         line.find('|') != std::string_view::npos && line.find('-') != std::string_view::npos;
}

// "[label]: destination", its closing bracket at index 2 or later.
bool IsLinkReferenceDefinition(std::string_view line) {
  // The caller has checked that line[0] is "[". In "[a]: page" the bracket closes at 2; "[]:"
  // closes at 1 and is refused.
  const std::size_t close = FindClosingBracket(line, 0);
  return close != std::string_view::npos && close >= 2 && close + 1 < line.size() &&
         line[close + 1] == ':';
}

// The cells of a table row after its first "|", rendered and cleaned, the empty ones left out.
std::string TableRow(std::string_view rest) {
  std::string joined;
  std::string cell;
  const auto flush = [&] {
    std::string text = CleanText(RenderInline(Trim(cell), 0));
    if (!text.empty()) {
      if (!joined.empty()) joined += " | ";
      joined += text;
    }
    cell.clear();
  };
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\' && i + 1 < rest.size()) {
      // An escaped pipe stays in the cell with its backslash, which RenderInline removes later; it
      // doesn't split the row.
      cell.append(rest.substr(i, 2));
      ++i;
    } else if (rest[i] == '|') {
      flush();
    } else {
      cell.push_back(rest[i]);
    }
  }
  // The last cell needs no closing pipe; if there was one, this cell is empty and is left out.
  flush();
  return joined;
}

// The fence being read, kept between calls of ReadLine. It closes only on a line of the same mark
// at least `run` long, so "~~~" doesn't close "~~~~".
struct Fence {
  bool open = false;
  char mark = 0;
  std::size_t run = 0;
};

// Tries the block forms in a fixed order and hands at most one element to `notes`. The order
// matters: fences come before everything else, and rules before bullets, so that "- - -" is a
// break and not an item.
void ReadLine(std::string_view raw, Fence* fence, NotesBuilder* notes) {
  std::string_view line = Trim(raw);
  if (fence->open) {
    if (!line.empty() && line[0] == fence->mark && RunOf(line, fence->mark) == line.size() &&
        line.size() >= fence->run) {
      fence->open = false;
      notes->paragraph_open = false;
    } else {
      notes->Add(kParagraph, raw);  // code: no inline syntax
    }
    return;
  }
  const auto blank_line = [&] {
    notes->gap_pending = true;
    notes->paragraph_open = false;
  };
  if (line.empty()) return blank_line();
  // The indent is measured on `raw` because `line` is already trimmed.
  if (IndentColumns(raw) < 4 && (line.starts_with("```") || line.starts_with("~~~"))) {
    *fence = {true, line[0], RunOf(line, line[0])};
    notes->paragraph_open = false;
    return;
  }
  // Quotes flatten into their text.
  while (!line.empty() && line[0] == '>') line = TrimLeft(line.substr(1));
  if (line.empty()) return blank_line();

  const char first = line[0];
  if (first == '#') {
    const std::size_t run = RunOf(line, '#');
    // A run longer than 6 or with no blank after it, as in "#123", falls through and is read as
    // ordinary text.
    if (run <= 6 && (run == line.size() || IsBlank(line[run]))) {
      std::string_view text = TrimLeft(line.substr(run));
      while (!text.empty() && text.back() == '#') text.remove_suffix(1);
      text = Trim(text);
      notes->Add(kHeading, RenderInline(text, 0));
      notes->paragraph_open = false;
      return;
    }
  } else if (first == '*' || first == '-' || first == '_' || first == '=') {
    const std::size_t k = RuleCount(line, first);
    const bool underline = (first == '=' && k >= 1) || (first == '-' && k >= 3);
    // An underline under an open paragraph makes it a heading: "Changes" followed by "-----". If
    // the last element is an item, the line only leaves a gap.
    if (underline && notes->paragraph_open) {
      if (!notes->gap_pending && !notes->lines.empty() && notes->lines.back().style == kParagraph) {
        notes->lines.back().style = kHeading;
      } else {
        notes->gap_pending = true;
      }
      notes->paragraph_open = false;
      return;
    }
    if (underline || ((first == '*' || first == '_') && k >= 3)) return blank_line();
  } else if (first == '[' && IsLinkReferenceDefinition(line)) {
    return;
  }

  // Must stay ahead of the "|" branch, which would show this row as cells of dashes.
  if (IsTableDelimiterRow(line)) return;
  if ((first == '-' || first == '*' || first == '+') && line.size() > 1 && IsBlank(line[1])) {
    std::string_view text = TrimLeft(line.substr(2));
    // The task box is removed before rendering, which would keep it as text: "- [x] Done" gives
    // "Done".
    if (text.starts_with("[ ] ") || text.starts_with("[x] ") || text.starts_with("[X] ")) {
      text.remove_prefix(4);
    }
    notes->Add(kBullet, RenderInline(text, 0));
    notes->paragraph_open = true;
    return;
  }
  // Counting stops at 10, enough to refuse numbers of more than nine digits. The number stays in
  // the text and ")" becomes ".": "3) Fix" gives "3. Fix".
  const std::size_t digits = std::min<std::size_t>(
      std::find_if_not(line.begin(), line.end(), [](char c) { return IsDigit(c); }) - line.begin(),
      10);
  if (digits >= 1 && digits <= 9 && line.size() > digits + 1 &&
      (line[digits] == '.' || line[digits] == ')') && IsBlank(line[digits + 1])) {
    std::string text(line.substr(0, digits));
    text += ". ";
    text += RenderInline(TrimLeft(line.substr(digits + 2)), 0);
    notes->Add(kParagraph, text);
    notes->paragraph_open = true;
    return;
  }
  if (first == '|') {
    notes->Add(kParagraph, TableRow(line.substr(1)));
    notes->paragraph_open = false;
    return;
  }
  const std::string text = RenderInline(line, 0);
  // A line such as "<p>" cleans to nothing and must leave the state alone. Otherwise Add would
  // ignore it, yet the paragraph would count as open and the next line would be joined to an older
  // element, such as a heading.
  if (CleanText(text).empty()) return;
  if (!notes->paragraph_open || notes->gap_pending || notes->lines.empty()) {
    notes->Add(kParagraph, text);
    notes->paragraph_open = true;
  } else {
    notes->Continue(text);
  }
}

}  // namespace

void NotesBuilder::Add(uint8_t style, std::string_view raw) {
  if (cut) return;
  std::string text = CleanText(raw);
  if (text.empty()) return;
  // The gap is used up only by a text that is really added, so several blank lines give one spacer
  // and those at the start or end give none.
  if (gap_pending) {
    gap_pending = false;
    const std::size_t spacer = lines.empty() ? 0 : 1;
    // The spacer and its element go in together or not at all: with 9 elements and a limit of 10,
    // an element after a gap sets `cut`, while one without a gap still fits.
    if (lines.size() + spacer + 1 > line_limit) {
      cut = true;
      return;
    }
    if (spacer != 0) lines.push_back({kSpacer, {}});
  } else if (lines.size() + 1 > line_limit) {
    cut = true;
    return;
  }
  if (bytes_used + text.size() > byte_limit) {
    // The shortened text is still added below; `cut` only stops later calls. With 90 of 100 bytes
    // used, a text of 30 is cut to at most 10. The comparison keeps the unsigned subtraction from
    // wrapping.
    text = CutText(text, bytes_used < byte_limit ? byte_limit - bytes_used : 0);
    cut = true;
  }
  bytes_used += text.size();
  lines.push_back({style, std::move(text)});
}

void NotesBuilder::Continue(std::string_view raw) {
  if (cut || lines.empty()) return;
  std::string text = CleanText(raw);
  if (text.empty()) return;
  // The extra byte is the joining blank. No line limit is checked, as no element is added.
  if (bytes_used + text.size() + 1 > byte_limit) {
    text = CutText(text, bytes_used + 1 < byte_limit ? byte_limit - bytes_used - 1 : 0);
    cut = true;
  }
  bytes_used += text.size() + 1;
  lines.back().text += ' ';
  lines.back().text += text;
}

ReleaseNotes ParseReleaseNotes(std::string_view markdown, std::size_t byte_limit,
                               std::size_t line_limit) {
  const std::string text =
      NormalizeMarkdown(markdown.substr(0, CharacterBoundary(markdown, kMaxNotesInput)));
  NotesBuilder notes;
  notes.byte_limit = byte_limit;
  notes.line_limit = line_limit;
  Fence fence;
  // A view into `text`, which must live until the loop ends.
  const std::string_view all = text;
  for (std::size_t start = 0; !notes.cut;) {
    const std::size_t end = all.find('\n', start);
    ReadLine(
        all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start),
        &fence, &notes);
    // The last line needs no line feed. If the text ends with one, a final empty line is read,
    // which adds no element.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {std::move(notes.lines), notes.cut};
}

}  // namespace update
