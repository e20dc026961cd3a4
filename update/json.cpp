/*
 * Reads the release object from JSON text in one pass, without building a tree. Parse runs a
 * Reader, whose ReadDocument takes the outermost object; ReadObject looks up each member name in
 * kMembers, sends known ones through ReadMember into the Release and has ReadValue check and drop
 * the rest. ReadValue, ReadArray and ReadObject call each other for nested values, with a level
 * that bounds the recursion. They all move one shared position, and the first fault ends the
 * reading. The two UTF-8 functions at the end serve the string reading.
 */
#include "update/json.h"

#include <array>

#include <fmt/format.h>

#include "update/ascii.h"

namespace json {
namespace {

using update::ascii::IsDigit;

// A member of the release object: where it goes and which kinds it accepts.
struct Member {
  std::string_view name;
  // In each row of the table one of the two pointers is set and the other is null; ReadMember
  // picks its branch by whether this one is null.
  std::string update::Release::*text;  // for string members
  bool update::Release::*flag;         // for true/false members
  bool null_allowed;
};

// The place in this table is also the index into ReadObject's `seen`. Only tag_name among the
// texts refuses null, since a release can't be evaluated without it.
constexpr std::array<Member, 7> kMembers = {{
    {"tag_name", &update::Release::tag_name, nullptr, false},
    {"name", &update::Release::name, nullptr, true},
    {"html_url", &update::Release::html_url, nullptr, true},
    {"body", &update::Release::body, nullptr, true},
    {"message", &update::Release::message, nullptr, true},
    {"draft", nullptr, &update::Release::draft, false},
    {"prerelease", nullptr, &update::Release::prerelease, false},
}};

bool IsWhitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// The state of one reading. Every Read* starts at the current position, leaves it just after
// what it read, and returns false once a fault is recorded.
class Reader {
 public:
  // Keeps a view, not a copy: the text must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  bool ReadDocument(update::Release* release) {
    SkipWhitespace();
    if (AtEnd()) {
      // Set directly instead of through Fail, as a byte position would say nothing here.
      error_ = "an empty answer";
      return false;
    }
    if (Peek() != '{') return Fail("not a JSON object");
    if (!ReadObject(1, release)) return false;
    SkipWhitespace();
    if (!AtEnd()) return Fail("more after the JSON");
    return true;
  }

  const std::string& error() const { return error_; }

  // Records "<what> at byte <position>"; the first fault is the one kept.
  bool Fail(std::string_view what) {
    if (error_.empty()) error_ = fmt::format("{} at byte {}", what, pos_);
    return false;
  }

  // At a "{". With a target, the members of the release object are taken into it.
  bool ReadObject(int level, update::Release* target) {
    // `level` is this object's own depth, 1 for the outermost. The limit keeps deeply nested input
    // from exhausting the stack.
    if (level > kMaxDepth) return Fail("nesting deeper than 64 levels");
    ++pos_;
    SkipWhitespace();
    if (!AtEnd() && Peek() == '}') {
      ++pos_;
      return true;
    }
    // Catches repeats of the known members; a repeated unknown name passes.
    std::array<bool, kMembers.size()> seen{};
    std::string name;
    while (true) {
      SkipWhitespace();
      // Also the place where a trailing comma fails: after the ',' in {"a":1,} a name must follow.
      if (AtEnd() || Peek() != '"') return Fail("a missing member name");
      name.clear();
      if (!ReadString(target != nullptr ? &name : nullptr)) return false;
      SkipWhitespace();
      if (AtEnd() || Peek() != ':') return Fail("a missing ':'");
      ++pos_;
      const Member* member = nullptr;
      std::size_t index = 0;
      if (target != nullptr) {
        for (; index < kMembers.size(); ++index) {
          if (kMembers[index].name == name) {
            member = &kMembers[index];
            break;
          }
        }
      }
      if (member == nullptr) {
        if (!ReadValue(level, nullptr, nullptr)) return false;
      } else {
        if (seen[index]) return Fail(fmt::format("a second \"{}\"", member->name));
        seen[index] = true;
        if (!ReadMember(level, *member, target)) return false;
      }
      SkipWhitespace();
      if (!AtEnd() && Peek() == '}') {
        ++pos_;
        return true;
      }
      if (AtEnd() || Peek() != ',') return Fail("a missing ',' or '}'");
      ++pos_;
    }
  }

