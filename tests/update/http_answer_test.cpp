// Raw HTTP answers (the canned files that stand for the service) and the filter of the page
// the update dialog offers and encodes as a QR code.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "update/addresses.h"
#include "update/http_answer.h"

namespace update {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Checks status, headers and body in one comparison per case. The headers are an ordered list of
// pairs, so a lost repeat, a changed order or a name left in capitals fails as surely as a wrong
// status.
TEST(HttpAnswerParse, AnswersThatParseGiveStatusHeadersAndBody) {
  struct Case {
    const char* what;
    std::string text;
    HttpAnswer want;
  };
  const std::string body = "{\"tag_name\":\"v1.2.3\"}";
  // Shared by the first two cases: the line-end style must make no difference to the result. The
  // names are in small letters here although the raw text has Content-Type, because the parser
  // lowers them.
  const HttpAnswer two_headers{
      200, {{"content-type", "application/json"}, {"x-ratelimit-remaining", "59"}}, body};
  // When another status line follows directly after the empty line, the earlier block is dropped
  // with its headers, so X-Interim is gone and 403 replaces the proxy's 200. One blank before
  // HTTP/ is enough to make the rest a body. The block ends at whichever empty line comes first:
  // in "200 OK\n\nA: b\r\n\r\nrest" that is the \n\n, so "A: b" belongs to the body.
  const std::vector<Case> cases = {
      {"carriage returns and line feeds",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-RateLimit-Remaining: 59\r\n\r\n" +
           body,
       two_headers},
      {"line feeds alone",
       "HTTP/1.1 200 OK\nContent-Type: application/json\nX-RateLimit-Remaining: 59\n\n" + body,
       two_headers},
      {"no reason phrase", "HTTP/1.1 200\r\n\r\n", {200, {}, ""}},
      {"HTTP/2 and a long reason", "HTTP/2 404 Not Found Here\n\nx", {404, {}, "x"}},
      {"an interim answer replaced",
       "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 200 OK\r\nA: b\r\n\r\nbody",
       {200, {{"a", "b"}}, "body"}},
      {"a proxy's status line first",
       "HTTP/1.1 200 Connection established\n\nHTTP/1.1 403 Forbidden\nRetry-After: 5\n\n",
       {403, {{"retry-after", "5"}}, ""}},
      {"names trimmed and made small, values trimmed",
       "HTTP/1.1 429 Too Many\r\n \tX-RateLimit-Reset\t : \t 1700000000 \t\r\n\r\n",
       {429, {{"x-ratelimit-reset", "1700000000"}}, ""}},
      {"repeated names, empty values, colons in values, a blank name",
       "HTTP/1.1 200 OK\nA: 1\nA:\nLink: <https://x>; rel=next\n :v\n\n",
       {200, {{"a", "1"}, {"a", ""}, {"link", "<https://x>; rel=next"}, {"", "v"}}, ""}},
      {"the first terminator ends the block",
       "HTTP/1.1 200 OK\n\nA: b\r\n\r\nrest",
       {200, {}, "A: b\r\n\r\nrest"}},
      {"a body that mentions HTTP/ later",
       "HTTP/1.1 200 OK\r\n\r\n HTTP/1.1 500\r\n\r\n",
       {200, {}, " HTTP/1.1 500\r\n\r\n"}},
      {"a carriage return before the lone line feeds",
       "HTTP/1.1 301 Moved\r\nLocation: x\r\n\nend",
       {301, {{"location", "x"}}, "end"}},
  };
  for (const Case& c : cases) {
    HttpAnswer got;
    // A failed parse ends the test here, since comparing a target that was never filled would add
    // only noise.
    ASSERT_TRUE(ParseHttpAnswer(c.text, &got)) << c.what;
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// A refused answer must return false and also leave the caller's object as it was, so a caller can
// keep its earlier value without making a copy first.
TEST(HttpAnswerParse, AnswersThatDontParseLeaveTheTargetAlone) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not an HTTP answer", "{\"tag_name\":\"v1\"}"},
      {"lower-case http", "http/1.1 200 OK\r\n\r\n"},
      {"too short", "HTTP"},
      {"no empty line after the headers", "HTTP/1.1 200 OK\r\nA: b\r\n"},
      {"no empty line at all", "HTTP/1.1 200 OK"},
      {"four digits", "HTTP/1.1 2000 OK\r\n\r\n"},
      {"two digits", "HTTP/1.1 20\r\n\r\n"},
      {"a word for the status", "HTTP/1.1 OK\r\n\r\n"},
      {"no blank in the status line", "HTTP/1.1\r\n\r\n"},
      {"a tab before the reason", "HTTP/1.1 200\tOK\r\n\r\n"},
      {"a header line without a colon", "HTTP/1.1 200 OK\r\nA: b\r\nbroken\r\nC: d\r\n\r\n{}"},
      {"a colon first", "HTTP/1.1 200 OK\r\n: v\r\n\r\n"},
      {"a blank header line", "HTTP/1.1 200 OK\r\n \r\n\r\n"},
      {"a bad block after a good one", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 2x0 OK\r\n\r\n"},
      {"a second block cut short", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"},
  };
  // Status, header and body all differ from what the cases contain, so a partial write to one of
  // them shows. A parser that stored the 100 block before reaching "2x0" would be caught by this.
  const HttpAnswer sentinel{299, {{"keep", "me"}}, "body"};
  for (const auto& c : cases) {
    // A new copy for each case keeps one case's damage from showing up in the next.
    HttpAnswer answer = sentinel;
    EXPECT_FALSE(ParseHttpAnswer(c.text, &answer)) << c.what;
    EXPECT_EQ(answer, sentinel) << c.what;
  }
}

// An address passes when it is longer than the releases page it starts with, has at most 300
// bytes, uses allowed characters and holds no dot segment. Otherwise the latest release's page
// takes its place.
TEST(DownloadPage, OnlyPlainAddressesUnderTheReleasesPagePass) {
  const std::string releases(ReleasesPage());
  const std::string latest(LatestReleasePage());
  ASSERT_TRUE(releases.starts_with("https://github.com/") && releases.ends_with("/releases/"));
  ASSERT_EQ(latest, releases + "latest");
  // The 4 is the length of "tag/", so the padding brings the whole address to exactly 300 bytes;
  // one more 'a' gives the 301-byte case.
  const std::string at_limit = releases + "tag/" + std::string(300 - releases.size() - 4, 'a');
  ASSERT_EQ(at_limit.size(), 300u);
  struct Case {
    const char* what;
    std::string address;
    bool passes;
  };
  // The zero-byte case passes the length 8 explicitly, as a string built from the bare literal
  // would end before the zero. An encoded dot is refused even in "v1%2e", which is no dot segment,
  // while "%41" passes and dots inside a name such as "v1..2" do too.
  const std::vector<Case> cases = {
      {"a release's tag page", releases + "tag/v1.2.3", true},
      {"every allowed symbol", releases + "tag/v1-._~/%41+:?=&#@!$'()*,;", true},
      {"300 bytes", at_limit, true},
      {"dots inside a name", releases + "tag/v1..2", true},
      {"the releases page alone", releases, false},
      {"shorter than the releases page", releases.substr(0, releases.size() - 1), false},
      {"301 bytes", at_limit + "a", false},
      {"empty", "", false},
      {"another host", "https://example.com/" + releases.substr(19) + "tag/v1", false},
      {"http", "http://" + releases.substr(8) + "tag/v1", false},
      {"another letter case", "HTTPS://" + releases.substr(8) + "tag/v1", false},
      {"a blank", releases + "tag/v1 2", false},
      {"a double quote", releases + "tag/\"v1", false},
      {"a backslash", releases + "tag\\..\\..\\x", false},
      {"a caret", releases + "tag/v^1", false},
      {"a byte above 0x7F", releases + "tag/v\xC3\xA9", false},
      {"a control byte", releases + "tag/v1\n", false},
      {"a zero byte", releases + std::string("tag/v1\0x", 8), false},
      {"/../", releases + "tag/../../../x/y/releases/tag/v1", false},
      {"/./", releases + "tag/./v1", false},
      {"ending /..", releases + "tag/..", false},
      {"ending /.. after the page", releases + "..", false},
      // Encoded dots are dot segments to a browser and to a phone that scans the QR code.
      {"%2e%2e", releases + "%2e%2e/%2e%2e/%2e%2e/someone/repo/releases/tag/v1", false},
      {"%2E%2e", releases + "%2E%2e/%2e%2e/other/repo/releases/tag/v1", false},
      {"%2E alone", releases + "tag/%2E/v1", false},
      {"%2e at the end", releases + "tag/v1%2e", false},
  };
  for (const Case& c : cases) {
    const std::string page = ChooseDownloadPage(c.address);
    // A passing address must come back byte for byte, not re-encoded or shortened.
    EXPECT_EQ(page, c.passes ? c.address : latest) << c.what;
    EXPECT_FALSE(page.empty()) << c.what;
  }
}

}  // namespace
}  // namespace update
