// The built program running the sample title's "quit" scenario headless from a fresh data
// folder: with DFMNW_HANG_SECS=2 the watchdog writes one hang report for the stall, every
// frame inside the program named as addr2line names it, and SIGINT still quits with 0; with
// DFMNW_HANG_SECS=0 no watchdog thread runs; DFMNW_TEST_SUSPEND=1+1 suspends and resumes.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/command_output.h"
#include "tests/support/in_order.h"
#include "tests/support/program_child.h"
#include "tests/support/thread_names.h"

namespace fs = std::filesystem;

namespace {

// Each test starts the program as a child, waits for an output line that shows it has reached the
// state under test, then sends SIGINT and requires exit code 0. The session log and the hang
// report are read after that exit, so they are complete by then. The fixture gives each test a
// root folder of its own for the child's data, working folder and captured output.
class HangProgram : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep parallel runs apart. A folder left by an
    // earlier process with the same id is cleared before use.
    root_ = fs::temp_directory_path() /
            ("hang-program-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (const char* folder : {"data", "cache", "cwd"}) fs::create_directories(root_ / folder);
  }
  void TearDown() override { fs::remove_all(root_); }

  test_support::ProgramChild Start(std::map<std::string, std::optional<std::string>> extra) {
    auto env = test_support::HeadlessEnv(root_);
    for (const char* name : {"DFMNW_HANG_SECS", "DFMNW_TEST_SUSPEND", "DFMNW_TEST_HANG", "DFMNW_TEST_CRASH"}) {
      // The four switches start without a value, so a test that passes none gets the program's
      // defaults.
      env[name] = std::nullopt;
    }
    // Must come after the loop above: both write the same keys, and in the other order a test's
    // "2" would be replaced by nullopt.
    for (auto& [name, value] : extra) env[name] = value;
    const fs::path quit = fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / "quit" / "default.xex";
    // The count goes up with each start, so a second child in one test writes output-2.txt and
    // WaitForOutput can't match a line of the first child.
    return test_support::ProgramChild({std::getenv("VANTREL_PROGRAM"), quit.string()}, env,
                                      root_ / ("output-" + std::to_string(++runs_) + ".txt"), root_ / "cwd");
  }
  fs::path Logs() const { return root_ / "data" / "Vantrel Kelvane" / "logs"; }
  std::string SessionLog() const {
    // Takes the first .log in directory order, which is unspecified, so the folder must hold one
    // session when this is called. Gives an empty string when there is no log; a missing folder
    // throws.
    for (const auto& entry : fs::directory_iterator(Logs())) {
      if (entry.path().extension() == ".log") return test_support::ReadWholeFile(entry.path());
    }
    return "";
  }
  fs::path root_;
  int runs_ = 0;
};

// A snapshot: a thread that hasn't started or named itself yet counts as absent, so a caller
// expecting one has to poll.
bool HasThread(pid_t pid, const char* name) {
  const auto names = test_support::ThreadNames(pid);
  return std::find(names.begin(), names.end(), name) != names.end();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The line after the thread's heading line.
std::string LineAfter(const std::string& text, const std::string& heading_start) {
  // The leading newline ties the match to the start of a line; at is that newline, so the search
  // for the heading's end begins one further on. For "\n  a:\n    #0\n" and "  a:" the result is "
  // #0", without its newline.
  const size_t at = text.find("\n" + heading_start);
  if (at == std::string::npos) return "";
  const size_t next = text.find('\n', at + 1);
  return text.substr(next + 1, text.find('\n', next + 1) - next - 1);
}

TEST_F(HangProgram, OneReportForTheStallAndSigintStillQuits) {
  auto child = Start({{"DFMNW_HANG_SECS", "2"}});
  ASSERT_TRUE(child.WaitForOutput("[hang] ")) << child.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));  // a few more passes
  kill(child.pid(), SIGINT);
  EXPECT_EQ(child.Wait(), 0) << child.Output();

  const std::string log = SessionLog();
  EXPECT_NE(log.find("[watchdog] a hang report after 2 s without a new frame (not loading) or 10 s in one command "
                     "processor wait\n"),
            std::string::npos)
      << log;
  std::smatch m;
  // The groups are the seconds, the report's path and the session name inside the file name; the
  // checks below tie each to the log or the report.
  ASSERT_TRUE(std::regex_search(log, m,
                                std::regex("\\[hang\\] no new frame for ([0-9]+) s, and nothing is loading\\. Hang "
                                           "report: (.*/hang-([^/]+)-1\\.txt)\n")))
      << log;
  EXPECT_GE(std::stoi(m[1]), 2);
  // The extra wait before SIGINT gives this its force: the stall went on, yet no second report was
  // made.
  EXPECT_EQ(Count(log, "[hang] "), 1u) << log;
  const fs::path path = m[2].str();
  EXPECT_EQ(path.parent_path(), Logs());
  EXPECT_NE(log.find("[log] session " + m[3].str() + " "), std::string::npos) << log;

  const std::string report = test_support::ReadWholeFile(path);
  ASSERT_TRUE(report.starts_with("Vantrel (DFM: Kelvane, Xbox 360): hang report\n")) << report;
  test_support::ExpectInOrder(
      report, {"\nWhy: no new frame for " + m[1].str() + " s, and nothing is loading\n", "\nCommand processor:\n",
               "\nAudio:\n", "\nNames: ",
               "\nThreads, where each one is (host stacks, innermost first; recompiled guest functions are "
               "sub_<guest address>):\n",
               "\nThe log's last lines:\n", "\nSystem:\n"});
  EXPECT_TRUE(LineAfter(report, "  dfmnw-log:").starts_with("    #0   0x")) << report;
  const size_t main_at = report.find("\n  dfmnw-main  (guest lr=");
  ASSERT_NE(main_at, std::string::npos) << report;
  EXPECT_TRUE(LineAfter(report, "  dfmnw-main  (guest lr=").starts_with("    #0   0x")) << report;

  // Every named frame inside the program: what addr2line names at its offset (less 1 after #0,
  // a return address being named by its call).
  std::istringstream lines(report);
  int checked = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch f;
    // For "    #3   0x55d0  Foo+0x10  (vantrel+0x1234)" the groups are 3, Foo and 1234. Frames in
    // shared libraries don't match and are passed over.
    if (!std::regex_match(line, f, std::regex("    #([0-9]+) +0x[0-9a-f]+  (.+)\\+0x[0-9a-f]+  \\(vantrel\\+0x([0-9a-f]+)\\)")))
      continue;
    const std::string name = f[2];
    if (name == "?" || name.starts_with("sub_")) continue;
    // Frame #3 at 1234 is looked up at 1233. When a call is the last instruction of a function,
    // its return address already belongs to the next function.
    const uint64_t offset = std::stoull(f[3], nullptr, 16) - (f[1] == "0" ? 0 : 1);
    const std::string named =
        test_support::Addr2lineName(std::getenv("ADDR2LINE"), std::getenv("VANTREL_PROGRAM"), offset);
    SCOPED_TRACE(line);
    EXPECT_TRUE(test_support::SameFunctionName(named, name)) << named;
    ++checked;
  }
  // Without a minimum, a report whose frames were all skipped would pass unchecked.
  EXPECT_GE(checked, 2) << report;
}

