// The evaluation of an answer: every kind of answer that isn't HTTP, the rate limits and their
// waits, error statuses, and the release compared with this build, with the texts the player
// and the log get.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "update/addresses.h"
#include "update/evaluate.h"

namespace update {
namespace {

constexpr int64_t kNow = 1'700'000'000;
constexpr const char* kThis = "1.2.3";
constexpr const char* kFailed = "Couldn't check for updates";
constexpr const char* kUnreadable = "GitHub's answer couldn't be read. Try again later.";
constexpr const char* kNewest = "This is the newest release of Vantrel: Kelvane.";

using Headers = std::vector<std::pair<std::string, std::string>>;

Answer Http(int32_t status, Headers headers, std::string body) {
  Answer answer;
  answer.kind = AnswerKind::Http;
  answer.http = {status, std::move(headers), std::move(body)};
  return answer;
}

Answer Other(AnswerKind kind, std::string detail) {
  Answer answer;
  answer.kind = kind;
  answer.detail = std::move(detail);
  return answer;
}

std::string Page(std::string_view rest) { return std::string(ReleasesPage()) + std::string(rest); }

// A release object with a tag, its page and notes.
std::string ReleaseBody(std::string_view tag, std::string_view extra = "") {
  return fmt::format(R"({{"tag_name":"{}","name":"Release {}","html_url":"{}","body":"notes"{}}})",
                     tag, tag, Page(fmt::format("tag/{}", tag)), extra);
}

struct Want {
  ResultKind kind;
  std::string title;
  std::string message;
  std::string log_line;
  std::string latest_version = "";
  std::string download_page = "";  // empty: the latest-release page
};

struct Case {
  const char* what;
  Answer answer;
  Want want;
  std::string this_version = kThis;
};

void ExpectResults(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Evaluate(c.answer, c.this_version, kNow);
    EXPECT_EQ(r.kind, c.want.kind);
    EXPECT_EQ(r.title, c.want.title);
    EXPECT_EQ(r.message, c.want.message);
    EXPECT_EQ(r.log_line, c.want.log_line);
    EXPECT_EQ(r.latest_version, c.want.latest_version);
    EXPECT_EQ(r.download_page, c.want.download_page.empty() ? std::string(LatestReleasePage())
                                                            : c.want.download_page);
    if (r.kind != ResultKind::UpdateAvailable) {
      EXPECT_TRUE(r.notes.empty());
      EXPECT_FALSE(r.notes_cut);
      EXPECT_TRUE(r.release_name.empty());
    }
  }
}

TEST(Evaluate, AnswersThatArentHttpAnswers) {
  const std::string linux_detail =
      "Checking for updates isn't available on Linux yet. The releases page has every version.";
  const std::string long_detail(300, 'd');
  const std::string cut_note = " (" + std::string(197, 'd') + "...)";
  ExpectResults({
      {"offline",
       Other(AnswerKind::Offline, ""),
       {ResultKind::NoConnection, kFailed,
        "No connection to GitHub. Check that this device is online.", "check failed: offline"}},
      {"offline, canned",
       Other(AnswerKind::Offline, "canned"),
       {ResultKind::NoConnection, kFailed,
        "No connection to GitHub. Check that this device is online.",
        "check failed: offline (canned)"}},
      {"timed out",
       Other(AnswerKind::TimedOut, "canned"),
       {ResultKind::TimedOut, kFailed, "GitHub didn't answer within 10 seconds. Try again later.",
        "check failed: timed out (canned)"}},
      {"TLS failed",
       Other(AnswerKind::TlsFailed, "certificate expired"),
       {ResultKind::NoConnection, kFailed,
        "Couldn't connect to GitHub securely. Check the date and time.",
        "check failed: secure connection failed (certificate expired)"}},
      {"too large",
       Other(AnswerKind::TooLarge, "canned"),
       {ResultKind::Unreadable, kFailed, "GitHub's answer was too large to read. Try again later.",
        "check failed: answer too large (canned)"}},
      {"unreadable",
       Other(AnswerKind::Unreadable, "canned"),
       {ResultKind::Unreadable, kFailed, kUnreadable, "check failed: unreadable answer (canned)"}},
      {"unavailable",
       Other(AnswerKind::Unavailable, linux_detail),
       {ResultKind::Unavailable, kFailed, linux_detail,
        "check failed: not available (Checking for updates isn't available on Linux yet. The "
        "releases page has every version.)"}},
      {"unavailable without a detail",
       Other(AnswerKind::Unavailable, ""),
       {ResultKind::Unavailable, kFailed, "Checking for updates isn't available here yet.",
        "check failed: not available"}},
      {"failed",
       Other(AnswerKind::Failed, "DFMNW_UPDATE_URL: can't read /tmp/x"),
       {ResultKind::NoConnection, kFailed,
        "The check couldn't be made (DFMNW_UPDATE_URL: can't read /tmp/x). Try again later.",
        "check failed: failed (DFMNW_UPDATE_URL: can't read /tmp/x)"}},
      {"failed without a detail",
       Other(AnswerKind::Failed, ""),
       {ResultKind::NoConnection, kFailed, "The check couldn't be made. Try again later.",
        "check failed: failed"}},
      // Details are outside text: one plain line of at most 200 bytes.
      {"a long detail",
       Other(AnswerKind::Failed, long_detail),
       {ResultKind::NoConnection, kFailed,
        "The check couldn't be made" + cut_note + ". Try again later.",
        "check failed: failed" + cut_note}},
      // One that cleans to nothing adds nothing, and the player still gets a message.
      {"a detail of control bytes only",
       Other(AnswerKind::Unavailable, "\x01\x02\r\n"),
       {ResultKind::Unavailable, kFailed, "Checking for updates isn't available here yet.",
        "check failed: not available"}},
      {"a detail of several lines",
       Other(AnswerKind::Offline, "no route\r\nto\thost\x1b[31m"),
       {ResultKind::NoConnection, kFailed,
        "No connection to GitHub. Check that this device is online.",
        "check failed: offline (no route to host[31m)"}},
  });
}

TEST(Evaluate, RateLimitsSayWhenToTryAgain) {
  const auto reset = [](int64_t seconds) { return std::to_string(kNow + seconds); };
  const auto limited = [](int32_t status, std::string retry) {
    return Want{ResultKind::RateLimited, kFailed,
                fmt::format("GitHub's limit of 60 checks an hour is used up. Try again {}.", retry),
                fmt::format("check failed: rate-limited (HTTP {}, try again {})", status, retry)};
  };
  const Want forbidden{ResultKind::HttpError, kFailed,
                       "GitHub answered with an error (HTTP 403). Try again later.",
                       "check failed: HTTP 403"};
  ExpectResults({
      {"90 s", Http(403, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", reset(90)}}, ""),
       limited(403, "in 2 minutes")},
      {"60 s", Http(403, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", reset(60)}}, ""),
       limited(403, "in 1 minute")},
      {"61 s", Http(403, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", reset(61)}}, ""),
       limited(403, "in 2 minutes")},
      {"1 s", Http(403, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", reset(1)}}, ""),
       limited(403, "in 1 minute")},
      {"a day", Http(429, {{"x-ratelimit-reset", reset(86400)}}, ""),
       limited(429, "in 1440 minutes")},
      {"more than a day", Http(429, {{"x-ratelimit-reset", reset(86401)}}, ""),
       limited(429, "in 1440 minutes")},
      {"a reset far ahead", Http(429, {{"x-ratelimit-reset", "999999999999999"}}, ""),
       limited(429, "in 1440 minutes")},
      {"429 without headers", Http(429, {}, ""), limited(429, "later")},
      {"a reset in the past and retry-after 0",
       Http(429, {{"x-ratelimit-reset", reset(-5)}, {"retry-after", "0"}}, ""),
       limited(429, "later")},
      {"a reset now", Http(429, {{"x-ratelimit-reset", reset(0)}}, ""), limited(429, "later")},
      {"a reset of 0", Http(429, {{"x-ratelimit-reset", "0"}, {"retry-after", "30"}}, ""),
       limited(429, "in 1 minute")},
      {"retry-after", Http(429, {{"retry-after", "120"}}, ""), limited(429, "in 2 minutes")},
      {"retry-after as a date", Http(429, {{"retry-after", "Wed, 21 Oct 2026 07:28:00 GMT"}}, ""),
       limited(429, "later")},
      {"a leading zero", Http(429, {{"x-ratelimit-reset", "0" + reset(90)}}, ""),
       limited(429, "later")},
      {"16 digits", Http(429, {{"retry-after", "1000000000000000"}}, ""), limited(429, "later")},
      {"a sign", Http(429, {{"retry-after", "+60"}}, ""), limited(429, "later")},
      {"only the first header counts",
       Http(429, {{"x-ratelimit-reset", "soon"}, {"x-ratelimit-reset", reset(90)}}, ""),
       limited(429, "later")},
      {"names in any case", Http(429, {{"X-RateLimit-Reset", reset(90)}}, ""),
       limited(429, "in 2 minutes")},
      {"403 with requests left",
       Http(403, {{"x-ratelimit-remaining", "12"}}, "{\"message\":\"Forbidden\"}"),
       {ResultKind::HttpError, kFailed,
        "GitHub answered with an error (HTTP 403). Try again later.",
        "check failed: HTTP 403: Forbidden"}},
      {"403 whose body says so",
       Http(403, {{"x-ratelimit-remaining", "12"}}, "API RATE LIMIT exceeded"),
       limited(403, "later")},
      {"403 with only the body", Http(403, {}, "rate limit"), limited(403, "later")},
      {"403 with a shorter body", Http(403, {}, "rate limi"), forbidden},
      {"403 with 00 left", Http(403, {{"x-ratelimit-remaining", "00"}}, ""), forbidden},
      {"403: the first remaining header counts",
       Http(403, {{"X-RateLimit-Remaining", "5"}, {"x-ratelimit-remaining", "0"}}, ""), forbidden},
  });
}

TEST(Evaluate, ErrorStatusesLogTheServicesMessage) {
  const Want not_found{ResultKind::HttpError, kFailed,
                       "GitHub found no release of Vantrel: Kelvane (HTTP 404).",
                       "check failed: HTTP 404: Not Found"};
  ExpectResults({
      {"404",
       Http(404, {}, R"({"message":"Not Found","documentation_url":"https://docs.github.com"})"),
       not_found},
      {"500 with an empty body",
       Http(500, {}, ""),
       {ResultKind::HttpError, kFailed,
        "GitHub answered with an error (HTTP 500). Try again later.", "check failed: HTTP 500"}},
      {"502 with a page",
       Http(502, {}, "<html>Bad gateway</html>"),
       {ResultKind::HttpError, kFailed,
        "GitHub answered with an error (HTTP 502). Try again later.", "check failed: HTTP 502"}},
      {"a message made one line of 160 bytes",
       Http(404, {}, "{\"message\":\"Not\\nFound " + std::string(300, 'x') + "\"}"),
       {ResultKind::HttpError, kFailed, "GitHub found no release of Vantrel: Kelvane (HTTP 404).",
        "check failed: HTTP 404: Not Found " + std::string(147, 'x') + "..."}},
      {"an empty message",
       Http(404, {}, R"({"message":""})"),
       {ResultKind::HttpError, kFailed, "GitHub found no release of Vantrel: Kelvane (HTTP 404).",
        "check failed: HTTP 404"}},
      {"a status the parser can't give",
       Http(0, {}, ""),
       {ResultKind::HttpError, kFailed, "GitHub answered with an error (HTTP 0). Try again later.",
        "check failed: HTTP 0"}},
  });
}

TEST(Evaluate, TheReleaseComparedWithThisBuild) {
  const std::string notes_body = fmt::format(
      R"({{"tag_name":"v9.0.0","name":"v9.0.0","html_url":"{}","body":"## Fixes\n\n- one"}})",
      Page("tag/v9.0.0"));
  const Want up_to_date_ignored_rc{
      ResultKind::UpToDate, "You're up to date (v1.2.3)", kNewest,
      "up to date: running v1.2.3; the latest, v9.0.0-rc.1, is a draft or pre-release (ignored)"};
  const Want ignored_9{
      ResultKind::UpToDate, "You're up to date (v1.2.3)", kNewest,
      "up to date: running v1.2.3; the latest, v9.0.0, is a draft or pre-release (ignored)"};
  const std::string escaping = Page("%2E%2e/%2e%2e/other/repo/releases/tag/v1");
  ExpectResults({
      {"a newer release",
       Http(200, {}, notes_body),
       {ResultKind::UpdateAvailable, "v9.0.0 is available", "You have v1.2.3.",
        "v9.0.0 is available (running v1.2.3): " + Page("tag/v9.0.0"), "9.0.0",
        Page("tag/v9.0.0")}},
      {"a release candidate", Http(200, {}, ReleaseBody("v9.0.0-rc.1")), up_to_date_ignored_rc},
      {"a draft", Http(200, {}, ReleaseBody("v9.0.0", ",\"draft\":true")), ignored_9},
      {"a pre-release",
       Http(200, {}, ReleaseBody("v9.0.0", ",\"prerelease\":true,\"draft\":false")), ignored_9},
      {"the same version",
       Http(200, {}, ReleaseBody("v1.2.3")),
       {ResultKind::UpToDate, "You're up to date (v1.2.3)", kNewest,
        "up to date: running v1.2.3, the latest release is v1.2.3", "1.2.3"}},
      {"an older release",
       Http(200, {}, ReleaseBody("v1.2.3")),
       {ResultKind::UpToDate, "You're up to date (v1.3.0)",
        "The newest release is v1.2.3; this build is newer.",
        "up to date: running v1.3.0, the latest release is v1.2.3", "1.2.3"},
       "1.3.0"},
      {"an older build",
       Http(200, {}, ReleaseBody("v1.2.3")),
       {ResultKind::UpdateAvailable, "v1.2.3 is available", "You have v1.2.2.",
        "v1.2.3 is available (running v1.2.2): " + Page("tag/v1.2.3"), "1.2.3", Page("tag/v1.2.3")},
       "v1.2.2+local"},
      {"this build's pre-release is older than its release",
       Http(200, {}, ReleaseBody("1.2.3")),
       {ResultKind::UpdateAvailable, "v1.2.3 is available", "You have v1.2.3-beta.2.",
        "v1.2.3 is available (running v1.2.3-beta.2): " + Page("tag/1.2.3"), "1.2.3",
        Page("tag/1.2.3")},
       "1.2.3-beta.2"},
      {"a page outside the releases page",
       Http(200, {},
            R"({"tag_name":"v2.0.0","html_url":"https://example.com/releases/tag/v2.0.0"})"),
       {ResultKind::UpdateAvailable, "v2.0.0 is available", "You have v1.2.3.",
        fmt::format("v2.0.0 is available (running v1.2.3): {}", LatestReleasePage()), "2.0.0"}},
      {"encoded dots in the page",
       Http(200, {}, fmt::format(R"({{"tag_name":"v2.0.0","html_url":"{}"}})", escaping)),
       {ResultKind::UpdateAvailable, "v2.0.0 is available", "You have v1.2.3.",
        fmt::format("v2.0.0 is available (running v1.2.3): {}", LatestReleasePage()), "2.0.0"}},
      {"no page",
       Http(200, {}, R"({"tag_name":"v2.0.0","html_url":null})"),
       {ResultKind::UpdateAvailable, "v2.0.0 is available", "You have v1.2.3.",
        fmt::format("v2.0.0 is available (running v1.2.3): {}", LatestReleasePage()), "2.0.0"}},
  });
}

TEST(Evaluate, ReleasesThatCantBeRead) {
  const auto unreadable = [](std::string log) {
    return Want{ResultKind::Unreadable, kFailed, kUnreadable, "check failed: " + log};
  };
  const std::string long_tag = "x\n" + std::string(100, 't');
  ExpectResults({
      {"a tag of the wrong type", Http(200, {}, "{\"tag_name\": 5}"),
       unreadable("unreadable answer: \"tag_name\" of the wrong type at byte 13")},
      {"an empty body", Http(200, {}, ""), unreadable("unreadable answer: an empty answer")},
      {"not JSON", Http(200, {}, "<html>"),
       unreadable("unreadable answer: not a JSON object at byte 0")},
      {"no tag", Http(200, {}, R"({"name":"v9.0.0"})"),
       unreadable("unreadable answer: no tag_name")},
      {"a tag that isn't a version", Http(200, {}, R"({"tag_name":"latest"})"),
       unreadable("unreadable answer: the tag \"latest\" isn't a version")},
      {"a long tag of two lines",
       Http(200, {}, "{\"tag_name\":\"x\\n" + std::string(100, 't') + "\"}"),
       unreadable("unreadable answer: the tag \"x " + std::string(35, 't') +
                  "...\" isn't a version")},
      {"this build's version doesn't parse",
       Http(200, {}, ReleaseBody("v9.0.0")),
       {ResultKind::Unreadable, kFailed,
        "This build's version (1.2) can't be compared with releases.",
        "check failed: this build's version \"1.2\" isn't a version"},
       "1.2"},
      {"nor does a release's, which is reported first", Http(200, {}, R"({"tag_name":"nightly"})"),
       unreadable("unreadable answer: the tag \"nightly\" isn't a version"), "1.2"},
  });
  // A version text that doesn't parse is shown as one line of at most 40 bytes.
  const Result r =
      Evaluate(Other(AnswerKind::Offline, ""), "dev build\n" + std::string(60, 'b'), kNow);
  EXPECT_EQ(r.this_version, "dev build " + std::string(27, 'b') + "...");
  EXPECT_EQ(Evaluate(Other(AnswerKind::Offline, ""), "v2.0.0-rc.1+build.5", kNow).this_version,
            "2.0.0-rc.1");
}

TEST(Evaluate, AnUpdateCarriesItsNameAndNotes) {
  const std::string body = fmt::format(
      R"({{"tag_name":"v9.0.0","name":"v9.0.0","html_url":"{}","body":"## Fixes\n\n- one"}})",
      Page("tag/v9.0.0"));
  const Result r = Evaluate(Http(200, {}, body), kThis, kNow);
  ASSERT_EQ(r.kind, ResultKind::UpdateAvailable);
  EXPECT_EQ(r.this_version, "1.2.3");
  EXPECT_EQ(r.release_name, "v9.0.0");
  const std::vector<ui::StyledLine> notes = {{2, "Fixes"}, {3, ""}, {1, "one"}};
  EXPECT_EQ(r.notes, notes);
  EXPECT_FALSE(r.notes_cut);

  std::string paragraphs;
  for (int i = 0; i < 76; ++i) paragraphs += (i == 0 ? "" : "\\n\\n") + fmt::format("w{}", i);
  const std::string long_name = "**Big** release\\r\\n" + std::string(200, 'n');
  const Result many = Evaluate(
      Http(
          200, {},
          fmt::format(R"({{"tag_name":"v9.0.0","name":"{}","body":"{}"}})", long_name, paragraphs)),
      kThis, kNow);
  ASSERT_EQ(many.kind, ResultKind::UpdateAvailable);
  EXPECT_EQ(many.notes.size(), 149u);
  EXPECT_TRUE(many.notes_cut);
  EXPECT_EQ(many.release_name, "Big release " + std::string(105, 'n') + "...");
}

TEST(Evaluate, RawAnswersThroughTheParser) {
  // A canned answer with headers, as a file would hold it.
  HttpAnswer http;
  ASSERT_TRUE(
      ParseHttpAnswer(fmt::format("HTTP/1.1 403 rate limit exceeded\r\nX-RateLimit-Remaining: 0\r\n"
                                  "X-RateLimit-Reset: {}\r\n\r\n{{\"message\":\"API rate limit\"}}",
                                  kNow + 90),
                      &http));
  Answer answer = Http(http.status, http.headers, http.body);
  const Result r = Evaluate(answer, kThis, kNow);
  EXPECT_EQ(r.kind, ResultKind::RateLimited);
  EXPECT_EQ(r.message, "GitHub's limit of 60 checks an hour is used up. Try again in 2 minutes.");
  EXPECT_EQ(r.log_line, "check failed: rate-limited (HTTP 403, try again in 2 minutes)");
}

}  // namespace
}  // namespace update
