// The JSON reader of the update check: a strict one-pass reader that checks a whole document
// against the grammar, takes the release object's few members into an `update::Release` and
// drops everything else. The first fault ends the reading with one text naming it and its byte
// position, for the "[update]" log line.
//
// Taking one more member of the release object: add its field to `update::Release` and its row
// (name, accepted kinds, field) to the member table in json.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace update {

// What the reader takes from the top-level object; all start empty or false.
struct Release {
  bool has_tag = false;  // `tag_name` was present (as a string)
  std::string tag_name;
  std::string name;  // null leaves these four empty
  std::string html_url;
  std::string body;
  std::string message;
  bool draft = false;
  bool prerelease = false;
};

}  // namespace update

namespace json {

enum class ValueKind : uint8_t { String, Number, True, False, Null, Object, Array };

// Containers nest up to this level (the top-level object is level 1).
constexpr int kMaxDepth = 64;

// True and fills `release` when the text is one JSON object and nothing else. Otherwise false,
// `error` says what and where ("\"tag_name\" of the wrong type at byte 13"), and `release` is
// untouched.
bool Parse(std::string_view text, update::Release* release, std::string* error);

// Appends a code point (at most 0x10FFFF) in UTF-8.
void AppendUtf8(std::string* out, uint32_t code_point);

// The length of the well-formed UTF-8 sequence at `pos` (1 to 4), with its code point; 0 when the
// bytes there aren't one (overlong forms, surrogates and values above 0x10FFFF are not).
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, uint32_t* code_point);

}  // namespace json
