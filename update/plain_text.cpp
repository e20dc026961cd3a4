// The inline half of the release notes: comments and line ends, inline Markdown, character
// cleaning and cutting, and the one plain line built from them.
#include <array>

#include "update/ascii.h"
#include "update/json.h"
#include "update/release_notes.h"

namespace update {
namespace {

using ascii::HexValue;
using ascii::IsAlnum;
using ascii::IsBlank;
using ascii::IsDigit;
using ascii::IsLetter;
using ascii::Trim;

// A byte from 0x80 up is part of a non-ASCII character and counts as a word byte, so an underscore
// after "é" is judged like one after "e".
bool IsWordByte(unsigned char c) { return IsAlnum(c) || c >= 0x80; }
// The bytes a backslash can escape in RenderInline. Before any other byte, as in "C:\temp", the
// backslash stays as text.
bool IsAsciiPunctuation(unsigned char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

struct Entity {
  std::string_view name;
  std::string_view text;
};
constexpr std::array<Entity, 10> kEntities = {{
    {"amp", "&"},
    {"lt", "<"},
    {"gt", ">"},
    {"quot", "\""},
    {"apos", "'"},
    {"nbsp", " "},
    {"mdash", "\u2014"},
    {"ndash", "\u2013"},
    {"hellip", "..."},
    {"copy", "\u00A9"},
}};
// The longest numeric form accepted, such as "#x10FFFF;", takes 9 bytes and the longest name in
// the table 7, so the reach covers both.
constexpr std::size_t kEntityReach = 11;  // the ";" is looked for this many bytes on

// "#" and 1 to 6 decimal digits, or "#x"/"#X" and 1 to 6 hexadecimal ones.
bool NumericEntity(std::string_view name, std::string* out) {
  if (name.size() < 2 || name[0] != '#') return false;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  // With six digits at most, cp stays below 2^24 and can't overflow before its range is checked
  // below.
  if (digits.empty() || digits.size() > 6) return false;
  uint32_t cp = 0;
  for (unsigned char c : digits) {
    const int v = hex ? HexValue(c) : (IsDigit(c) ? c - '0' : -1);
    if (v < 0) return false;
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
  }
  // Zero, surrogates and values past the last code point are refused before anything is appended,
  // so "&#xD800;" stays in the text as it was typed.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  json::AppendUtf8(out, cp);
  return true;
}

// The entity at t[i] == '&', appended to `out`; the bytes it took, 0 when it isn't one.
std::size_t ReadEntity(std::string_view t, std::size_t i, std::string* out) {
  const std::size_t semicolon = t.substr(i + 1, kEntityReach).find(';');
  if (semicolon == std::string_view::npos) return 0;
  const std::string_view name = t.substr(i + 1, semicolon);
  for (const Entity& entity : kEntities) {
    if (entity.name == name) {
      out->append(entity.text);
      // `semicolon` counts from i + 1, so the "&" and the ";" add 2: for "&amp;" it is 3 and 5
      // bytes are taken.
      return semicolon + 2;
    }
  }
  return NumericEntity(name, out) ? semicolon + 2 : 0;
}

std::size_t RunLength(std::string_view t, std::size_t i, char c, std::size_t most) {
  std::size_t n = 0;
  while (i + n < t.size() && t[i + n] == c && n < most) ++n;
  return n;
}

// The code span opened by the run of `n` backticks at i, appended to `out`; the bytes it took,
// 0 when no run of exactly n closes it in reach.
std::size_t ReadCodeSpan(std::string_view t, std::size_t i, std::size_t n, std::string* out) {
  const std::size_t reach = std::min(t.size(), i + kLookAhead);
  std::size_t j = i + n;
  while (j < reach) {
    const std::size_t tick = t.find('`', j);
    if (tick == std::string_view::npos || tick >= reach) return 0;
    // Counting up to n + 1 is enough to tell a run of exactly n from a longer one.
    const std::size_t run = RunLength(t, tick, '`', n + 1);
    if (run == n) {
      std::string_view content = t.substr(i + n, tick - i - n);
      // One blank on each side is padding that lets a span begin or end with a backtick: "`` `a`
      // ``" gives "`a`". A span of blanks alone keeps them.
      if (content.size() > 1 && content.front() == ' ' && content.back() == ' ' &&
          content.find_first_not_of(" \t") != std::string_view::npos) {
        content = content.substr(1, content.size() - 2);
      }
      out->append(content);
      return tick + n - i;
    }
    // The whole run is passed, so the tail of a longer one can't close the span: in "`a``b`" the
    // pair in the middle is skipped and the content is "a``b".
    j = tick + RunLength(t, tick, '`', t.size());
  }
  return 0;
}

// Whether the run of `c` at i is an emphasis marker (dropped) rather than text.
bool IsEmphasisMarker(std::string_view t, std::size_t i, std::size_t n, char c) {
  if (c == '~' && n != 2) return false;
  const unsigned char before = i > 0 ? t[i - 1] : ' ';
  const unsigned char after = i + n < t.size() ? t[i + n] : ' ';
  // A run between blanks is text, as in "2 * 3". The start and end of `t` count as blanks too.
  if (IsBlank(before) && IsBlank(after)) return false;
  // After a non-word byte the run can open emphasis; after a word byte it is a marker only if no
  // word goes on behind it. So both runs of "**bold**" are dropped, while the underscore in
  // "snake_case" stays.
  return !IsWordByte(before) || (after < 0x80 && !IsAlnum(after));
}

// An autolink kept without its brackets, or a tag dropped ("br" a blank), at t[i] == '<'.
std::size_t ReadAngle(std::string_view t, std::size_t i, std::string* out) {
  // `close` counts from i + 1, so the whole tag takes close + 2 bytes: 5 for "<br/>", where it is
  // 3. An empty "<>" is left as text.
  const std::size_t close = t.substr(i + 1, kLookAhead).find('>');
  if (close == std::string_view::npos || close == 0) return 0;
  const std::string_view inner = t.substr(i + 1, close);
  if ((inner.starts_with("https://") || inner.starts_with("http://")) &&
      inner.find_first_of(" \t") == std::string_view::npos) {
    out->append(inner);
    return close + 2;
  }
  std::size_t k = inner[0] == '/' ? 1 : 0;
  if (k >= inner.size() || !IsLetter(inner[k])) return 0;
  std::size_t m = k + 1;
  while (m < inner.size() && (IsAlnum(inner[m]) || inner[m] == '-')) ++m;
  // A tag name must end at a blank, a "/" or the ">", so "<me@host>" is no tag and keeps its
  // brackets.
  if (m < inner.size() && !IsBlank(inner[m]) && inner[m] != '/') return 0;
  const std::string_view name = inner.substr(k, m - k);
  if (name.size() == 2 && (name[0] | 0x20) == 'b' && (name[1] | 0x20) == 'r') out->push_back(' ');
  return close + 2;
}

}  // namespace

std::size_t CharacterBoundary(std::string_view text, std::size_t limit) {
  // This return also guarantees that text[n] below is in range.
  if (limit >= text.size()) return text.size();
  // text[n] is the first byte left out. While it is a continuation byte, the cut lies inside a
  // character and moves back: for "a" and a three-byte dash, a limit of 3 gives 1.
  std::size_t n = limit;
  // A character is at most four bytes: more continuation bytes than that are no character.
  for (int step = 0; step < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80;
       ++step) {
    --n;
  }
  return n;
}

// `open` must be a valid index. In "[a[b]c]" from 0, the inner pair raises and lowers `nesting`,
// and 6 is returned.
std::size_t FindClosingBracket(std::string_view t, std::size_t open) {
  const char opener = t[open];
  const char closer = opener == '(' ? ')' : ']';
  const std::size_t reach = std::min(t.size(), open + kLookAhead);
  int nesting = 0;
  for (std::size_t j = open + 1; j < reach; ++j) {
    if (t[j] == '\\') {
      ++j;
    } else if (t[j] == opener) {
      ++nesting;
    } else if (t[j] == closer) {
      if (nesting == 0) return j;
      --nesting;
    }
  }
  return std::string_view::npos;
}

std::string NormalizeMarkdown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // This runs before the text is split into lines, so a comment may span several of them. One
    // that is never closed drops the rest of the text.
    if (text.compare(i, 4, "<!--") == 0) {
      const std::size_t end = text.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
    } else if (text[i] == '\r') {
      out.push_back('\n');
      i += i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// Reads left to right, each branch moving `i` past what it took. A construct that doesn't parse is
// copied as text, so nothing is lost and the loop always advances. Only link text is rendered
// recursively.
std::string RenderInline(std::string_view t, int depth) {
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '\\') {
      if (i + 1 < t.size() && IsAsciiPunctuation(t[i + 1])) {
        out.push_back(t[i + 1]);
        i += 2;
      } else {
        out.push_back(c);
        ++i;
      }
    } else if (c == '&') {
      const std::size_t taken = ReadEntity(t, i, &out);
      if (taken == 0) out.push_back(c);
      i += taken == 0 ? 1 : taken;
    } else if (c == '`') {
      const std::size_t n = RunLength(t, i, '`', t.size());
      const std::size_t taken = ReadCodeSpan(t, i, n, &out);
      // The run is copied whole, so a shorter part of it isn't tried as an opener.
      if (taken == 0) out.append(n, '`');
      i += taken == 0 ? n : taken;
    } else if (c == '*' || c == '_' || c == '~') {
      const std::size_t n = RunLength(t, i, c, t.size());
      if (!IsEmphasisMarker(t, i, n, c)) out.append(n, c);
      i += n;
    } else if (c == '[' || (c == '!' && i + 1 < t.size() && t[i + 1] == '[')) {
      const std::size_t open = c == '[' ? i : i + 1;
      std::size_t text_close = std::string_view::npos, target_close = std::string_view::npos;
      // Past the depth limit brackets are plain text, which bounds the recursion for deeply nested
      // input.
      if (depth <= kMaxLinkDepth) {
        text_close = FindClosingBracket(t, open);
        if (text_close != std::string_view::npos && text_close + 1 < t.size() &&
            (t[text_close + 1] == '(' || t[text_close + 1] == '[')) {
          target_close = FindClosingBracket(t, text_close + 1);
        }
      }
      // Only the "[" or "![" is copied and reading goes on behind it, so the inside of "[see
      // *this*]" still loses its emphasis markers.
      if (target_close == std::string_view::npos) {
        out.append(t.substr(i, open + 1 - i));
        i = open + 1;
      } else {
        // The link's text replaces it and the target is dropped: "[docs](page)" gives "docs".
        out += RenderInline(t.substr(open + 1, text_close - open - 1), depth + 1);
        i = target_close + 1;
      }
    } else if (c == '<') {
      const std::size_t taken = ReadAngle(t, i, &out);
      if (taken == 0) out.push_back(c);
      i += taken == 0 ? 1 : taken;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::string CleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    uint32_t cp;
    const std::size_t length = json::DecodeUtf8(text, i, &cp);
    if (length == 0) {  // not a character: the byte is dropped
      ++i;
      continue;
    }
    const bool white = (cp >= 0x09 && cp <= 0x0D) || cp == ' ' || cp == 0xA0;
    const bool dropped = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200E || cp == 0x200F ||
                         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
    // White space is tested before `dropped`, since tabs and line feeds are also below 0x20 and
    // would otherwise join the words around them. Skipping a blank at the start or after another
    // gives "a b" for " a \t b".
    if (white) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else if (!dropped) {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string CutText(std::string_view text, std::size_t budget) {
  if (text.size() <= budget) return std::string(text);
  // Three bytes are kept for the "..."; a budget below 4 leaves no room for text and must not
  // reach the subtraction.
  std::size_t cut = budget < 4 ? 0 : CharacterBoundary(text, budget - 3);
  if (cut > 0) {
    const std::size_t space = text.substr(0, cut).rfind(' ');
    // The cut moves back to a blank only if that keeps more than two thirds: with a budget of 20
    // the cut is 17, so a blank at 12 is used and one at 11 isn't.
    if (space != std::string_view::npos && 3 * space > 2 * cut) cut = space;
  }
  std::string out(Trim(text.substr(0, cut)));
  out += "...";
  return out;
}

std::string PlainLine(std::string_view text, std::size_t byte_limit) {
  std::string line = NormalizeMarkdown(text.substr(0, CharacterBoundary(text, kMaxPlainLineInput)));
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  // Cleaning comes after rendering because entities can produce control characters and blanks, and
  // cutting comes last so that the limit applies to the final bytes.
  return CutText(CleanText(RenderInline(Trim(line), 0)), byte_limit);
}

}  // namespace update
