// The JSON reader: every fault with its text and byte position, the depth limit, repeated
// members, numbers, escapes and UTF-8, and what the release object gives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "update/json.h"

namespace update {
namespace {

using namespace std::string_literals;

// Builds nesting of a chosen depth for the level tests; a count of zero or less gives an empty
// string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The start of a member of the top-level object.
std::string Field() { return "{\"a\":"; }

// A release that a failed parse must leave as it is.
Release Sentinel() { return {true, "keep", "n", "", "b", "", true, false}; }

// Compares the members by hand, so a member added to Release must be added here too, or the tests
// below won't notice when it is wrong or changed by a failed parse.
bool SameRelease(const Release& a, const Release& b) {
  return a.has_tag == b.has_tag && a.tag_name == b.tag_name && a.name == b.name &&
         a.html_url == b.html_url && a.body == b.body && a.message == b.message &&
         a.draft == b.draft && a.prerelease == b.prerelease;
}

// Runs each faulty text against a filled release and checks three things: the parse fails, the
// message matches to the letter, and the release is unchanged. Positions count bytes from zero, so
// in {"a":1} the value stands at byte 5.
TEST(JsonReader, EachFaultNamesItselfAndItsPosition) {
  struct Case {
    std::string text;
    // The whole message, with its position at the end; an empty or blank answer is the one fault
    // here without a position.
    const char* error;
  };
  const std::vector<Case> cases = {
      {"", "an empty answer"},
      {" \r\n\t ", "an empty answer"},
      {"[1]", "not a JSON object at byte 0"},
      {"\"x\"", "not a JSON object at byte 0"},
      {"{}{}", "more after the JSON at byte 2"},
      {"{} x", "more after the JSON at byte 3"},
      {"{\"tag_name\": 5}", "\"tag_name\" of the wrong type at byte 13"},
      {"{\"tag_name\": null}", "\"tag_name\" of the wrong type at byte 13"},
      {"{\"tag_name\":\"v1\",\"tag_name\":\"v2\"}", "a second \"tag_name\" at byte 28"},
      {"{\"draft\":false, \"draft\" : true}", "a second \"draft\" at byte 25"},
      {"{\"draft\": null}", "\"draft\" of the wrong type at byte 10"},
      {"{\"draft\":\"yes\"}", "\"draft\" of the wrong type at byte 9"},
      {"{\"prerelease\":1}", "\"prerelease\" of the wrong type at byte 14"},
      {"{\"body\":0}", "\"body\" of the wrong type at byte 8"},
      {"{\"html_url\":[]}", "\"html_url\" of the wrong type at byte 12"},
      {"{\"message\":{}}", "\"message\" of the wrong type at byte 11"},
      {"{\"a\" 1}", "a missing ':' at byte 5"},
      {"{\"a\"", "a missing ':' at byte 4"},
      {"{\"a\":1,}", "a missing member name at byte 7"},
      {"{a:1}", "a missing member name at byte 1"},
      {"{", "a missing member name at byte 1"},
      {"{\"a\":1 \"b\":2}", "a missing ',' or '}' at byte 7"},
      {"{\"a\":1", "a missing ',' or '}' at byte 6"},
      {"{\"a\":", "a missing value at byte 5"},
      {"{\"a\":[1,", "a missing value at byte 8"},
      {"{\"a\":[1 2]}", "a missing ',' or ']' at byte 8"},
      {"{\"a\":[1", "a missing ',' or ']' at byte 7"},
      {"{\"a\":[1,]}", "an unexpected ']' at byte 8"},
      {"{\"a\":tru}", "an unknown word at byte 5"},
      {"{\"a\":nul}", "an unknown word at byte 5"},
      {"{\"a\":True}", "an unexpected 'T' at byte 5"},
      {"{\"a\":truex}", "a missing ',' or '}' at byte 9"},
      {"{\"a\":-}", "a bad number at byte 6"},
      {"{\"a\":1.}", "a bad number at byte 7"},
      {"{\"a\":1e}", "a bad number at byte 7"},
      {"{\"a\":1E+}", "a bad number at byte 8"},
      {"{\"a\":-.5}", "a bad number at byte 6"},
      {"{\"a\":01}", "a missing ',' or '}' at byte 6"},
      {"{\"a\":.5}", "an unexpected '.' at byte 5"},
      {"{\"a\":+1}", "an unexpected '+' at byte 5"},
      {"{\"a\":\x01}", "an unexpected byte 0x01 at byte 5"},
      {"{\"a\":\x7f}", "an unexpected byte 0x7f at byte 5"},
      {"{\"a\":\xC3\xA9}", "an unexpected byte 0xc3 at byte 5"},
      {"{\"a\":\"abc", "an unterminated string at byte 9"},
      {"{\"a\":\"ab\\", "an unterminated string at byte 9"},
      {"{\"a", "an unterminated string at byte 3"},
      {"{\"a\":\"a\tb\"}", "a control character in a string at byte 7"},
      {"{\"a\":\"a\nb\"}", "a control character in a string at byte 7"},
      {"{\"a\":\"\\q\"}", "a bad escape at byte 7"},
      {"{\"a\":\"\\U0041\"}", "a bad escape at byte 7"},
      {"{\"a\":\"\\u12", "a short \\u escape at byte 8"},
      {"{\"a\":\"\\u12g4\"}", "a bad \\u escape at byte 10"},
      {"{\"a\":\"\\ud83d\"}", "an unpaired surrogate at byte 6"},
      {"{\"a\":\"\\ude00\"}", "an unpaired surrogate at byte 6"},
      {"{\"a\":\"\\ud83dx\"}", "an unpaired surrogate at byte 6"},
      {"{\"a\":\"\\ud83d\\u0041\"}", "an unpaired surrogate at byte 6"},
      {"{\"a\":\"\\ud83d\\ud83d\"}", "an unpaired surrogate at byte 6"},
      {"{\"a\":\"\xC0\x80\"}", "invalid UTF-8 at byte 6"},          // an overlong zero
      {"{\"a\":\"\xED\xA0\x80\"}", "invalid UTF-8 at byte 6"},      // an encoded surrogate
      {"{\"a\":\"\xF4\x90\x80\x80\"}", "invalid UTF-8 at byte 6"},  // above U+10FFFF
      {"{\"a\":\"x\xC1\xBF\"}", "invalid UTF-8 at byte 7"},
      {"{\"a\":\"\xE0\x9F\xBF\"}", "invalid UTF-8 at byte 6"},
      {"{\"a\":\"\xF0\x8F\xBF\xBF\"}", "invalid UTF-8 at byte 6"},
      {"{\"a\":\"\xF5\x80\x80\x80\"}", "invalid UTF-8 at byte 6"},
      {"{\"a\":\"\x80\"}", "invalid UTF-8 at byte 6"},
      {"{\"a\":\"\xFF\"}", "invalid UTF-8 at byte 6"},
      {"{\"a\":\"\xE2\x82\"}", "invalid UTF-8 at byte 6"},  // cut short by the quote
      {"{\"a\":\"\xE2\x82", "invalid UTF-8 at byte 6"},     // cut short by the end
      // The first fault is the one reported.
      {"{\"tag_name\":1,\"tag_name\":2}", "\"tag_name\" of the wrong type at byte 12"},
      {"{\"x\":{\"a\" 1}, \"draft\":0}", "a missing ':' at byte 10"},
  };
  for (const Case& c : cases) {
    // Starts from a filled release because some cases fail late: with two "tag_name" members the
    // first value, "v1", has been read by the time the second is refused, and it must not reach
    // the caller.
    Release release = Sentinel();
    std::string error;
    EXPECT_FALSE(json::Parse(c.text, &release, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_TRUE(SameRelease(release, Sentinel()))
        << "a failed parse changed the release: " << c.text;
  }
}

// The top-level object is level 1, so 63 arrays inside it reach level 64 and a 64th goes over. The
// position is that of the bracket that opens level 65: the 5 bytes of Field() and 63 brackets put
// it at byte 68. With nested objects each level takes 5 bytes, which gives 64 * 5 = 320.
TEST(JsonReader, ContainersNestTo64Levels) {
  struct Case {
    const char* what;
    std::string text;
    const char* error;  // nullptr: it parses
  };
  // Arrays and objects share one count, which the object inside 63 arrays shows. An empty
  // container counts as well, so "{}" at level 65 fails though it holds nothing.
  const std::vector<Case> cases = {
      {"arrays to level 64", Field() + Repeat("[", 63) + Repeat("]", 63) + "}", nullptr},
      {"arrays to level 65", Field() + Repeat("[", 64) + Repeat("]", 64) + "}",
       "nesting deeper than 64 levels at byte 68"},
      {"objects to level 64", Repeat("{\"a\":", 64) + "1" + Repeat("}", 64), nullptr},
      {"objects to level 65", Repeat("{\"a\":", 65) + "1" + Repeat("}", 65),
       "nesting deeper than 64 levels at byte 320"},
      {"an object in arrays at level 65",
       Field() + Repeat("[", 63) + "{}" + Repeat("]", 63) + "}",
       "nesting deeper than 64 levels at byte 68"},
      {"an empty array at level 64", Field() + Repeat("[", 62) + "[ ]" + Repeat("]", 62) + "}",
       nullptr},
      // Deep input fails at level 65 without reading further.
      {"far too deep", Field() + Repeat("[", 100000), "nesting deeper than 64 levels at byte 68"},
  };
  for (const Case& c : cases) {
    Release release;
    std::string error;
    // Compares the result with whether an error is expected, so one loop serves both the passing
    // and the failing depths.
    EXPECT_EQ(json::Parse(c.text, &release, &error), c.error == nullptr) << c.what;
    if (c.error != nullptr) {
      EXPECT_EQ(error, c.error) << c.what;
    }
  }
}

// The expected releases are built member by member, so whatever isn't set must equal a default
// Release. That is how the cases show that null, unknown and nested members leave no trace.
TEST(JsonReader, DocumentsThatPassAndWhatTheyGive) {
  struct Case {
    std::string text;
    Release want;
  };
  Release decoded;
  decoded.has_tag = true;
  decoded.tag_name = "v1";
  decoded.name =
      "\xF0\x9F\x98\x80 \xC3\xA9"
      "A\n\"\\/\b\f\r\t";
  // The s suffix keeps the length of 1. Assigned as a plain literal, the zero byte would end the
  // string and the expected body would be empty.
  decoded.body = "\0"s;
  // Raw UTF-8 at the edges of what is valid: U+0800 is the first of three bytes, U+D7FF the last
  // before the surrogates, U+10000 the first of four bytes and U+10FFFF the last of all. The fault
  // cases above hold the neighbours that must be refused.
  decoded.html_url = "\x7F\xC3\xA9\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
  Release boundaries;
  boundaries.message = "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF";
  Release flags;
  flags.draft = true;
  flags.prerelease = false;
  Release tag_only;
  tag_only.has_tag = true;
  tag_only.tag_name = "v2";
  // An empty tag still counts as present: has_tag tells it apart from an answer without the
  // member, which tag_name alone could not.
  Release empty_tag;
  empty_tag.has_tag = true;
  const std::vector<Case> cases = {
      {"{}", {}},
      {" \n{ }\r\n\t", {}},
      {"{\"tag_name\":\"v1\",\"name\":\"\\ud83d\\ude00 \\u00e9\\u0041\\n\\\"\\\\\\/\\b\\f\\r\\t\","
       "\"body\":\"\\u0000\",\"html_url\":\"\x7F\xC3\xA9\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80"
       "\xF4\x8F\xBF\xBF\"}",
       decoded},
      {"{\"message\":\"\\u007f\\u0080\\u07FF\\u0800\\uffff\\udbff\\udfff\"}", boundaries},
      {"{\"draft\":true,\"prerelease\":false}", flags},
      // Null leaves a text empty; a name given with escapes is the same name.
      {"{\"tag\\u005fname\":\"v2\",\"name\":null,\"body\":null,\"html_url\":null,\"message\":null}",
       tag_only},
      {"{\"tag_name\":\"\"}", empty_tag},
      // Other members repeat freely, at the top and below it; values below the top are checked
      // and dropped.
      {"{\"a\":1,\"a\":2,\"x\":{\"tag_name\":1,\"tag_name\":2},\"tag_name\":\"v2\","
       "\"assets\":[{\"name\":null,\"size\":-0},{\"n\":[0.5,1e10,1E+2,-12.5e-3,-0,true,false,null]}"
       "]}",
       tag_only},
  };
  for (const Case& c : cases) {
    Release release;
    std::string error;
    ASSERT_TRUE(json::Parse(c.text, &release, &error)) << c.text << ": " << error;
    EXPECT_TRUE(SameRelease(release, c.want)) << c.text;
    // Success must leave the error text empty too, not just return true.
    EXPECT_TRUE(error.empty());
  }
}

// A whole answer with members the reader doesn't keep. The nested "name" in "assets" comes after
// the release's own, so a reader that matched names at any depth would end up with the file's name
// instead.
TEST(JsonReader, AReleaseAsGitHubSendsIt) {
  const std::string text = R"({
  "url": "https://api.github.com/repos/o/r/releases/1",
  "html_url": "https://github.com/o/r/releases/tag/v1.4.0",
  "id": 1,
  "author": {"login": "o", "id": 2, "site_admin": false},
  "tag_name": "v1.4.0",
  "target_commitish": "main",
  "name": "Vantrel 1.4",
  "draft": false,
  "prerelease": true,
  "created_at": "2026-12-01T10:00:00Z",
  "assets": [{"name": "vantrel.tar.gz", "size": 123456, "uploader": {"login": "o"}}],
  "body": "## Fixes\r\n\r\n- one \u2014 two"
})";
  Release release;
  std::string error;
  // The error is printed on failure, as its byte position leads straight to the spot in the text.
  ASSERT_TRUE(json::Parse(text, &release, &error)) << error;
  EXPECT_TRUE(release.has_tag);
  EXPECT_EQ(release.tag_name, "v1.4.0");
  EXPECT_EQ(release.name, "Vantrel 1.4");
  EXPECT_EQ(release.html_url, "https://github.com/o/r/releases/tag/v1.4.0");
  EXPECT_EQ(release.body, "## Fixes\r\n\r\n- one \xE2\x80\x94 two");
  EXPECT_FALSE(release.draft);
  EXPECT_TRUE(release.prerelease);
  EXPECT_TRUE(release.message.empty());
}

}  // namespace
}  // namespace update
