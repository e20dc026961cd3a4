// The crash report from the probe program: each way of crashing leaves one
// "crash-<session>.txt" and no pending file, whose text names the cause, the access, the
// thread and the frames.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/diagnostics/session_log_child.h"

namespace {

using sessiontest::TempFolder;

// Runs the probe once per row, each time in a new TempFolder, so one row's report can't count
// towards the next row's total. The row's setting reaches the child through its environment.
TEST(CrashReport, EachWayOfCrashingLeavesOneReportNamingItsCause) {
  struct Case {
    const char* scenario;
    const char* setting;  // DFMNW_TEST_CRASH
    // 139 is 128 + 11, the shell's form of death by SIGSEGV; the abort and uncaught rows expect 3
    // instead.
    int exit_code;
    // Each text is searched for from the report's start, so the order here isn't checked.
    std::vector<std::string> texts;
  };
  // The two-threads text stops at "dfmnw-probe-" because either thread may be the one reported.
  // Frames count from 0, so "#63" in the overflow row needs a walk of at least 64 frames.
  const Case cases[] = {
      {"test-crash", "", 139,
       {"[crash] EXCEPTION_ACCESS_VIOLATION (invalid memory access) (SIGSEGV), exception "
        "0xC0000005 (a write) at host address 0x10 in thread dfmnw-main, ",
        "[crash] host registers: rip=0x", "\n[crash] names: test_helper_crash_probe\n",
        "  #0   0x", "  diag::TestCrash+0x", "  main+0x"}},
      {"test-crash", ":abort", 3,
       {"[crash] abort (a failed check) (SIGABRT), exception 0x40000015 in thread dfmnw-main",
        "  raise+0x", "  abort+0x", "  diag::TestCrash+0x"}},
      {"test-crash", ":overflow", 139,
       {"[crash] EXCEPTION_STACK_OVERFLOW (stack overflow) (SIGSEGV), exception 0xC00000FD in "
        "thread dfmnw-main", "  #63  0x", "  diag::OverflowStack+0x"}},
      {"thread-overflow", "", 139,
       {"[crash] EXCEPTION_STACK_OVERFLOW (stack overflow) (SIGSEGV), exception 0xC00000FD in "
        "thread dfmnw-probe"}},
      {"guest-read", "", 139,
       {"(SIGSEGV), exception 0xC0000005 (a read) at guest address 00000020 in thread "
        "dfmnw-main"}},
      {"uncaught", "", 3,
       {"[crash] an uncaught C++ exception (SIGABRT), exception 0xE06D7363 in thread dfmnw-main"}},
      {"unregistered", "", 139, {"at host address 0x10 in thread (unnamed), "}},
      {"two-threads", "", 139, {"at host address 0x10 in thread dfmnw-probe-"}},
      // The walk needs no names: frames are listed even when they can't be named.
      {"names-held", "", 139,
       {"\n[crash] names: the symbol names were unavailable in this crash: only recompiled "
        "functions are named\n",
        "  #1   0x"}},
      {"names-loading", "", 139,
       {"\n[crash] names: the symbol names weren't loaded yet: only recompiled functions are "
        "named\n",
        "  #1   0x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.setting);
    TempFolder folder;
    // The limit must stay above the probe's own waits: up to 30 s for the names, and 3 s more in
    // names-held.
    const sessiontest::ChildRun run =
        sessiontest::RunHelper(folder, c.scenario, {std::string("DFMNW_TEST_CRASH=") + c.setting},
                               std::chrono::seconds(120), "CRASH_PROBE");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.console;
    std::string report;
    int reports = 0;
    for (const std::string& name : sessiontest::FileNames(folder.Logs())) {
      // rfind from position 0 can match only at the start, so this is a prefix test. The leading
      // dot keeps a pending file out of the count below.
      EXPECT_NE(name.rfind(".crash-pending-", 0), 0u) << name;
      if (name.rfind("crash-", 0) == 0) {
        ++reports;
        report = sessiontest::ReadFile(folder.Logs() / name);
      }
    }
    // The report variable holds the last file read, so the text checks mean something only once
    // the count is one.
    ASSERT_EQ(reports, 1);
    EXPECT_EQ(report.rfind("Vantrel (DFM: Kelvane, Xbox 360): crash report\nBuild: Vantrel ", 0), 0u);
    for (const std::string& text : c.texts) EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
    // The probe prints "[test] crashing: " just before it crashes, so finding it shows that the
    // log's tail reached the report.
    for (const char* part : {"\n[crash] names: ", "\nThe log's last lines:\n", "[test] crashing: ",
                             "\nSystem (at startup):\n"}) {
      EXPECT_NE(report.find(part), std::string::npos) << part;
    }
    // The console and the session log get the text too, then the report's name.
    EXPECT_NE(run.console.find("[crash] crash report: "), std::string::npos) << run.console;
  }
}

TEST(CrashReport, TheLogPumpCapturedInItsPollLosesNoLine) {
  TempFolder folder;
  const sessiontest::ChildRun run = sessiontest::RunHelper(
      folder, "capture-log-pump", {}, std::chrono::seconds(120), "CRASH_PROBE");
  ASSERT_TRUE(run.finished);
  // The probe ends with 2 when the pump isn't registered or isn't seen in poll within 10 s, and
  // with 4 when the capture fails.
  ASSERT_EQ(run.exit_code, 0) << run.console;
  std::string log;
  // The size test comes first because size() - 4 would wrap round for a shorter name and compare
  // would throw.
  for (const std::string& name : sessiontest::FileNames(folder.Logs()))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
      log = sessiontest::ReadFile(folder.Logs() / name);
  for (const char* when : {"before", "after"}) {
    for (int i = 0; i < 50; ++i) {
      // The newline ends the number: without it, "capture 1" would also be found in "capture 10",
      // hiding a lost line.
      const std::string line = std::string("[test] ") + when + " the capture " + std::to_string(i) + "\n";
      EXPECT_NE(log.find(line), std::string::npos) << line;
    }
  }
}

}  // namespace
