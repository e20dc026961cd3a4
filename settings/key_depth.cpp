#include "settings/key_depth.h"

namespace settings {
namespace {

// Deeper arrays and inline tables than this are left to the parser, which refuses them at
// 256; the bound keeps this scanner's own recursion small.
constexpr int kMaxNesting = 300;

bool IsBareKeyCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || u >= 0x80;
}

// What ends a number, a boolean, a date or a time (a blank doesn't: dates may hold one).
bool EndsBareValue(char c) {
  return c == ',' || c == ']' || c == '}' || c == '#' || c == '\n' || c == '"' || c == '\'' ||
         c == '[' || c == '{' || c == '=';
}

// Walks the text as the parser would, following only what decides where keys stand: table
// headers, keys, strings, comments, arrays and inline tables. What it can't follow ends the
// line, and the walk goes on at the next one.
class Scanner {
 public:
  Scanner(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

  std::optional<KeyPlace> Run() {
    // The parser passes over a UTF-8 byte-order mark at the start.
    if (text_.starts_with("\xEF\xBB\xBF")) at_ = line_start_ = 3;
    std::size_t table_depth = 0;
    while (!AtEnd()) {
      SkipBlanks();
      if (AtEnd()) break;
      if (Peek() == '\n') {
        Advance();
        continue;
      }
      if (Peek() == '#') {
        SkipToLineEnd();
        continue;
      }
      bool followed = false;
      if (Peek() == '[') {
        const Mark mark = Here();
        ++at_;
        const bool array = Peek() == '[';
        if (array) ++at_;
        const std::size_t parts = SkipKey();
        if (parts > limit_) return Place(mark);
        table_depth = parts;
        SkipBlanks();
        followed = parts > 0 && Peek() == ']';
        if (followed) ++at_;
        if (followed && array) {
          followed = Peek() == ']';
          if (followed) ++at_;
        }
      } else {
        followed = SkipKeyValue(table_depth, 0);
        if (fault_) return Place(*fault_);
      }
      if (followed) {
        SkipBlanks();
        if (Peek() == '#') SkipToLineEnd();
      }
      SkipToLineEnd();
    }
    return std::nullopt;
  }

 private:
  struct Mark {
    std::size_t offset = 0;
    std::size_t line_start = 0;
    std::uint32_t line = 1;
  };

  bool AtEnd() const { return at_ >= text_.size(); }
  // '\0' past the end.
  char Peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  void Advance() {
    if (text_[at_] == '\n') {
      ++line_;
      line_start_ = at_ + 1;
    }
    ++at_;
  }
  Mark Here() const { return {at_, line_start_, line_}; }
  KeyPlace Place(const Mark& mark) const {
    std::uint32_t column = 1;
    for (std::size_t i = mark.line_start; i < mark.offset; ++i) {
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
    }
    return {mark.line, column};
  }

  void SkipBlanks() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r')) ++at_;
  }
  void SkipToLineEnd() {
    while (!AtEnd() && Peek() != '\n') ++at_;
  }
  // Blanks, comments and line ends: what may stand between an array's values.
  void SkipSpace() {
    for (;;) {
      SkipBlanks();
      if (AtEnd()) return;
      if (Peek() == '#') {
        SkipToLineEnd();
      } else if (Peek() == '\n') {
        Advance();
      } else {
        return;
      }
    }
  }

  // At an opening quote: a basic or literal string, single- or multi-line. False when it
  // doesn't close.
  bool SkipString() {
    const char quote = Peek();
    const bool escapes = quote == '"';
    if (Peek(1) == quote && Peek(2) == quote) {
      at_ += 3;
      while (!AtEnd()) {
        if (escapes && Peek() == '\\') {
          ++at_;
          if (!AtEnd()) Advance();
        } else if (Peek() == quote && Peek(1) == quote && Peek(2) == quote) {
          at_ += 3;
          // Up to two more quotes belong to the string.
          for (int i = 0; i < 2 && !AtEnd() && Peek() == quote; ++i) ++at_;
          return true;
        } else {
          Advance();
        }
      }
      return false;
    }
    ++at_;
    while (!AtEnd() && Peek() != '\n') {
      if (escapes && Peek() == '\\') {
        ++at_;
        if (!AtEnd() && Peek() != '\n') ++at_;
      } else if (Peek() == quote) {
        ++at_;
        return true;
      } else {
        ++at_;
      }
    }
    return false;
  }

  // A key or a header's name: its parts, bare or quoted, joined by dots; 0 when none stands.
  std::size_t SkipKey() {
    std::size_t parts = 0;
    for (;;) {
      SkipBlanks();
      if (AtEnd()) return parts;
      if (Peek() == '"' || Peek() == '\'') {
        if (!SkipString()) return parts;
      } else if (IsBareKeyCharacter(Peek())) {
        while (!AtEnd() && IsBareKeyCharacter(Peek())) ++at_;
      } else {
        return parts;
      }
      ++parts;
      SkipBlanks();
      if (AtEnd() || Peek() != '.') return parts;
      ++at_;
    }
  }

  // "key = value" with `base` levels above the key.
  bool SkipKeyValue(std::size_t base, int nesting) {
    const Mark mark = Here();
    const std::size_t parts = SkipKey();
    if (parts == 0) return false;
    if (base + parts > limit_) {
      fault_ = mark;
      return false;
    }
    SkipBlanks();
    if (AtEnd() || Peek() != '=') return false;
    ++at_;
    SkipBlanks();
    return SkipValue(base + parts, nesting);
  }

  bool SkipValue(std::size_t depth, int nesting) {
    if (AtEnd() || nesting > kMaxNesting) return false;
    const char c = Peek();
    if (c == '"' || c == '\'') return SkipString();
    if (c == '[' || c == '{') {
      const char close = c == '[' ? ']' : '}';
      ++at_;
      for (;;) {
        SkipSpace();
        if (AtEnd()) return false;
        if (Peek() == close) {
          ++at_;
          return true;
        }
        if (Peek() == ',') {
          ++at_;
          continue;
        }
        const bool followed =
            c == '[' ? SkipValue(depth, nesting + 1) : SkipKeyValue(depth, nesting + 1);
        if (!followed) return false;
      }
    }
    const std::size_t start = at_;
    while (!AtEnd() && !EndsBareValue(Peek())) ++at_;
    return at_ > start;
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t at_ = 0;
  std::size_t line_start_ = 0;
  std::uint32_t line_ = 1;
  std::optional<Mark> fault_;
};

}  // namespace

std::optional<KeyPlace> FindTooDeepKey(std::string_view text, std::size_t limit) {
  return Scanner(text, limit).Run();
}

}  // namespace settings
