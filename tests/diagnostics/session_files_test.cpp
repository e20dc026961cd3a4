// Ordering and pruning of session-named files (no standard-error redirection involved).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "diagnostics/session_log.h"
#include "tests/diagnostics/session_log_child.h"

namespace {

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
  EXPECT_FALSE(diag::SessionFileOlder("2026-01-02_03-04-05.log", "2026-01-02_03-04-05.log", ".log"));
}

TEST(SessionFiles, PruneFilesRemovesTheOldestMatchingRegularFilesOnly) {
  sessiontest::TempFolder folder;
  const auto dir = folder.path;
  const std::vector<std::string> crash = {
      "crash-2026-01-01_00-00-00.txt", "crash-2026-01-01_00-00-00-2.txt",
      "crash-2026-01-01_00-00-01.txt", "crash-2026-01-02_00-00-00.txt",
      "crash-2026-01-03_00-00-00.txt", "crash-2026-01-03_00-00-00-2.txt",
      "crash-2026-01-03_00-00-00-3.txt"};
  for (const auto& name : crash) std::ofstream(dir / name) << "x";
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
  EXPECT_EQ(sessiontest::FileNames(dir).size(), names.size());
  diag::PruneFiles(dir / "missing", "", ".log", 0);  // a folder that isn't there: nothing
}

}  // namespace