TEST_F(HangProgram, OffRunsNoWatchdogThreadAndTheDefaultNamesItsLimits) {
  {
    auto child = Start({{"DFMNW_HANG_SECS", "0"}});
    ASSERT_TRUE(child.WaitForOutput("[watchdog] off (DFMNW_HANG_SECS=0)\n")) << child.Output();
    EXPECT_FALSE(HasThread(child.pid(), "dfmnw-watchdog"));
    // Finding the log thread shows that thread names can be read at this point, so the missing
    // watchdog above means something.
    EXPECT_TRUE(HasThread(child.pid(), "dfmnw-log"));
    kill(child.pid(), SIGINT);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_NE(SessionLog().find("[watchdog] off (DFMNW_HANG_SECS=0)\n"), std::string::npos) << SessionLog();
  }
  // Removes the first child's log, since SessionLog could otherwise return that one for the second
  // child.
  fs::remove_all(root_ / "data");
  auto child = Start({});
  ASSERT_TRUE(child.WaitForOutput("[watchdog] a hang report after ")) << child.Output();
  bool seen = false;
  // Polls for up to 30 s (3000 times 10 ms), as the log line may come before the thread carries
  // its name.
  for (int i = 0; i < 3000 && !seen; ++i) {
    seen = HasThread(child.pid(), "dfmnw-watchdog");
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
  kill(child.pid(), SIGINT);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_NE(SessionLog().find("[watchdog] a hang report after 20 s without a new frame (not loading) or 10 s in one "
                              "command processor wait\n"),
            std::string::npos)
      << SessionLog();
}

TEST_F(HangProgram, SuspendTestHeadless) {
  auto child = Start({{"DFMNW_TEST_SUSPEND", "1+1"}});
  ASSERT_TRUE(child.WaitForOutput(" s after resuming: ")) << child.Output();
  kill(child.pid(), SIGINT);
  EXPECT_EQ(child.Wait(), 0);
  // In 1+1 the first number is the start and the second the length, both in seconds. Calls #2 and
  // #4 repeat a state already reached.
  test_support::ExpectInOrder(
      SessionLog(),
      {"[test] DFMNW_TEST_SUSPEND=1+1: the game suspends at 1.0 s for 1.0 s; headless, so SuspendGame and ResumeGame "
       "are called directly, twice each\n",
       "[test] DFMNW_TEST_SUSPEND: call SuspendGame (#1)\n", "[suspend] suspended: ",
       "[test] DFMNW_TEST_SUSPEND: call SuspendGame (#2)\n", "[test] DFMNW_TEST_SUSPEND: call ResumeGame (#3)\n",
       "[suspend] resumed after ", "[test] DFMNW_TEST_SUSPEND: call ResumeGame (#4)\n", "[suspend] ",
       " s after resuming: "});
}

}  // namespace
