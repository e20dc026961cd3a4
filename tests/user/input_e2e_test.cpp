// The built program running the input scenarios of the sample title headless: a scripted A
// read through the controller imports, and the imports with nothing to answer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/support/program_child.h"

namespace fs = std::filesystem;

namespace {

// Runs the built program as a child process on a scenario and judges it by its exit code and
// printed text. Each test gets its own temporary folder, and Run starts the program there with a
// headless environment plus the caller's variables, waits for it and returns both results as a
// ScenarioRun. The tests then look for fixed pieces of text in that output and print all of it
// when a check fails.
struct ScenarioRun {
  int code;
  std::string output;
};

class InputScenarios : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep apart tests that run at the same time in separate
    // processes.
    root_ = fs::temp_directory_path() /
            ("input-e2e-" + std::to_string(getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a folder left by an earlier run may bear this name; it goes
    // first. Creating "cwd" then makes root_ as well.
    fs::remove_all(root_);
    fs::create_directories(root_ / "cwd");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Both VANTREL_BINARY_DIR and VANTREL_PROGRAM must be set by whoever starts the tests.
  ScenarioRun Run(const std::string& name,
                  const std::map<std::string, std::optional<std::string>>& extra) {
    const fs::path scenario = fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" /
                              "scenarios" / name / "default.xex";
    auto env = test_support::HeadlessEnv(root_);
    // Written after the headless defaults, so a caller's variable wins over a default of the same
    // name.
    for (const auto& [variable, value] : extra) env[variable] = value;
    test_support::ProgramChild child({std::getenv("VANTREL_PROGRAM"), scenario.string()}, env,
                                     root_ / ("output-" + name + ".txt"), root_ / "cwd");
    const int code = child.Wait();
    return {code, child.Output()};
  }

  fs::path root_;
};

TEST_F(InputScenarios, EachPassesItsChecks) {
  struct Case {
    const char* scenario;
    std::map<std::string, std::optional<std::string>> env;
  };
  // "4~5:A" holds A from second 4 to second 5 of script time; input_cold gets no script at all.
  const Case cases[] = {
      {"input", {{"DFMNW_INPUT_SCRIPT", "4~5:A"}}},
      {"input_cold", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const ScenarioRun run = Run(c.scenario, c.env);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("[runtime] entry point returned 00000000\n"), std::string::npos)
        << run.output;
  }
}

TEST_F(InputScenarios, TracedImportsPrintTheirLines) {
  const ScenarioRun run = Run("input_cold", {{"DFMNW_TRACE", "XamInput"}});
  EXPECT_EQ(run.code, 0) << run.output;
  // The leading "] " ties a name to the end of a trace prefix, so a mention elsewhere in a line
  // doesn't count. 0000048F is 1167, the number GenerateKeystroke also answers before player 1 is
  // ready.
  for (const char* text : {"] XamInputGetCapabilities(", "XamInputGetCapabilities -> 0000048F",
                           "] XamInputGetState(", "] XamInputSetState(",
                           "] XamInputGetKeystrokeEx("}) {
    EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
  }
}

}  // namespace
