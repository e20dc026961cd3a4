// Canned answers through a whole check, as DFMNW_UPDATE_URL names them: every kind a file can
// give, the first-line words and what only looks like them, raw HTTP answers, the 1 MiB cap at
// its edge, "file://" and short values. Each case runs StartCheck to its end and checks the
// result, the one "[update]" line with the file named in it, and the 10-second toast.
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/build_info.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/scoped_env.h"
#include "tests/update/check_support.h"

namespace {

using update::ResultKind;
using update_test::IsCheckLine;
using update_test::RunOneCheck;
using update_test::UpdateLines;

// The one title that every failed check shares, whatever its kind; the toast puts it in front of
// the message.
constexpr const char* kFailedTitle = "Couldn't check for updates";
constexpr const char* kUnreadable = "GitHub's answer couldn't be read. Try again later.";

struct Case {
  const char* what;
  std::string value;  // DFMNW_UPDATE_URL
  std::string source_path;  // the path the log line names
  ResultKind kind;
  std::string message;
  std::string log_line;  // empty: only "check failed: unreadable answer: " is fixed
};

// A release object padded (in its notes, which an older release never reads) to `size` bytes.
std::string PaddedRelease(std::size_t size) {
  std::string text = R"({"tag_name":"v0.0.2","body":")";
  const std::string end = "\"}";
  // Fills the notes so that the whole text has exactly the size asked for. The opening takes 29
  // bytes and the end 2, so 1,048,576 leaves 1,048,545 of filler. A size below 31 would wrap the
  // unsigned subtraction.
  text.append(size - text.size() - end.size(), 'x');
  return text + end;
}

// Fixture that lays out every canned file in a temporary folder and makes that folder the working
// directory, which the relative value "https:" needs. The working directory belongs to the whole
// process, so it is put back after each test.
class CannedAnswers : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    for (const char* name :
         {"offline.txt", "offline_line_end.txt", "offline_crlf.txt", "timeout.txt",
          "timeout_line_end.txt", "offline_trailing_blank.txt", "offline_capitals.txt",
          "empty.txt", "http_200_old.txt", "http_403_rate_limit.txt", "http_404.txt",
          "http_refused.txt", "release_v9.json"}) {
      update_test::WriteFile(folder_ / name, update_test::CannedFile(name));
    }
    // The two sizes lie on either side of the cap: 1024 * 1024 bytes is still read as a release,
    // and one byte more is refused.
    update_test::WriteFile(folder_ / "exactly_1_MiB.json", PaddedRelease(1'048'576));
    update_test::WriteFile(folder_ / "1_MiB_and_1.json", PaddedRelease(1'048'577));
    // A value of fewer than seven characters is a path, even when it looks like an address.
    update_test::WriteFile(folder_ / "https:", "offline");
    // Comes last, once the files are written. Without it the value "https:" would be looked up in
    // whatever folder the tests were started from.
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  }
  // Runs before folder_ is destroyed, so the process has left the folder by the time it is cleaned
  // up.
  void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }

  std::string Path(const char* name) const { return (folder_ / name).string(); }

  TempFolder folder_;
  char old_cwd_[PATH_MAX] = {};
};

