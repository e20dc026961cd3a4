// The built program on the sample's gpu scenario, headless: 300 frames of packets through the
// video imports, and the same run with each switch of the command processor's diagnostics.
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct ProgramRun {
  int exitCode = -1;
  std::string output;
};

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class GpuEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("gpu-e2e-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (const char* folder : {"data", "cache", "cwd", "dumps"}) fs::create_directories(root_ / folder);
  }
  void TearDown() override { fs::remove_all(root_); }

  ProgramRun RunScenario(std::map<std::string, std::optional<std::string>> extra = {}) {
    std::map<std::string, std::optional<std::string>> env = {
        {"XDG_DATA_HOME", (root_ / "data").string()}, {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"DFMNW_HEADLESS", "1"},  {"DFMNW_GAME_DIR", std::nullopt},
        {"DFMNW_TRACE", std::nullopt}, {"DFMNW_CP_OPT", std::nullopt},
        {"DFMNW_DUMP_SHADERS", std::nullopt}, {"DFMNW_LOG_REGMEM", std::nullopt},
        {"DFMNW_LOG_D3D_WAIT", std::nullopt}, {"DFMNW_DUMP_FRAMES", std::nullopt},
    };
    for (auto& [name, value] : extra) env[name] = value;
    const fs::path output = root_ / ("output-" + std::to_string(++runs_) + ".txt");
    const fs::path scenario = fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample/scenarios/gpu/default.xex";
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

void ExpectPassed(const ProgramRun& run) {
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.output;
}

TEST_F(GpuEndToEnd, ThreeHundredFrames) {
  const ProgramRun run = RunScenario();
  ExpectPassed(run);
  EXPECT_EQ(Occurrences(run.output, "[gpu] ring buffer "), 1u);
  EXPECT_NE(run.output.find(", 65536 bytes\n"), std::string::npos);
  EXPECT_NE(run.output.find("[gpu] interrupt callback 821C0100 (data 5CE7A710)\n"), std::string::npos);
  EXPECT_EQ(Occurrences(run.output, "[video] first front buffer: 1280x720, fetch "), 1u) << run.output;
  EXPECT_NE(run.output.find(", window no\n"), std::string::npos);
  EXPECT_NE(run.output.find("[gpu] frame 1 ("), std::string::npos);
  EXPECT_NE(run.output.find("[gpu] frame 300 ("), std::string::npos);
  EXPECT_EQ(Occurrences(run.output, "[perf] "), 2u);
  EXPECT_EQ(Occurrences(run.output, "[gpu] PM4 opcode 11 not handled (skipped, 2 dwords)\n"), 1u);
}

TEST_F(GpuEndToEnd, Variants) {
  {
    SCOPED_TRACE("every register run on the per-register path");
    ExpectPassed(RunScenario({{"DFMNW_CP_OPT", "0"}}));
  }
  {
    SCOPED_TRACE("traced");
    const ProgramRun run = RunScenario({{"DFMNW_TRACE", "Vd"}});
    ExpectPassed(run);
    EXPECT_NE(run.output.find("VdSwap("), std::string::npos);
    EXPECT_NE(run.output.find("  VdSwap -> "), std::string::npos);
  }
  {
    SCOPED_TRACE("shader dumps");
    ExpectPassed(RunScenario({{"DFMNW_DUMP_SHADERS", (root_ / "dumps").string()}}));
    std::map<std::string, std::string> vs, ps;
    for (const auto& entry : fs::directory_iterator(root_ / "dumps")) {
      const std::string name = entry.path().filename();
      (name.rfind("vs_", 0) == 0 ? vs : ps)[name] = test_support::ReadWholeFile(entry.path());
    }
    EXPECT_GE(vs.size(), 1u);
    EXPECT_GE(ps.size(), 1u);
    bool sameWords = false;
    for (const auto& [psName, psBytes] : ps)
      for (const auto& [vsName, vsBytes] : vs) sameWords |= psBytes == vsBytes;
    EXPECT_TRUE(sameWords) << "the vertex shader's words loaded as a pixel shader";
  }
  {
    SCOPED_TRACE("the held wait's line");
    const ProgramRun run = RunScenario({{"DFMNW_LOG_REGMEM", "1"}});
    ExpectPassed(run);
    EXPECT_EQ(Occurrences(run.output, "[regmem] mem "), 1u) << run.output;
    EXPECT_NE(run.output.find(" | last packets:\n[gpu] last packets (oldest first):\n"), std::string::npos);
  }
  {
    SCOPED_TRACE("fence addresses");
    const ProgramRun run = RunScenario({{"DFMNW_LOG_D3D_WAIT", "1"}});
    ExpectPassed(run);
    EXPECT_EQ(Occurrences(run.output, "[d3dwait] EVENT_WRITE_SHD fence address "), 2u) << "two distinct addresses";
  }
}

}  // namespace
