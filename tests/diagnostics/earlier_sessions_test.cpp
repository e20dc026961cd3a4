// The check of earlier sessions over logs-folder fixtures: what it deletes, renames, prunes,
// logs and announces, and that each new report is announced once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/earlier_sessions.h"
#include "tests/diagnostics/session_log_child.h"
#include "tests/support/stderr_capture.h"
#include "ui/startup_screens.h"

namespace fs = std::filesystem;

namespace {

// Fills a temporary logs folder with pending files and reports, runs the check as the session
// named here, and compares the files left, the captured stderr and the content of .crash-seen. A
// pending file carries its session's start time in its name, and the check must leave the one with
// this stamp alone. The second test runs the check twice on one folder, where .crash-seen carries
// the memory of what was announced from the first run to the second.
constexpr const char* kOwn = "2026-01-02_10-00-00";
// Compared as a whole with the pending toasts, so any change to the wording shown to the player
// has to be made here as well.
constexpr const char* kToast =
    "The game crashed last time and saved a crash report. To send it: Settings (F1, or Back + "
    "Start) > Advanced > Save Bug Report.";

void Put(const fs::path& folder, const std::string& name, const std::string& content) {
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // check reads it. Empty content still creates a file of zero bytes, which is what an unwritten
  // pending file looks like.
  std::ofstream(folder / name, std::ios::binary) << content;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

std::string Seen(const fs::path& folder) { return sessiontest::ReadFile(folder / ".crash-seen"); }

TEST(CrashEarlierSessions, EachEdgeOfTheFolderGivesItsFilesAndLines) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool announce;
    std::set<std::string> after;  // besides .crash-seen
    std::string line;             // expected in the output; empty: no "[crash]" line at all
    // The file holds the newest report's name and a newline. In the case of seven reports the old
    // entry ending in 01 is replaced by the one ending in 07, not added to.
    std::string seen;             // .crash-seen afterwards; empty: absent
  };
  // An empty pending file is deleted, while one with content is renamed to a report, and that
  // report is logged even when announce is false. The "-2" case guards the sort order: '-' comes
  // before '.' in ASCII, so sorting plain file names would take "...01-2.txt" for the older
  // report.
  const Case cases[] = {
      {"an empty earlier pending file is deleted, said only when announcing",
       {{".crash-pending-2026-01-01_09-00-00", ""}, {std::string(".crash-pending-") + kOwn, ""}},
       true,
       {std::string(".crash-pending-") + kOwn},
       "[crash] an earlier session (2026-01-01_09-00-00) ended without quitting: it was stopped "
       "from outside (killed, the system shutting down, the power going) or crashed too hard to "
       "write a report; there is no report to send\n",
       ""},
      {"not said after an update",
       {{".crash-pending-2026-01-01_09-00-00", ""}}, false, {}, "", ""},
      {"a written pending file becomes the newest report",
       {{".crash-pending-2026-01-01_09-00-00", "Vantrel"}, {"crash-2025-12-31_08-00-00.txt", "x"}},
       false,
       {"crash-2026-01-01_09-00-00.txt", "crash-2025-12-31_08-00-00.txt"},
       "[crash] an earlier session crashed: ", "crash-2026-01-01_09-00-00.txt\n"},
      {"seven reports keep five, the newest announced",
       {{"crash-2026-01-01_00-00-01.txt", "1"}, {"crash-2026-01-01_00-00-02.txt", "2"},
        {"crash-2026-01-01_00-00-03.txt", "3"}, {"crash-2026-01-01_00-00-04.txt", "4"},
        {"crash-2026-01-01_00-00-05.txt", "5"}, {"crash-2026-01-01_00-00-06.txt", "6"},
        {"crash-2026-01-01_00-00-07.txt", "7"},
        {".crash-seen", "crash-2026-01-01_00-00-01.txt\n"}},
       true,
       {"crash-2026-01-01_00-00-03.txt", "crash-2026-01-01_00-00-04.txt",
        "crash-2026-01-01_00-00-05.txt", "crash-2026-01-01_00-00-06.txt",
        "crash-2026-01-01_00-00-07.txt"},
       "[crash] an earlier session crashed: ", "crash-2026-01-01_00-00-07.txt\n"},
      {"the second report of one second is the newer",
       {{"crash-2026-01-01_00-00-01.txt", "a"}, {"crash-2026-01-01_00-00-01-2.txt", "b"}},
       true,
       {"crash-2026-01-01_00-00-01.txt", "crash-2026-01-01_00-00-01-2.txt"},
       "[crash] an earlier session crashed: ", "crash-2026-01-01_00-00-01-2.txt\n"},
      {"a report already announced is not announced again",
       {{"crash-2026-01-01_00-00-01.txt", "a"}, {".crash-seen", "crash-2026-01-01_00-00-01.txt\n"}},
       true, {"crash-2026-01-01_00-00-01.txt"}, "", "crash-2026-01-01_00-00-01.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sessiontest::TempFolder temp;
    const fs::path folder = temp.path;
    for (const auto& [name, content] : c.files) Put(folder, name, content);
    // Capturing starts after the files are in place, so the output covers just the check.
    test_support::StderrCapture capture;
    diag::CheckEarlierSessionsIn(folder, kOwn, c.announce);
    const std::string output = capture.Take();
    std::set<std::string> after = Names(folder);
    // .crash-seen is taken out of the set because its content is compared separately below.
    after.erase(".crash-seen");
    EXPECT_EQ(after, c.after);
    // An empty expectation needs its own branch: searching for an empty string succeeds in any
    // output and would prove nothing.
    if (c.line.empty()) {
      EXPECT_EQ(output.find("[crash]"), std::string::npos) << output;
    } else {
      EXPECT_NE(output.find(c.line), std::string::npos) << output;
    }
    // A missing file counts as empty, which is how the cases without an announcement expect it.
    EXPECT_EQ(fs::exists(folder / ".crash-seen") ? Seen(folder) : "", c.seen);
  }
}

TEST(CrashEarlierSessions, ANewReportIsAnnouncedOnceWithAFifteenSecondToast) {
  sessiontest::TempFolder temp;
  const fs::path folder = temp.path;
  Put(folder, "crash-2026-01-01_00-00-01.txt", "a");
  test_support::StderrCapture capture;
  diag::CheckEarlierSessionsIn(folder, kOwn, true);
  // The line must give the report's full path, so the player can find the file from the log.
  EXPECT_NE(capture.Take().find("[crash] an earlier session crashed: " +
                                (folder / "crash-2026-01-01_00-00-01.txt").string() + "\n"),
            std::string::npos);
  int toasts = 0;
  for (const ui::Toast& t : ui::PendingToasts()) {
    // Toasts with another text are passed over, so the count covers this message alone.
    if (t.text != kToast) continue;
    ++toasts;
    EXPECT_EQ(t.seconds, 15);
  }
  EXPECT_EQ(toasts, 1);

  // The folder is unchanged apart from the .crash-seen left by the first run, and that must be
  // enough to keep the report quiet. The test relies on Take returning only what was written since
  // the previous Take.
  diag::CheckEarlierSessionsIn(folder, kOwn, true);
  EXPECT_EQ(capture.Take().find("[crash]"), std::string::npos);
}

}  // namespace