  // Any value; its kind and, for a string, its decoded text go where asked.
  bool ReadValue(int level, ValueKind* kind, std::string* decoded) {
    SkipWhitespace();
    if (AtEnd()) return Fail("a missing value");
    const unsigned char c = Peek();
    ValueKind read;
    if (c == '"') {
      if (!ReadString(decoded)) return false;
      read = ValueKind::String;
    } else if (c == '-' || IsDigit(c)) {
      if (!ReadNumber()) return false;
      read = ValueKind::Number;
    } else if (c == '[') {
      if (!ReadArray(level)) return false;
      read = ValueKind::Array;
    } else if (c == '{') {
      // No target for nested objects, so a "name" inside another member's object can't overwrite
      // the release's own.
      if (!ReadObject(level + 1, nullptr)) return false;
      read = ValueKind::Object;
    } else if (c == 't' || c == 'f' || c == 'n') {
      static constexpr std::string_view kWords[] = {"true", "false", "null"};
      static constexpr ValueKind kKinds[] = {ValueKind::True, ValueKind::False, ValueKind::Null};
      const int which = c == 't' ? 0 : c == 'f' ? 1 : 2;
      // Near the end of the text substr returns fewer characters, so "tru" simply doesn't match.
      // For "nullx" the word is accepted and the caller faults on the "x".
      if (text_.substr(pos_, kWords[which].size()) != kWords[which]) return Fail("an unknown word");
      pos_ += kWords[which].size();
      read = kKinds[which];
    } else if (c < 0x20 || c > 0x7E) {
      return Fail(fmt::format("an unexpected byte 0x{:02x}", c));
    } else {
      return Fail(fmt::format("an unexpected '{}'", static_cast<char>(c)));
    }
    if (kind != nullptr) *kind = read;
    return true;
  }

  // At the opening quote; the decoded text is appended to `out` when one is given.
  bool ReadString(std::string* out) {
    ++pos_;
    while (true) {
      if (AtEnd()) return Fail("an unterminated string");
      const unsigned char c = Peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      // JSON wants control characters escaped, so a raw line break inside a string is a fault.
      if (c < 0x20) return Fail("a control character in a string");
      if (c == '\\') {
        ++pos_;
        if (!ReadEscape(out)) return false;
        continue;
      }
      if (c >= 0x80) {
        uint32_t code_point;
        // The code point isn't used: the bytes are checked here and then copied as they are.
        const std::size_t length = DecodeUtf8(text_, pos_, &code_point);
        if (length == 0) return Fail("invalid UTF-8");
        if (out != nullptr) out->append(text_.substr(pos_, length));
        pos_ += length;
        continue;
      }
      if (out != nullptr) out->push_back(static_cast<char>(c));
      ++pos_;
    }
  }