TEST_F(CannedAnswers, EachFileGivesItsResultLineAndToast) {
  // Goes into the expected log lines, so they follow the build's version. The up-to-date cases
  // still need a build newer than v0.0.2.
  const std::string running = build::Version();
  const std::string offline_message = "No connection to GitHub. Check that this device is online.";
  const std::string timeout_message = "GitHub didn't answer within 10 seconds. Try again later.";
  // No file of this name is written in SetUp, so opening it fails.
  const std::string missing = Path("no_such_file.txt");
  // Only a first line that is exactly the lower-case word counts as a canned failure; a trailing
  // blank or capitals turn the file into an ordinary body, which then can't be read as a release.
  // A missing file and a folder give the same NoConnection result, with the path in the message.
  const std::vector<Case> cases = {
      {"offline without a line end", Path("offline.txt"), Path("offline.txt"),
       ResultKind::NoConnection, offline_message, "check failed: offline (canned)"},
      {"offline, a line end and more", Path("offline_line_end.txt"), Path("offline_line_end.txt"),
       ResultKind::NoConnection, offline_message, "check failed: offline (canned)"},
      {"offline and CR LF", Path("offline_crlf.txt"), Path("offline_crlf.txt"),
       ResultKind::NoConnection, offline_message, "check failed: offline (canned)"},
      {"timeout without a line end", Path("timeout.txt"), Path("timeout.txt"),
       ResultKind::TimedOut, timeout_message, "check failed: timed out (canned)"},
      {"timeout and a line end", Path("timeout_line_end.txt"), Path("timeout_line_end.txt"),
       ResultKind::TimedOut, timeout_message, "check failed: timed out (canned)"},
      {"offline with a trailing blank is a body", Path("offline_trailing_blank.txt"),
       Path("offline_trailing_blank.txt"), ResultKind::Unreadable, kUnreadable, ""},
      {"OFFLINE in capitals is a body", Path("offline_capitals.txt"),
       Path("offline_capitals.txt"), ResultKind::Unreadable, kUnreadable, ""},
      {"an empty file is an empty body", Path("empty.txt"), Path("empty.txt"),
       ResultKind::Unreadable, kUnreadable, "check failed: unreadable answer: an empty answer"},
      {"a raw 200 answer with headers", Path("http_200_old.txt"), Path("http_200_old.txt"),
       ResultKind::UpToDate, "The newest release is v0.0.1; this build is newer.",
       fmt::format("up to date: running v{}, the latest release is v0.0.1", running)},
      {"a raw 403 with the rate-limit headers", Path("http_403_rate_limit.txt"),
       Path("http_403_rate_limit.txt"), ResultKind::RateLimited,
       "GitHub's limit of 60 checks an hour is used up. Try again later.",
       "check failed: rate-limited (HTTP 403, try again later)"},
      {"a raw 404 with a message", Path("http_404.txt"), Path("http_404.txt"),
       ResultKind::HttpError, "GitHub found no release of Vantrel: Kelvane (HTTP 404).",
       "check failed: HTTP 404: Not Found"},
      {"a raw answer the parser refuses", Path("http_refused.txt"), Path("http_refused.txt"),
       ResultKind::Unreadable, kUnreadable, "check failed: unreadable answer (canned)"},
      {"a path that can't be opened", missing, missing, ResultKind::NoConnection,
       fmt::format("The check couldn't be made (DFMNW_UPDATE_URL: can't read {}). Try again later.",
                   missing),
       fmt::format("check failed: failed (DFMNW_UPDATE_URL: can't read {})", missing)},
      {"a folder can't be read either", folder_.path().string(), folder_.path().string(),
       ResultKind::NoConnection,
       fmt::format("The check couldn't be made (DFMNW_UPDATE_URL: can't read {}). Try again later.",
                   folder_.path().string()),
       fmt::format("check failed: failed (DFMNW_UPDATE_URL: can't read {})",
                   folder_.path().string())},
      {"exactly 1 MiB is evaluated", Path("exactly_1_MiB.json"), Path("exactly_1_MiB.json"),
       ResultKind::UpToDate, "The newest release is v0.0.2; this build is newer.",
       fmt::format("up to date: running v{}, the latest release is v0.0.2", running)},
      {"1 MiB and one byte is too large", Path("1_MiB_and_1.json"), Path("1_MiB_and_1.json"),
       ResultKind::Unreadable, "GitHub's answer was too large to read. Try again later.",
       "check failed: answer too large (canned)"},
      {"file:// names the same file", "file://" + Path("http_404.txt"), Path("http_404.txt"),
       ResultKind::HttpError, "GitHub found no release of Vantrel: Kelvane (HTTP 404).",
       "check failed: HTTP 404: Not Found"},
      {"a value of six characters is a path", "https:", "https:", ResultKind::NoConnection,
       offline_message, "check failed: offline (canned)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives for one pass of the loop, so each check sees its own case's value.
    test_support::ScopedEnv url("DFMNW_UPDATE_URL", c.value.c_str());
    const update_test::CheckRun run = RunOneCheck();
    // Each check raises the generation by one. This shows that the status belongs to the check
    // just run and isn't left from the case before.
    EXPECT_EQ(run.status.generation, run.before.generation + 1);
    // Fatal, because the next line dereferences the result. A failure here also ends the loop, so
    // later cases don't run.
    ASSERT_TRUE(run.status.result);
    const update::Result& result = *run.status.result;
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.message, c.message);

    const std::vector<std::string> lines = UpdateLines(run.log);
    ASSERT_EQ(lines.size(), 1u) << run.log;
    const std::string source = " from the file " + c.source_path;
    // Two cases leave the text open, the trailing blank and the capitals. What follows the prefix
    // there describes why the body didn't parse, and this test doesn't fix those words.
    if (c.log_line.empty()) {
      EXPECT_TRUE(result.log_line.starts_with("check failed: unreadable answer: ")) << result.log_line;
    } else {
      EXPECT_EQ(result.log_line, c.log_line);
    }
    // Compares with the result's own log_line, not the table's, so the logged line and the stored
    // result must agree even where the table leaves the text open.
    EXPECT_TRUE(IsCheckLine(lines[0], result.log_line, source)) << lines[0];

    // An up-to-date toast is only the title and a full stop, without the message. A failure joins
    // both, as in "Couldn't check for updates: GitHub didn't answer within 10 seconds. Try again
    // later."
    const std::string toast = c.kind == ResultKind::UpToDate
                                  ? result.title + "."
                                  : std::string(kFailedTitle) + ": " + c.message;
    if (c.kind != ResultKind::UpToDate) {
      EXPECT_EQ(result.title, kFailedTitle);
    }
    ASSERT_EQ(run.toasts.size(), 1u);
    EXPECT_EQ(run.toasts[0].text, toast);
    EXPECT_EQ(run.toasts[0].seconds, 10.0);
  }
}

