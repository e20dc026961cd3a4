// The built program running the sample's "controller" and "controller_a" scenarios headless:
// the engine at the game's addresses with the default layout says nothing of layouts, and with
// Accelerate on A builds player 1's driving map from the layout.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/support/program_child.h"

namespace fs = std::filesystem;

namespace {

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class ControllerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("controller-e2e-" + std::to_string(getpid()) + "-" +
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
  Run RunScenario(const std::string& name, std::optional<std::string> accelerate) {
    auto env = test_support::HeadlessEnv(root_);
    env["DFMNW_CONTROLLER_LOG"] = std::nullopt;
    env["DFMNW_PAD_ACCELERATE"] = accelerate;
    const fs::path scenario =
        fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / name / "default.xex";
    test_support::ProgramChild child({std::getenv("VANTREL_PROGRAM"), scenario.string()}, env,
                                     root_ / ("output-" + name + ".txt"), root_);
    const int code = child.Wait();
    return {code, child.Output()};
  }
  fs::path root_;
};

TEST_F(ControllerEndToEnd, TheDefaultLayoutRunsTheGamesOwnControls) {
  const Run run = RunScenario("controller", std::nullopt);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("[controller]"), std::string::npos) << run.output;
}

TEST_F(ControllerEndToEnd, AccelerateOnADrivesByTheLayout) {
  const Run run = RunScenario("controller_a", "a");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.output;
  EXPECT_EQ(Count(run.output, "[controller] a layout of Settings > Controls > Controller is in use\n"), 1u)
      << run.output;
  EXPECT_NE(run.output.find("[controller] player 0's driving map: the layout (from AD37E45A; the game asked for "
                            "73928352)\n"),
            std::string::npos)
      << run.output;
}

TEST_F(ControllerEndToEnd, EachScenarioFailsItsCheckUnderTheOtherLayout) {
  // The checks see the layout: the default scenario under Accelerate on A fails at the map.
  const Run run = RunScenario("controller", "a");
  EXPECT_NE(run.output.find("[runtime] entry point returned 00000001\n"), std::string::npos) << run.output;
  const Run other = RunScenario("controller_a", std::nullopt);
  EXPECT_NE(other.output.find("[runtime] entry point returned 00000001\n"), std::string::npos) << other.output;
}

}  // namespace
