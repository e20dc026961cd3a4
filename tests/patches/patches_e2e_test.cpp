// The built program running the sample's "patches" scenario headless: every check of the
// world update, the fence poll and the split-screen sites passes, the world-step CSV holds a
// row for every step but the last, and DFMNW_GAME_TIME=0 leaves every step as measured.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "patches/game_time.h"
#include "tests/support/program_child.h"

namespace fs = std::filesystem;

namespace {

// Starts the built program as a child process on a sample scenario and judges it from outside, by
// exit code, captured output and the CSV it writes. The fixture gives each test its own directory,
// emptied before the test and removed after it. A test hands its switches to RunScenario, which
// waits for the child to end; the CSV is parsed with Rows after that, once it is complete. The
// step count has to match what the scenario runs, as the CSV must hold one row fewer, 119.
constexpr int kWorldSteps = 120;

class PatchesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests running at the same time out of each other's
    // directory.
    root_ = fs::temp_directory_path() /
            ("patches-e2e-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "cache");
  }
  void TearDown() override { fs::remove_all(root_); }

  struct Run {
    int exit_code;
    std::string output;
  };
  Run RunScenario(std::map<std::string, std::optional<std::string>> extra) {
    auto env = test_support::HeadlessEnv(root_);
    // The switches go back to no value first; extra is applied after this loop, so a test's own
    // setting wins.
    for (const char* name : {"DFMNW_GAME_TIME", "DFMNW_GAME_TIME_LOG", "DFMNW_LOG_D3D_WAIT", "DFMNW_SPLIT_SCREEN"})
      env[name] = std::nullopt;
    for (auto& [name, value] : extra) env[name] = value;
    // VANTREL_BINARY_DIR and VANTREL_PROGRAM must both be set: neither a path nor a string can be
    // made from the null getenv gives otherwise.
    const fs::path scenario =
        fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / "patches" / "default.xex";
    test_support::ProgramChild child({std::getenv("VANTREL_PROGRAM"), scenario.string()}, env,
                                     root_ / ("output-" + std::to_string(++runs_) + ".txt"), root_);
    const int code = child.Wait();
    return {code, child.Output()};
  }
  // The CSV's rows after its header; fails the test when the header isn't first.
  std::vector<std::vector<std::string>> Rows(const fs::path& csv) {
    std::istringstream text(test_support::ReadWholeFile(csv));
    std::string line;
    std::getline(text, line);
    // getline drops the newline that kStepLogHeader ends with, so it is put back for the
    // comparison.
    EXPECT_EQ(line + "\n", patches::kStepLogHeader);
    std::vector<std::vector<std::string>> rows;
    while (std::getline(text, line)) {
      std::vector<std::string> fields;
      std::istringstream row(line);
      // A trailing comma yields no last field: "a,b," splits into two, so a row whose last column
      // is empty fails the count of seven.
      for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
      EXPECT_EQ(fields.size(), 7u) << line;
      rows.push_back(fields);
    }
    return rows;
  }
  fs::path root_;
  int runs_ = 0;
};

TEST_F(PatchesEndToEnd, TheScenarioPassesAndLogsEveryStepButTheLast) {
  const fs::path csv = root_ / "steps.csv";
  const Run run = RunScenario({{"DFMNW_GAME_TIME_LOG", csv.string()}});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.output;
  const auto rows = Rows(csv);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kWorldSteps - 1));
  for (const auto& row : rows) {
    EXPECT_EQ(row[0], "16.700");                       // measured
    EXPECT_TRUE(row[2] == "0" || row[2] == "1");       // snapped
    EXPECT_EQ(row[3], "1");                            // the game's count of one vblank
    EXPECT_EQ(row[5], row[2] == "1" ? "1" : "0");      // one refresh given when snapped
  }
}

TEST_F(PatchesEndToEnd, GameTimeAsMeasuredSnapsNothing) {
  const fs::path csv = root_ / "steps.csv";
  const Run run = RunScenario({{"DFMNW_GAME_TIME", "0"}, {"DFMNW_GAME_TIME_LOG", csv.string()}});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("[game] game time as measured (DFMNW_GAME_TIME=0)\n"), std::string::npos);
  const auto rows = Rows(csv);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kWorldSteps - 1));
  for (const auto& row : rows) EXPECT_EQ(row[2], "0");
}

TEST_F(PatchesEndToEnd, TheSwitchesPassTheScenarioToo) {
  const Run run = RunScenario({{"DFMNW_SPLIT_SCREEN", "0"}, {"DFMNW_LOG_D3D_WAIT", "1"}});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Matches just the start of the line; split_test.cpp checks its full text. For the wait switch,
  // the test asks only that the scenario still ends well.
  EXPECT_NE(run.output.find("[split] DFMNW_SPLIT_SCREEN=0: one controller only"), std::string::npos);
  EXPECT_NE(run.output.find("[runtime] entry point returned 00000000\n"), std::string::npos);
}

}  // namespace
