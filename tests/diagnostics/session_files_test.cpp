// Ordering and pruning of session-named files (no standard-error redirection involved).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>

#include "diagnostics/session_log.h"
#include "tests/diagnostics/session_log_child.h"
#include "tests/support/scoped_env.h"

namespace {

// Plain text order would get some of these pairs wrong. '-' sorts before '.', so "-2.log" would
// come before the ".log" of the first run in that second, and "-10" would come before "-9".
TEST(SessionFiles, SessionFileOlderOrdersRunsOfOneSecondAfterTheFirstRun) {
  struct Case {
    const char* older;
    const char* newer;
    const char* suffix;
  };
  const Case cases[] = {
      {"2026-01-02_03-04-05.log", "2026-01-02_03-04-05-2.log", ".log"},
      {"2026-01-02_03-04-05-2.log", "2026-01-02_03-04-05-3.log", ".log"},
      {"2026-01-02_03-04-05-9.log", "2026-01-02_03-04-06.log", ".log"},
      {"2026-01-02_03-04-59-9.log", "2026-01-02_03-05-00.log", ".log"},
      {"2025-12-31_23-59-59.log", "2026-01-01_00-00-00.log", ".log"},
      {"crash-2026-01-02_03-04-05.txt", "crash-2026-01-02_03-04-05-2.txt", ".txt"},
      {"crash-2026-01-02_03-04-05-2.txt", "crash-2026-01-02_03-04-06.txt", ".txt"},
      {"hang-2026-01-02_03-04-05-1.txt", "hang-2026-01-02_03-04-05-2.txt", ".txt"},
      {"hang-2026-01-02_03-04-05-9.txt", "hang-2026-01-02_03-04-05-10.txt", ".txt"},
      {"hang-2026-01-02_03-04-05-2.txt", "hang-2026-01-02_03-04-05-2-1.txt", ".txt"},
      {"hang-2026-01-02_03-04-05-2-12.txt", "hang-2026-01-02_03-04-06-1.txt", ".txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.older) + " < " + c.newer);
    EXPECT_TRUE(diag::SessionFileOlder(c.older, c.newer, c.suffix));
    EXPECT_FALSE(diag::SessionFileOlder(c.newer, c.older, c.suffix));
  }
  // A name is not older than itself. A sort's comparator has to answer false for equal names, or
  // the sort's behaviour is undefined.
  EXPECT_FALSE(diag::SessionFileOlder("2026-01-02_03-04-05.log", "2026-01-02_03-04-05.log", ".log"));
}

TEST(SessionFiles, PruneFilesRemovesTheOldestMatchingRegularFilesOnly) {
  sessiontest::TempFolder folder;
  const auto dir = folder.path;
  // Listed oldest first: the checks below rely on indices 0 and 1 being the two that go when five
  // of the seven may stay.
  const std::vector<std::string> crash = {
      "crash-2026-01-01_00-00-00.txt", "crash-2026-01-01_00-00-00-2.txt",
      "crash-2026-01-01_00-00-01.txt", "crash-2026-01-02_00-00-00.txt",
      "crash-2026-01-03_00-00-00.txt", "crash-2026-01-03_00-00-00-2.txt",
      "crash-2026-01-03_00-00-00-3.txt"};
  for (const auto& name : crash) std::ofstream(dir / name) << "x";
  // Four decoys dated before the real reports, so one counted by mistake would be the first to go:
  // a leading dot, another extension, no prefix, and a folder whose name matches in full.
  std::ofstream(dir / ".crash-2000-01-01_00-00-00.txt") << "x";
  std::ofstream(dir / "crash-2000-01-01_00-00-00.log") << "x";
  std::ofstream(dir / "2000-01-01_00-00-00.txt") << "x";
  std::filesystem::create_directory(dir / "crash-1999-01-01_00-00-00.txt");

  diag::PruneFiles(dir, "crash-", ".txt", 5);
  auto names = sessiontest::FileNames(dir);
  std::set<std::string> left(names.begin(), names.end());
  EXPECT_FALSE(left.count(crash[0]));
  EXPECT_FALSE(left.count(crash[1]));
  for (std::size_t i = 2; i < crash.size(); ++i) EXPECT_TRUE(left.count(crash[i])) << crash[i];
  for (const char* other : {".crash-2000-01-01_00-00-00.txt", "crash-2000-01-01_00-00-00.log",
                            "2000-01-01_00-00-00.txt", "crash-1999-01-01_00-00-00.txt"}) {
    EXPECT_TRUE(left.count(other)) << other;
  }

  diag::PruneFiles(dir, "crash-", ".txt", 5);  // nothing more to do
  // The listing in names is from after the first call, so an equal count means the second call
  // removed nothing.
  EXPECT_EQ(sessiontest::FileNames(dir).size(), names.size());
  diag::PruneFiles(dir / "missing", "", ".log", 0);  // a folder that isn't there: nothing
}

TEST(SessionFiles, TheSparedFileIsKeptWhenLaterDatedFilesExist) {
  // The clock was set back: five logs are dated after this session's own.
  sessiontest::TempFolder folder;
  const auto dir = folder.path;
  const std::vector<std::string> later = {"2027-01-01_00-00-00.log", "2027-01-02_00-00-00.log",
                                          "2027-01-03_00-00-00.log", "2027-01-04_00-00-00.log",
                                          "2027-01-05_00-00-00.log"};
  for (const auto& name : later) std::ofstream(dir / name) << "x";
  // By its name this log is the oldest of the six, so with a limit of five it would be the one
  // removed if it weren't passed as the spared file.
  const std::string own = "2026-06-01_12-00-00.log";
  std::ofstream(dir / own) << "x";
  diag::PruneFiles(dir, "", ".log", 5, own);
  auto names = sessiontest::FileNames(dir);
  const std::set<std::string> left(names.begin(), names.end());
  EXPECT_TRUE(left.count(own)) << "this session's own log";
  EXPECT_FALSE(left.count(later[0])) << "the oldest of the others makes room for it";
  // The spared file counts towards the limit: it stays with the four latest, not on top of five
  // others.
  EXPECT_EQ(left.size(), 5u);
}

// The session logs of a folder, by name.
std::set<std::string> LogNames(const std::filesystem::path& folder) {
  std::set<std::string> logs;
  for (const std::string& name : sessiontest::FileNames(folder)) {
    if (name.ends_with(".log")) logs.insert(name);
  }
  return logs;
}

// Starts as the program makes them, with the clock injected: the log file of the stamp first,
// then the pruning of the copy that holds the lock.
TEST(SessionFiles, NineStartsInOneSecondEachGetTheirOwnNameAndTheNewestFiveStay) {
  sessiontest::TempFolder folder;
  const test_support::ScopedEnv data_home("XDG_DATA_HOME", (folder.path / "data").c_str());
  const test_support::ScopedEnv log_on("DFMNW_SESSION_LOG", nullptr);
  ASSERT_EQ(diag::MakeLogsFolder(), 0);
  const std::filesystem::path logs = folder.Logs();
  // The pruning below is given no folder, so this has to hold first: otherwise it would work on a
  // folder other than the temporary one.
  ASSERT_EQ(logs, diag::LogsFolder());
  // Oldest first: two logs of the second before, then each start's own.
  std::vector<std::string> all = {"2026-03-04_05-06-06.log", "2026-03-04_05-06-06-2.log"};
  for (const std::string& earlier : all) std::ofstream(logs / earlier) << "earlier\n";

  const std::string stamp = "2026-03-04_05-06-07";
  std::vector<std::string> names;
  for (int start = 1; start <= 9; ++start) {
    SCOPED_TRACE(start);
    const diag::SessionLogFile made = diag::CreateSessionLogFile(logs, stamp);
    ASSERT_GE(made.fd, 0) << std::strerror(made.error);
    // The descriptor is the caller's to close; the file stays behind for the pruning to count.
    close(made.fd);
    // After start 6 the pruning has removed the plain name, yet start 7 must get "-7" and not the
    // freed name: a reused name would look older than logs made before it.
    EXPECT_EQ(made.name, start == 1 ? stamp : stamp + "-" + std::to_string(start));
    EXPECT_EQ(made.path, logs / (made.name + ".log"));
    names.push_back(made.name + ".log");
    all.push_back(made.name + ".log");
    diag::PruneSessionLogs();
    // This start's own file is always among those kept, with the ones just before it.
    const std::size_t kept = std::min(diag::kKeptSessionLogs, all.size());
    // The names in all are in order of age, so its tail is what must be left. After start 1 it
    // holds three names and nothing goes; after start 4 it holds six and the oldest is removed.
    // The minimum keeps the tail from starting before the first name.
    EXPECT_EQ(LogNames(logs), std::set<std::string>(all.end() - kept, all.end()));
  }
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 9u);

  // A tenth start in that second has no name left, and removes nothing.
  const diag::SessionLogFile tenth = diag::CreateSessionLogFile(logs, stamp);
  // With "-9" present there is no higher number to take, even though pruning has freed lower ones.
  EXPECT_EQ(tenth.fd, -1);
  EXPECT_EQ(tenth.error, EEXIST);
  EXPECT_EQ(LogNames(logs).size(), diag::kKeptSessionLogs);
}

// The new name is one above the highest number in use, not the first free one, so gaps left by
// pruning are not filled again.
TEST(SessionFiles, ANewNameSortsAfterEveryNameOfItsSecondThatIsLeft) {
  struct Case {
    const char* what;
    std::vector<std::string> present;
    std::string expected;  // empty: no name is left
  };
  const std::string stamp = "2026-03-04_05-06-07";
  // "-4" alone gives "-5" although the plain name, "-2" and "-3" are free. A folder takes up a
  // name just as a file does. "-x", "-10" and ".txt" don't count, so the plain name is still
  // given. After "-9" nothing is left.
  const Case cases[] = {
      {"an empty folder", {}, stamp},
      {"another second only", {"2026-03-04_05-06-08.log"}, stamp},
      {"the plain name", {stamp + ".log"}, stamp + "-2"},
      {"gaps below the highest", {stamp + "-4.log"}, stamp + "-5"},
      {"a folder holds its name", {stamp + "-3.log/"}, stamp + "-4"},
      {"other names of the stamp", {stamp + "-x.log", stamp + "-10.log", stamp + ".txt"}, stamp},
      {"the last number taken", {stamp + "-9.log"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sessiontest::TempFolder folder;
    for (const std::string& name : c.present) {
      // A trailing slash in the table asks for a folder; it is cut off before the folder is made.
      if (name.ends_with("/")) {
        std::filesystem::create_directory(folder.path / name.substr(0, name.size() - 1));
      } else {
        std::ofstream(folder.path / name) << "x";
      }
    }
    const diag::SessionLogFile made = diag::CreateSessionLogFile(folder.path, stamp);
    if (made.fd >= 0) close(made.fd);
    EXPECT_EQ(made.name, c.expected);
    EXPECT_EQ(made.fd >= 0, !c.expected.empty());
  }
}

// The text counts KiB and the result is in bytes. Zero, a negative number or no digits at all give
// the default. "0012" is read as decimal 12, so 12,288 bytes, not as octal 10.
TEST(SessionFiles, LogCapTextSkipsBlanksAndAPlusReadsLeadingDigitsAndSaturates) {
  constexpr std::uint64_t kDefault = diag::kDefaultLogCapBytes;
  constexpr std::uint64_t kLargest = ~std::uint64_t{0};
  struct Case {
    const char* text;
    std::uint64_t cap;
  };
  // At the upper edge, 18014398509481983 is 2^54 - 1; times 1024 that is 2^64 - 1024, which still
  // fits in 64 bits. One more would give 2^64 and wrap to 0, so the result is held at the largest
  // value instead.
  const Case cases[] = {
      {nullptr, kDefault},
      {"", kDefault},
      {"0", kDefault},
      {"000", kDefault},
      {"abc", kDefault},
      {"-3", kDefault},
      {"+", kDefault},
      {" +-3", kDefault},
      {"1", 1024},
      {"0012", 12 * 1024},
      {"12abc", 12 * 1024},
      {"  \t+7", 7 * 1024},
      {"+16384", 16384ull * 1024},
      {"1 2", 1024},
      {"18014398509481983", 18014398509481983ull * 1024},  // the largest whole number of KiB
      {"18014398509481984", kLargest},
      {"9223372036854775807", kLargest},  // the largest long long
      {"9223372036854775808", kLargest},
      {"99999999999999999999999999999", kLargest},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diag::LogCapFromText(c.text), c.cap) << (c.text ? c.text : "(unset)");
  }
}

}  // namespace
