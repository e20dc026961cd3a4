// The built program running the sample's xma scenario headless: a looped stream across two
// buffers decoded through libavcodec (the packet writer's frames are refused, so silent), 320
// contexts taken; with DFMNW_XMA_STATS the monitor's statistics line counts the frames.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/program_child.h"

namespace fs = std::filesystem;

namespace {

// Starts the built program as a child process on one scenario image and judges it by its exit code
// and its text. A test gets a directory of its own before it runs and loses it afterwards, output
// included. Run settles the child's environment, waits for the exit, and returns the text with the
// code. One test leaves the statistics switch out, the other sets it.
class XmaScenario : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("xma-e2e-" + std::to_string(getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier process with the same id would otherwise lend this run its
    // old files.
    fs::remove_all(root_);
    fs::create_directories(root_ / "cwd");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Run(const std::map<std::string, std::optional<std::string>>& extra, int& code) {
    const fs::path scenario =
        fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / "xma" / "default.xex";
    auto env = test_support::HeadlessEnv(root_);
    for (const char* name : {"DFMNW_XMA", "DFMNW_XMA_SILENT", "DFMNW_XMA_LOG", "DFMNW_XMA_LOG_CTX",
                             "DFMNW_XMA_STATS"}) {
      env[name] = std::nullopt;
    }
    // The caller's values go in last; applied before the loop above, a requested switch would be
    // emptied again.
    for (const auto& [variable, value] : extra) env[variable] = value;
    test_support::ProgramChild child({std::getenv("VANTREL_PROGRAM"), scenario.string()}, env,
                                     root_ / "output.txt", root_ / "cwd");
    code = child.Wait();
    return child.Output();
  }

  fs::path root_;
};

TEST_F(XmaScenario, PassesItsChecks) {
  int code = -1;
  const std::string output = Run({}, code);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[runtime] entry point returned 00000000\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("[xma]"), std::string::npos) << output;
}

TEST_F(XmaScenario, TheStatisticsLineCountsTheFrames) {
  int code = -1;
  const std::string output = Run({{"DFMNW_XMA_STATS", "1"}}, code);
  EXPECT_EQ(code, 0) << output;
  std::smatch match;
  // The groups in match point into output, so output has to stay alive and unchanged while they
  // are read.
  ASSERT_TRUE(std::regex_search(output, match,
                                std::regex(R"(\[xma\] stats: (\d+) frames \((\d+) silent, 0 skipped\), )")))
      << output;
  // Without this check, a run of 0 frames with 0 silent would satisfy the equality below.
  EXPECT_GT(std::stoul(match[1]), 0u);
  EXPECT_EQ(match[1], match[2]);
  EXPECT_NE(output.find("[xma] loop via init: count 1 "), std::string::npos) << output;
  EXPECT_NE(output.find("[runtime] entry point returned 00000000\n"), std::string::npos) << output;
}

}  // namespace
