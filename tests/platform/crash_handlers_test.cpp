// The crash handlers in child processes with the session log started, the crash report
// prepared and the handlers installed as start-up does: every fatal road leaves exactly one
// report, no prepared file, the "[crash]" line after the last line written before it, and its
// exit code; the orderly roads leave neither file.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/diagnostics/session_log_child.h"

namespace {

using sessiontest::TempFolder;

struct Files {
  int reports = 0;
  int pending = 0;
  std::string log;
};

Files LogsOf(const TempFolder& folder) {
  Files files;
  for (const std::string& name : sessiontest::FileNames(folder.Logs())) {
    if (name.rfind("crash-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".txt") {
      ++files.reports;
    }
    if (name.rfind(".crash-pending-", 0) == 0) ++files.pending;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".log") {
      files.log = sessiontest::ReadFile(folder.Logs() / name);
    }
  }
  return files;
}

sessiontest::ChildRun RunScenario(const TempFolder& folder, const std::string& scenario,
                                  const std::vector<std::string>& env = {}) {
  return sessiontest::RunHelper(folder, scenario, env, std::chrono::seconds(120),
                                "CRASH_HANDLERS_HELPER");
}

// Runs the scenario in a data folder of its own, checks its exit code, its number of crash
// reports and that no prepared report is left, and gives the logs folder's files.
Files RunAndCheck(const char* scenario, int exit_code, int reports, sessiontest::ChildRun& run) {
  TempFolder folder;
  run = RunScenario(folder, scenario);
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, exit_code) << run.console;
  Files files = LogsOf(folder);
  EXPECT_EQ(files.reports, reports);
  EXPECT_EQ(files.pending, 0);
  return files;
}

TEST(CrashHandlers, EveryFatalRoadLeavesOneReportAfterTheLastLineAndItsExitCode) {
  struct Case {
    const char* scenario;
    int exit_code;
  };
  const Case cases[] = {
      {"unmapped-read", 139},     // SIGSEGV outside guest memory
      {"guest-null-write", 139},  // the guest's inaccessible first page: not the guard's
      {"ud2", 132},               // SIGILL
      {"int3", 133},              // SIGTRAP
      {"divide", 136},            // SIGFPE
      {"bus", 135},               // SIGBUS past the end of a mapped file
      {"abort", 3},               // SIGABRT
      {"overflow", 139},          // the thread's own stack overflows: the alternate stack reports
      {"two-aborts", 3},          // one report although two threads abort at once
      {"throw", 3},               // an exception out of main: terminate, abort
      {"replaced-action", 139},   // the repaired action still reports
      {"call-watched", 139},      // running code from a watched page is never retried
      {"call-open", 139},         // nor from an open one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    sessiontest::ChildRun run;
    const Files files = RunAndCheck(c.scenario, c.exit_code, 1, run);
    const std::size_t before = files.log.find("[test] before the crash\n");
    ASSERT_NE(before, std::string::npos) << files.log;
    EXPECT_NE(files.log.find("[crash] ", before), std::string::npos) << files.log;
    EXPECT_EQ(run.side.find("the scenario went on"), std::string::npos);
  }
}

TEST(CrashHandlers, AReplacedActionIsPutBackOnceAndThenFoundInPlaceWithTheGuardBehindIt) {
  TempFolder folder;
  const sessiontest::ChildRun run = RunScenario(folder, "replaced-action");
  EXPECT_EQ(run.side, "first false\nsecond true\nguarded write went on\n");
}

TEST(OrderlyEnd, QuitRunsTheHookOnceEndDoesNotAndNoRoadWithoutACrashLeavesAFile) {
  struct Case {
    const char* scenario;
    int exit_code;
    int hook_lines;
    const char* side;
  };
  const Case cases[] = {
      {"quit", 0, 1, ""},
      {"end", 4, 0, ""},
      {"guarded-write", 0, 0, "guarded write went on\n"},  // on a guest thread: no report
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    sessiontest::ChildRun run;
    const Files files = RunAndCheck(c.scenario, c.exit_code, 0, run);
    int hook_lines = 0;
    for (std::size_t at = files.log.find("[test] quit hook ran"); at != std::string::npos;
         at = files.log.find("[test] quit hook ran", at + 1)) {
      ++hook_lines;
    }
    EXPECT_EQ(hook_lines, c.hook_lines) << files.log;
    EXPECT_EQ(run.side, c.side);
    // The drain let the line written before the end reach the log.
    EXPECT_NE(files.log.find("[test] before the crash"), std::string::npos);
  }
}

TEST(OrderlyEnd, WithASlowPumpOnlyADrainedEndKeepsItsLastLine) {
  struct Case {
    const char* scenario;
    bool kept;
  };
  const Case cases[] = {
      {"end", true},              // drains before it ends
      {"abort", true},            // the report drains first
      {"exit-undrained", false},  // the pump still sleeps when the process is gone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempFolder folder;
    const sessiontest::ChildRun run =
        RunScenario(folder, c.scenario, {"DFMNW_TEST_LOG_PUMP_DELAY_MS=200"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(LogsOf(folder).log.find("[test] before the crash") != std::string::npos, c.kept);
  }
}

}  // namespace
