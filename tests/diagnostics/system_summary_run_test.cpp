// The system summary as a headless run of the sample title logs it: every line in its place,
// and a user name and password in DFMNW_UPDATE_URL never reaching the log.

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/system_summary.h"
#include "tests/diagnostics/session_log_child.h"
#include "tests/support/program_child.h"

namespace {

namespace fs = std::filesystem;

// The lines of a text that begin with "[system] ", without the prefix, in order.
std::vector<std::string> SystemLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    std::size_t tag = line.find("[system] ");
    if (tag != std::string::npos) lines.push_back(line.substr(tag + 9));
    at = end + 1;
  }
  return lines;
}

TEST(SystemSummaryRun, HeadlessModulesScenarioLogsEveryLine) {
  sessiontest::TempFolder root;
  fs::create_directories(root.path / "data");
  const fs::path output = root.path / "output.txt";
  const fs::path scenario = fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" /
                            "scenarios" / "modules" / "default.xex";
  pid_t child = test_support::StartProgram(
      {std::getenv("VANTREL_PROGRAM"), scenario.string()},
      {{"XDG_DATA_HOME", (root.path / "data").string()},
       {"XDG_CACHE_HOME", (root.path / "cache").string()},
       {"DFMNW_HEADLESS", "1"},
       {"DFMNW_GAME_DIR", std::nullopt},
       {"DFMNW_UPDATE_URL", "https://user:token@example.invalid/x"}},
      output, root.path);
  int status = 0;
  for (int i = 0; i < 6000 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(10000);
  ASSERT_TRUE(WIFEXITED(status)) << sessiontest::ReadFile(output);
  EXPECT_EQ(WEXITSTATUS(status), 0) << sessiontest::ReadFile(output);

  const fs::path logs = root.path / "data" / "Vantrel Kelvane" / "logs";
  std::string log;
  for (const auto& entry : fs::directory_iterator(logs)) {
    if (entry.path().extension() == ".log") log = sessiontest::ReadFile(entry.path());
  }
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find("token"), std::string::npos);

  const std::vector<std::string> lines = SystemLines(log);
  utsname names{};
  uname(&names);
  std::size_t at = 0;
  auto next = [&](const std::string& prefix) {
    while (at < lines.size() && lines[at].rfind(prefix, 0) != 0) ++at;
    EXPECT_LT(at, lines.size()) << "no line " << prefix << " in its place";
    return at < lines.size() ? lines[at++] : std::string();
  };
  EXPECT_EQ(next("Build: Vantrel ").rfind("Build: Vantrel v", 0), 0u);
  const std::string os = next("OS: ");
  EXPECT_NE(os.find(std::string(", Linux ") + names.release + ", " + names.machine),
            std::string::npos)
      << os;
  const bool dmi_names = !diag::MachineText(diag::SystemSources{}).empty();
  bool machine_line = false;
  for (const std::string& line : lines) machine_line = machine_line || line.rfind("Machine: ", 0) == 0;
  EXPECT_EQ(machine_line, dmi_names);
  const std::string cpu = next("CPU: ");
  EXPECT_NE(cpu.find(" cores / " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " threads"),
            std::string::npos)
      << cpu;
  EXPECT_NE(next("RAM: ").find(" GB available at startup), commit limit "), std::string::npos);
  next("Power: ");
  next("Memory: ");
  next("Game: ");
  next("Session: ");
  const std::string environment = next("Environment: ");
  EXPECT_NE(environment.find("DFMNW_HEADLESS=1"), std::string::npos);
  EXPECT_NE(environment.find("DFMNW_UPDATE_URL=https://***@example.invalid/x"), std::string::npos);
  EXPECT_NE(next("Data: ").find(" (logs in logs/), caches: "), std::string::npos);
  EXPECT_EQ(next("Settings (" + (root.path / "data" / "Vantrel Kelvane" / "settings.toml").string() +
                 "):"),
            "Settings (" + (root.path / "data" / "Vantrel Kelvane" / "settings.toml").string() +
                "):");
  std::size_t settings_lines = 0;
  while (at < lines.size() && lines[at].rfind("  ", 0) == 0 &&
         lines[at].find(" = ") != std::string::npos) {
    ++settings_lines;
    ++at;
  }
  EXPECT_EQ(settings_lines, 126u);
}

}  // namespace