  // Four hexadecimal digits at the current position.
  bool ReadHex4(uint32_t* value) {
    // pos_ never exceeds the size, so the subtraction can't wrap. With four bytes present, the
    // Peek calls in the loop need no end test.
    if (text_.size() - pos_ < 4) return Fail("a short \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = update::ascii::HexValue(Peek());
      if (digit < 0) return Fail("a bad \\u escape");
      v = v * 16 + static_cast<uint32_t>(digit);
      ++pos_;
    }
    *value = v;
    return true;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Doesn't test for the end; callers must have done so. The cast keeps bytes from 0x80 up
  // positive for the comparisons.
  unsigned char Peek() const { return static_cast<unsigned char>(text_[pos_]); }

  void SkipWhitespace() {
    while (!AtEnd() && IsWhitespace(Peek())) ++pos_;
  }

  // Reads the value first and judges its kind afterwards, so a syntax fault inside it is reported
  // rather than the wrong type.
  bool ReadMember(int level, const Member& member, update::Release* target) {
    SkipWhitespace();
    const std::size_t start = pos_;
    ValueKind kind = ValueKind::Null;
    std::string decoded;
    if (!ReadValue(level, &kind, member.text != nullptr ? &decoded : nullptr)) return false;
    bool accepted;
    if (member.text != nullptr) {
      accepted = kind == ValueKind::String || (member.null_allowed && kind == ValueKind::Null);
      // An accepted null leaves the field as it was.
      if (kind == ValueKind::String) target->*member.text = std::move(decoded);
    } else {
      accepted = kind == ValueKind::True || kind == ValueKind::False;
      if (accepted) target->*member.flag = kind == ValueKind::True;
    }
    if (!accepted) {
      // Goes back so that the message gives the first byte of the value, not the byte after it.
      pos_ = start;
      return Fail(fmt::format("\"{}\" of the wrong type", member.name));
    }
    // Marks presence, not content: an empty tag_name sets it too.
    if (member.text == &update::Release::tag_name) target->has_tag = true;
    return true;
  }

  bool ReadArray(int level) {
    // `level` is the depth of what contains the array, unlike in ReadObject, hence >= here and
    // level + 1 for the elements. Both allow the same depth.
    if (level >= kMaxDepth) return Fail("nesting deeper than 64 levels");
    ++pos_;
    SkipWhitespace();
    if (!AtEnd() && Peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      if (!ReadValue(level + 1, nullptr, nullptr)) return false;
      SkipWhitespace();
      if (AtEnd() || (Peek() != ',' && Peek() != ']')) return Fail("a missing ',' or ']'");
      // Steps over either character. After a ',' the loop needs another value, so "[1,]" fails on
      // the ']'.
      if (text_[pos_++] == ']') return true;
    }
  }

  // Numbers are checked for their form only, never converted.
  bool ReadNumber() {
    if (Peek() == '-') ++pos_;
    if (AtEnd() || !IsDigit(Peek())) return Fail("a bad number");
    // Nothing may follow a leading zero but a fraction or exponent. For "012" the number ends
    // after the 0, and the caller faults on the "1".
    if (Peek() == '0') {
      ++pos_;
    } else {
      SkipDigits();
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      if (AtEnd() || !IsDigit(Peek())) return Fail("a bad number");
      SkipDigits();
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (AtEnd() || !IsDigit(Peek())) return Fail("a bad number");
      SkipDigits();
    }
    return true;
  }

  void SkipDigits() {
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
  }

  // Just after a backslash inside a string.
  bool ReadEscape(std::string* out) {
    if (AtEnd()) return Fail("an unterminated string");
    const char c = text_[pos_];
    char plain = 0;
    switch (c) {
      case '"':
      case '/':
      case '\\':
        plain = c;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return Fail("a bad escape");
    }
    ++pos_;
    if (c != 'u') {
      if (out != nullptr) out->push_back(plain);
      return true;
    }
    // pos_ is now just past the "u", so two back is the backslash, where surrogate faults are
    // reported.
    const std::size_t escape_start = pos_ - 2;  // the backslash
    uint32_t value = 0;
    if (!ReadHex4(&value)) return false;
    // A low surrogate is valid only as the second half of a pair, which is read below.
    if (value >= 0xDC00 && value <= 0xDFFF) return FailAt(escape_start, "an unpaired surrogate");
    if (value >= 0xD800 && value <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return FailAt(escape_start, "an unpaired surrogate");
      pos_ += 2;
      uint32_t low = 0;
      if (!ReadHex4(&low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return FailAt(escape_start, "an unpaired surrogate");
      value = 0x10000 + (value - 0xD800) * 0x400 + (low - 0xDC00);
    }
    if (out != nullptr) AppendUtf8(out, value);
    return true;
  }

  bool FailAt(std::size_t position, std::string_view what) {
    pos_ = position;
    return Fail(what);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

bool Parse(std::string_view text, update::Release* release, std::string* error) {
  Reader reader(text);
  // Read into a local first, so a fault halfway leaves the caller's release untouched.
  update::Release read;
  if (!reader.ReadDocument(&read)) {
    *error = reader.error();
    return false;
  }
  *release = std::move(read);
  return true;
}

// Doesn't check cp: the caller must pass no surrogate and nothing above 0x10FFFF, which ReadEscape
// ensures. 0x20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Returns the number of bytes, or 0 for an invalid or cut-off sequence, with *code_point then
// unset. `pos` must lie inside the text, because the lead byte is read without a test.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, uint32_t* code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  // The range of the second byte and the number of bytes, by lead byte.
  unsigned char low = 0x80, high = 0xBF;
  std::size_t length;
  // Leads C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes; both end
  // in the 0 below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrower ranges shut out overlong forms (E0, F0), surrogates (ED) and values above
    // 0x10FFFF (F4).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before byte(1) is read, as the text may end after the lead byte.
  if (text.size() - pos < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. Each further
  // byte adds six: E2 82 AC goes 0x2, 0x82, 0x20AC.
  uint32_t cp = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  *code_point = cp;
  return length;
}

}  // namespace json
