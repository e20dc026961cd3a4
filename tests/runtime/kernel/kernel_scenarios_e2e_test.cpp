// The built program running the kernel scenarios of the sample title: each ends with its
// entry's 0, the bug check by its trap, and the traced calls print the lines asked for.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/program_child.h"

namespace fs = std::filesystem;

namespace {

struct ScenarioRun {
  bool exited;
  int code;    // the exit code, or the signal that ended the run
  std::string output;
};

class KernelScenarios : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A trap or an abort would otherwise dump a core of the whole guest space.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("kernel-e2e-" + std::to_string(getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "cwd");
  }
  void TearDown() override { fs::remove_all(root_); }

  ScenarioRun RunScenario(const std::string& name, std::optional<std::string> trace = std::nullopt) {
    fs::path scenario = fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" /
                        name / "default.xex";
    auto env = test_support::HeadlessEnv(root_);
    env["DFMNW_TRACE"] = trace;
    test_support::ProgramChild child({std::getenv("VANTREL_PROGRAM"), scenario.string()}, env,
                                     root_ / ("output-" + name + ".txt"), root_ / "cwd");
    int code = child.Wait();
    if (child.Signal() != 0) return {false, child.Signal(), child.Output()};
    return {code >= 0, code, child.Output()};
  }

  fs::path root_;
};

TEST_F(KernelScenarios, EachReturnsZero) {
  for (const char* name : {"sync", "timers", "locks", "tls", "suspend", "system"}) {
    SCOPED_TRACE(name);
    ScenarioRun run = RunScenario(name);
    EXPECT_TRUE(run.exited && run.code == 0) << run.output;
    EXPECT_NE(run.output.find("[runtime] entry point returned 00000000\n"), std::string::npos)
        << run.output;
  }
}

TEST_F(KernelScenarios, BugCheckEndsByItsTrap) {
  ScenarioRun run = RunScenario("bugcheck");
  // Killed by SIGTRAP, or exit code 133 where crash handlers report the trap.
  EXPECT_TRUE((!run.exited && run.code == SIGTRAP) || (run.exited && run.code == 128 + SIGTRAP))
      << run.exited << " " << run.code << "\n" << run.output;
  EXPECT_NE(run.output.find("[runtime] calling entry 82136000"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("entry point returned"), std::string::npos) << run.output;
}

TEST_F(KernelScenarios, TracedCallsPrintTheirLines) {
  ScenarioRun run = RunScenario("sync", "Ke,Nt");
  EXPECT_TRUE(run.exited && run.code == 0) << run.output;
  for (const char* line :
       {"] NtCreateEvent(", "]   NtCreateEvent -> 00000000\n", "] KeSetEvent(",
        "]   KeSetEvent -> 00000000\n", "]   KeSetEvent -> 00000001\n"}) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
  EXPECT_EQ(run.output.find("] ExCreateThread("), std::string::npos) << "another prefix";

  ScenarioRun ended = RunScenario("locks", "Ex");
  EXPECT_TRUE(ended.exited && ended.code == 0) << ended.output;
  EXPECT_NE(ended.output.find("] ExTerminateThread(00000005"), std::string::npos) << ended.output;
  EXPECT_EQ(ended.output.find("ExTerminateThread ->"), std::string::npos)
      << "the thread ended in the call: no return line";
}

}  // namespace
