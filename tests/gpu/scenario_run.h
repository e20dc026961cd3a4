/*
 * Runs the program as a child process and hands back its result for the test to judge. The fixture
 * creates a fresh folder tree before each test and deletes it afterwards; RunScenario points the
 * child's data, cache and working folders into it, polls until the child ends or a minute passes,
 * and only then reads its output.
 */
#pragma once
// The built program on one of the sample's scenarios, headless, in a folder of its own per
// test: its exit code and everything it printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/program_child.h"

namespace scenario_run {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// exitCode stays -1 when the child was killed by a signal or ran out of time.
struct ProgramRun {
  int exitCode = -1;
  std::string output;
};

// Overlapping matches count too, as the search resumes one character on: "aa" occurs twice in
// "aaa".
inline size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class ScenarioRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel out of each other's folders.
    root_ = fs::temp_directory_path() /
            ("gpu-e2e-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (const char* folder : {"data", "cache", "cwd", "dumps"}) fs::create_directories(root_ / folder);
  }
  void TearDown() override { fs::remove_all(root_); }

  ProgramRun RunScenario(std::map<std::string, std::optional<std::string>> extra = {}, const char* name = "gpu") {
    std::map<std::string, std::optional<std::string>> env = {
        {"XDG_DATA_HOME", (root_ / "data").string()}, {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"DFMNW_HEADLESS", "1"},  {"DFMNW_GAME_DIR", std::nullopt},
        {"DFMNW_TRACE", std::nullopt}, {"DFMNW_CP_OPT", std::nullopt},
        {"DFMNW_DUMP_SHADERS", std::nullopt}, {"DFMNW_LOG_REGMEM", std::nullopt},
        {"DFMNW_LOG_D3D_WAIT", std::nullopt}, {"DFMNW_DUMP_FRAMES", std::nullopt},
        {"DFMNW_VBLANK_HZ", std::nullopt}, {"DFMNW_FRAME_RATE", std::nullopt},
    };
    // Applied last, so an entry in extra replaces the default of the same key. The loop's name
    // hides the scenario's only inside this statement.
    for (auto& [name, value] : extra) env[name] = value;
    // Numbered so that a second run in one test doesn't overwrite the first one's output.
    const fs::path output = root_ / ("output-" + std::to_string(++runs_) + ".txt");
    const fs::path scenario = fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample/scenarios" / name / "default.xex";
    const pid_t pid = test_support::StartProgram({std::getenv("VANTREL_PROGRAM"), scenario.string()}, env, output,
                                                 root_ / "cwd");
    ProgramRun run;
    int status = 0;
    // Seconds headless; a minute means it hangs.
    for (auto end = std::chrono::steady_clock::now() + 60s;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        // Blocks until the killed child is reaped, so no zombie is left and its output has stopped
        // growing before it is read.
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    run.output = test_support::ReadWholeFile(output);
    return run;
  }

  fs::path root_;
  int runs_ = 0;
};

inline void ExpectPassed(const ProgramRun& run) {
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.output;
}

}  // namespace scenario_run
