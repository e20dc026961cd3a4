// The built program running the system-library scenarios headless: xam_system and network
// return 0 with their lines, and the terminate and launch roads end the run with exit code 0
// through the orderly end, with the session log complete and no prepared crash report left.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/program_child.h"

namespace fs = std::filesystem;

namespace {

struct ScenarioRun {
  int code;  // the exit code, or -1 when a signal ended the run
  std::string output;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class XamScenarios : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("xam-e2e-" + std::to_string(getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "cwd");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Logs() const { return root_ / "data" / "Vantrel Kelvane" / "logs"; }

  ScenarioRun Run(const std::string& name) {
    fs::remove_all(root_ / "data");
    fs::path scenario = fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" /
                        name / "default.xex";
    test_support::ProgramChild child({std::getenv("VANTREL_PROGRAM"), scenario.string()},
                                     test_support::HeadlessEnv(root_),
                                     root_ / ("output-" + name + ".txt"), root_ / "cwd");
    int code = child.Wait();
    return {child.Signal() != 0 ? -1 : code, child.Output()};
  }

  // The one session log of the run and the number of prepared crash reports left.
  std::string SessionLog(int* pending) const {
    std::string log;
    *pending = 0;
    for (const auto& entry : fs::directory_iterator(Logs())) {
      const std::string file = entry.path().filename().string();
      if (file.starts_with(".crash-pending-")) ++*pending;
      if (entry.path().extension() == ".log") log = test_support::ReadWholeFile(entry.path());
    }
    return log;
  }

  fs::path root_;
};

TEST_F(XamScenarios, XamSystemReturns0WithItsLines) {
  ScenarioRun run = Run("xam_system");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("[runtime] entry point returned 00000000\n"), std::string::npos)
      << run.output;
  EXPECT_EQ(Count(run.output, "[xgi] WriteAchievements: user "), 64u) << run.output;
  EXPECT_NE(run.output.find("[xgi] WriteAchievements: user 0, achievement 163\n"),
            std::string::npos);
  EXPECT_EQ(run.output.find("achievement 164\n"), std::string::npos);
  for (const char* line :
       {"[xam] the game showed a message box, answered with button 1: \"Save\": \"Overwrite?\" "
        "[OK | Cancel]\n",
        "[xmsg] XMsgStartIORequest: app 00000012 undefined\n",
        "[xmp] PlayTitlePlaylist ", "[xmsg] app FC message 00FC0001 not implemented (returning X_E_FAIL)\n",
        "[xam] title terminate notification registered (exits don't call it)\n"}) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
  EXPECT_EQ(Count(run.output, "[xmsg] XMsgStartIORequest: app 00000012 undefined\n"), 2u);
}

TEST_F(XamScenarios, NetworkReturns0WithEachLineOnce) {
  ScenarioRun run = Run("network");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("[runtime] entry point returned 00000000\n"), std::string::npos)
      << run.output;
  for (const char* line : {"[net] socket: fails (no network: cable unplugged)\n",
                           "[net] WSAStartup: started (no network: cable unplugged)\n",
                           "[net] XNetGetEthernetLinkStatus: no link (no network: cable unplugged)\n",
                           "[net] XNetGetTitleXnAddr: no address (no network: cable unplugged)\n"}) {
    EXPECT_EQ(Count(run.output, line), 1u) << line << "\n" << run.output;
  }
}

// Both roads out of the title end like a quit: exit code 0, the line as the session log's
// last word of the title, no return from the entry and no crash report left for the next
// start to announce.
TEST_F(XamScenarios, TerminateAndLaunchEndTheRunWithCode0) {
  struct Case {
    const char* scenario;
    const char* line;
  } cases[] = {
      {"terminate", "[xam] the title asked to terminate; exiting\n"},
      {"launch", "[xam] the title asked to launch \"(null)\" (flags 00000002); relaunching isn't "
                 "supported, exiting\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    ScenarioRun run = Run(c.scenario);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("entry point returned"), std::string::npos) << run.output;
    int pending = 0;
    const std::string log = SessionLog(&pending);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(log.find("entry point returned"), std::string::npos) << log;
    EXPECT_EQ(pending, 0);
  }
}

}  // namespace
