// The crash report through the program, headless: the sample's nullwrite scenario writes to
// guest memory's first page from a guest function.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/program_child.h"

namespace fs = std::filesystem;

namespace {

// Runs a sample scenario headless in root's data folder; its exit code.
int RunScenario(const fs::path& root, const std::string& scenario) {
  const fs::path xex = fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" /
                       scenario / "default.xex";
  const pid_t pid = test_support::StartProgram({std::getenv("VANTREL_PROGRAM"), xex.string()},
                                               test_support::HeadlessEnv(root),
                                               root / "output.txt", root);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string Output(const fs::path& root) { return test_support::ReadWholeFile(root / "output.txt"); }

TEST(CrashProgram, AGuestWriteLeavesAReportNamingTheGuestFunctionAndTheNextRunAnnouncesIt) {
  const fs::path root = fs::temp_directory_path() / ("crash-program-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "data");
  fs::create_directories(root / "cache");
  ASSERT_EQ(RunScenario(root, "nullwrite"), 139);

  const fs::path logs = root / "data" / "Vantrel Kelvane" / "logs";
  std::string report;
  std::string report_name;
  int reports = 0;
  for (const auto& entry : fs::directory_iterator(logs)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with(".crash-pending-")) << name;
    if (name.starts_with("crash-")) {
      ++reports;
      report = test_support::ReadWholeFile(entry.path());
      report_name = entry.path().string();
    }
  }
  ASSERT_EQ(reports, 1);
  for (const char* text :
       {"Vantrel (DFM: Kelvane, Xbox 360): crash report\nBuild: Vantrel ", "\nSession: ",
        "\n[crash] EXCEPTION_ACCESS_VIOLATION (invalid memory access) (SIGSEGV), exception "
        "0xC0000005 (a write) at guest address 00000",
        " in thread dfmnw-main, ", "\n[crash] guest registers: lr=", "\n[crash] host registers: rip=0x",
        "\n[crash] names: ", "\n  #0   0x", "  sub_82160100+0x", "\nThe log's last lines:\n[",
        "\nSystem (at startup):\nBuild: Vantrel "}) {
    EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
  }

  // The next run announces the report; the one after that doesn't.
  ASSERT_EQ(RunScenario(root, "modules"), 0);
  EXPECT_NE(Output(root).find("[crash] an earlier session crashed: " + report_name + "\n"),
            std::string::npos)
      << Output(root);
  ASSERT_EQ(RunScenario(root, "modules"), 0);
  EXPECT_EQ(Output(root).find("[crash] an earlier session crashed: "), std::string::npos)
      << Output(root);
  fs::remove_all(root);
}

}  // namespace
