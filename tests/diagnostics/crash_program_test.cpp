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

TEST(CrashProgram, AGuestWriteLeavesAReportNamingTheGuestFunction) {
  const fs::path root = fs::temp_directory_path() / ("crash-program-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "data");
  fs::create_directories(root / "cache");
  const fs::path scenario =
      fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / "nullwrite" / "default.xex";
  const pid_t pid = test_support::StartProgram({std::getenv("VANTREL_PROGRAM"), scenario.string()},
                                               test_support::HeadlessEnv(root), root / "output.txt", root);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 139);

  const fs::path logs = root / "data" / "Vantrel Kelvane" / "logs";
  std::string report;
  int reports = 0;
  for (const auto& entry : fs::directory_iterator(logs)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with(".crash-pending-")) << name;
    if (name.starts_with("crash-")) {
      ++reports;
      report = test_support::ReadWholeFile(entry.path());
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
  fs::remove_all(root);
}

}  // namespace
