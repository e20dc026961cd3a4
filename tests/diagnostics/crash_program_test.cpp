// The crash report through the program, headless: the sample's nullwrite scenario writes to
// guest memory's first page from a guest function.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command_output.h"
#include "tests/support/program_child.h"

namespace fs = std::filesystem;

namespace {

// Runs a sample scenario headless in root's data folder (with the built program or a copy);
// its exit code.
int RunScenario(const fs::path& root, const std::string& scenario,
                const std::string& program = std::getenv("VANTREL_PROGRAM")) {
  const fs::path xex = fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" /
                       scenario / "default.xex";
  const pid_t pid = test_support::StartProgram({program, xex.string()},
                                               test_support::HeadlessEnv(root),
                                               root / "output.txt", root);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string Output(const fs::path& root) { return test_support::ReadWholeFile(root / "output.txt"); }

// A fresh folder for one test's runs, with the data and cache folders.
fs::path FreshRoot(const std::string& name) {
  const fs::path root = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "data");
  fs::create_directories(root / "cache");
  return root;
}

// The one crash report of the logs folder; empty when there isn't exactly one.
std::string OnlyReport(const fs::path& root) {
  std::string report;
  int reports = 0;
  for (const auto& entry : fs::directory_iterator(root / "data" / "Vantrel Kelvane" / "logs")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".crash-pending-")) return "";
    if (name.starts_with("crash-")) {
      ++reports;
      report = test_support::ReadWholeFile(entry.path());
    }
  }
  return reports == 1 ? report : "";
}

struct Frame {
  std::string name;  // as the report names it, without "+0x…"
  std::string file;
  uint64_t offset;
};

// The frame lines "  #N   0x…  name+0x…  (file+0x…)" of a report, in order.
std::vector<Frame> Frames(const std::string& report) {
  std::vector<Frame> frames;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("  #")) continue;
    const std::size_t name_at = line.find("  ", line.find("0x")) + 2;
    const std::size_t name_end = line.find("  ", name_at);
    const std::size_t file_at = line.rfind("  (") + 3;
    const std::size_t plus = line.rfind("+0x");
    if (name_end == std::string::npos || file_at < 3 || plus < file_at) continue;
    std::string name = line.substr(name_at, name_end - name_at);
    name = name.substr(0, name.rfind("+0x"));
    frames.push_back({name, line.substr(file_at, plus - file_at),
                      std::stoull(line.substr(plus + 3), nullptr, 16)});
  }
  return frames;
}

TEST(CrashProgram, EveryFrameInTheProgramIsNamedAsAddr2lineNamesItsOffset) {
  const fs::path root = FreshRoot("crash-frames");
  ASSERT_EQ(RunScenario(root, "nullwrite"), 139);
  const std::string report = OnlyReport(root);
  ASSERT_FALSE(report.empty());

  // The names line is the program's whenever its names were loaded before the crash. They are
  // ready a moment before their line is printed, so a crash in between may report them loaded
  // with no line before it.
  const std::string output = Output(root);
  const std::size_t loaded = output.find("[crash] names for crash and hang reports: vantrel (");
  const bool before = loaded != std::string::npos && loaded < output.find("[crash] EXCEPTION");
  const bool named = report.find("\n[crash] names: vantrel\n") != std::string::npos;
  const bool notYet = report.find("\n[crash] names: the symbol names weren't loaded yet: only "
                                  "recompiled functions are named\n") != std::string::npos;
  EXPECT_TRUE(before ? named : named || notYet) << report;

  const std::vector<Frame> frames = Frames(report);
  ASSERT_FALSE(frames.empty()) << report;
  int checked = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    if (f.file != "vantrel" || f.name == "?") continue;
    const uint64_t offset = f.offset - (i > 0 ? 1 : 0);
    const std::string named =
        test_support::Addr2lineName(std::getenv("ADDR2LINE"), std::getenv("VANTREL_PROGRAM"), offset);
    SCOPED_TRACE(f.name + " at " + std::to_string(offset));
    EXPECT_TRUE(test_support::SameFunctionName(named, f.name)) << named;
    ++checked;
  }
  EXPECT_GE(checked, 2) << report;
  fs::remove_all(root);
}

TEST(CrashProgram, AStrippedCopyStillNamesTheGuestFunctionFromTheTable) {
  const fs::path root = FreshRoot("crash-stripped");
  fs::create_directories(root / "bin");
  const fs::path copy = root / "bin" / "vantrel";
  test_support::CommandOutput({std::getenv("OBJCOPY"), "--strip-all", std::getenv("VANTREL_PROGRAM"), copy.string()});
  ASSERT_TRUE(fs::exists(copy));
  ASSERT_EQ(RunScenario(root, "nullwrite", copy.string()), 139);
  const std::string report = OnlyReport(root);
  ASSERT_FALSE(report.empty());
  EXPECT_NE(report.find("  sub_82160100+0x"), std::string::npos) << report;
  const std::string output = Output(root);
  const bool loaded = output.find("[crash] names for crash and hang reports: ") <
                      output.find("[crash] EXCEPTION");
  const bool tableOnly = report.find("\n[crash] names: no vantrel.debug next to vantrel: only "
                                     "recompiled functions are named\n") != std::string::npos;
  const bool notYet = report.find("\n[crash] names: the symbol names weren't loaded yet") != std::string::npos;
  EXPECT_TRUE(loaded ? tableOnly : tableOnly || notYet) << report;  // as above: ready before the line
  fs::remove_all(root);
}

TEST(CrashProgram, AGuestWriteLeavesAReportNamingTheGuestFunctionAndTheNextRunAnnouncesIt) {
  const fs::path root = FreshRoot("crash-program");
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