TEST_F(CannedAnswers, ReleaseObjectNewerThanThisBuildIsAnUpdate) {
  test_support::ScopedEnv url("DFMNW_UPDATE_URL", Path("release_v9.json").c_str());
  const update_test::CheckRun run = RunOneCheck();
  ASSERT_TRUE(run.status.result);
  const update::Result& result = *run.status.result;
  // Relies on ReleasesPage ending in a slash, since the tag path is appended directly.
  const std::string page = std::string(update::ReleasesPage()) + "tag/v9.0.0";
  EXPECT_EQ(result.kind, ResultKind::UpdateAvailable);
  EXPECT_EQ(result.title, "v9.0.0 is available");
  EXPECT_EQ(result.download_page, page);
  const std::vector<std::string> lines = UpdateLines(run.log);
  ASSERT_EQ(lines.size(), 1u) << run.log;
  // The line carries the version found, the running one and the download page, followed by the
  // file the answer came from.
  EXPECT_TRUE(IsCheckLine(lines[0],
                          fmt::format("v9.0.0 is available (running v{}): {}", build::Version(), page),
                          " from the file " + Path("release_v9.json")))
      << lines[0];
  ASSERT_EQ(run.toasts.size(), 1u);
  // The toast names the way through the menu instead of the page's address, which only the log
  // line and the result carry.
  EXPECT_EQ(run.toasts[0].text,
            "Vantrel: Kelvane v9.0.0 is available: Settings > Advanced > Check for Updates.");
}

// The bytes alone: what a canned file's first line and size decide before any parsing.
TEST(CannedAnswerBytes, FirstLineSizeAndRawAnswers) {
  // Expected outcome for raw bytes. A status of 0 goes with the rows that yield no HTTP answer at
  // all.
  struct Bytes {
    std::string bytes;
    update::AnswerKind kind;
    std::string detail;
    int32_t status;
  };
  // A lone CR ends the first line just as LF does. "HTTP" without the slash is plain body text,
  // while "HTTP/" is already taken for a raw answer and fails to parse. A raw answer brings its
  // own status, here 204; a plain body is given 200.
  const std::vector<Bytes> cases = {
      {"offline\rmore", update::AnswerKind::Offline, "canned", 0},
      // The words decide even past the cap: what follows the first line is never read.
      {"timeout\n" + std::string(1'048'576, 'x'), update::AnswerKind::TimedOut, "canned", 0},
      {"offlin", update::AnswerKind::Http, "", 200},
      {" offline", update::AnswerKind::Http, "", 200},
      {"HTTP", update::AnswerKind::Http, "", 200},
      {"HTTP/1.1 204 No Content\r\n\r\n", update::AnswerKind::Http, "", 204},
      {"HTTP/", update::AnswerKind::Unreadable, "canned", 0},
      {std::string(1'048'577, ' '), update::AnswerKind::TooLarge, "canned", 0},
  };
  for (const Bytes& c : cases) {
    // Cut to 40 characters, because two of the inputs are over 1 MiB long and would flood a
    // failure message.
    SCOPED_TRACE(c.bytes.substr(0, 40));
    const update::Answer answer = update::CannedAnswer(c.bytes);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.detail, c.detail);
    EXPECT_EQ(answer.http.status, c.status);
    // In this table 200 marks the plain bodies, which must come through unchanged and without
    // headers. The raw 204 answer is left out, since its bytes are a status line and not a body.
    if (c.status == 200) {
      EXPECT_EQ(answer.http.body, c.bytes);
      EXPECT_TRUE(answer.http.headers.empty());
    }
  }
}

}  // namespace
