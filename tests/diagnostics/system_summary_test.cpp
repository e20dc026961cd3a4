// The system summary over small fixture trees: each machine source with its fallbacks, the
// session and environment lines, the noted sections and the settings block.

#include "diagnostics/system_summary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/build_info.h"
#include "settings/store.h"
#include "settings/testing.h"
#include "tests/diagnostics/session_log_child.h"

namespace {

using diag::SystemSources;

// A fixture tree: files given by their absolute path on the described machine.
struct Tree {
  sessiontest::TempFolder folder;
  SystemSources sources;
  Tree() { sources.root = folder.path; }
  Tree& File(const std::string& path, const std::string& text) {
    std::filesystem::path at = folder.path / std::filesystem::path(path).relative_path();
    std::filesystem::create_directories(at.parent_path());
    std::ofstream(at, std::ios::binary) << text;
    return *this;
  }
};

std::string Uname(bool release) {
  utsname names{};
  uname(&names);
  return release ? names.release : names.machine;
}

TEST(SystemSummaryText, TrimAndUtf8) {
  struct Case {
    const char* input;
    const char* trimmed;
  } cases[] = {
      {"  \tname \t\r\n", "name"},
      {"\n\rname", "\n\rname"},  // leading line ends stay
      {"", ""},
      {" \t ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(diag::TrimText(c.input), c.trimmed) << c.input;

  struct Utf8Case {
    std::string input;
    std::string expected;
  } utf8[] = {
      {"plain \x7F", "plain \x7F"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad \xFF end", "bad \xEF\xBF\xBD end"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Utf8Case& c : utf8) EXPECT_EQ(diag::ValidUtf8(c.input), c.expected);
}

TEST(SystemSummaryText, UrlUserInfoIsMasked) {
  struct Case {
    const char* value;
    const char* shown;
  } cases[] = {
      {"https://user:token@example.invalid/x", "https://***@example.invalid/x"},
      {"http://user@example.invalid", "http://***@example.invalid"},
      {"https://a@b:c@host?q=1", "https://***@host?q=1"},  // everything before the last '@'
      {"https://example.invalid/x", "https://example.invalid/x"},
      {"https://example.invalid/path@with-at", "https://example.invalid/path@with-at"},
      {"https://example.invalid#frag@x", "https://example.invalid#frag@x"},
      {"/home/player/answer.json", "/home/player/answer.json"},
      {"ftp://user:pw@host/", "ftp://user:pw@host/"},
      {"HTTPS://user:pw@host/", "HTTPS://***@host/"},
  };
  for (const Case& c : cases) EXPECT_EQ(diag::MaskUrlUserInfo(c.value), c.shown) << c.value;
}

TEST(SystemSummarySources, OsNameFromOsRelease) {
  struct Case {
    const char* name;
    const char* etc;  // null: no /etc/os-release
    const char* usr_lib;
    const char* expected;
  } cases[] = {
      {"pretty name in double quotes with escapes",
       "NAME=Debian\nPRETTY_NAME=\"Debian \\\"GNU\\\"/Linux 12 \\\\o/\"\n", nullptr,
       "Debian \"GNU\"/Linux 12 \\o/"},
      {"single quotes are literal", "PRETTY_NAME='Arch $Linux \\n'\n", nullptr,
       "Arch $Linux \\n"},
      {"a bare value", "# comment\nPRETTY_NAME=Alpine\n", nullptr, "Alpine"},
      {"only /usr/lib/os-release", nullptr, "PRETTY_NAME=\"Fedora Linux 40\"\n",
       "Fedora Linux 40"},
      {"/etc wins over /usr/lib", "PRETTY_NAME=\"From etc\"\n", "PRETTY_NAME=\"From lib\"\n",
       "From etc"},
      {"name and version without a pretty name", "NAME=\"Void\"\nVERSION_ID=2024\n", nullptr,
       "Void 2024"},
      {"name alone", "NAME=Void\n", nullptr, "Void"},
      {"no os-release at all", nullptr, nullptr, "Linux"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    if (c.etc) tree.File("/etc/os-release", c.etc);
    if (c.usr_lib) tree.File("/usr/lib/os-release", c.usr_lib);
    EXPECT_EQ(diag::OsText(tree.sources),
              std::string(c.expected) + ", Linux " + Uname(true) + ", " + Uname(false));
  }
  // A value over 255 bytes counts as missing, as an over-long system value does.
  Tree long_name;
  long_name.File("/etc/os-release",
                 "NAME=Short\nPRETTY_NAME=\"" + std::string(256, 'x') + "\"\n");
  EXPECT_EQ(diag::OsText(long_name.sources).rfind("Short, Linux ", 0), 0u);
}

TEST(SystemSummarySources, MachineFromDmi) {
  struct Case {
    const char* vendor;  // null: file missing
    const char* product;
    const char* version;
    const char* expected;
  } cases[] = {
      {"LENOVO\n", "20XW\n", "ThinkPad X1 Carbon Gen 9\n", "LENOVO 20XW (ThinkPad X1 Carbon Gen 9)"},
      {"Valve", "Jupiter", "1", "Valve Jupiter (1)"},
      {"Dell Inc.", "XPS 13", "None", "Dell Inc. XPS 13"},
      {"ASUS", "ROG Ally RC71L", "RC71L", "ASUS ROG Ally RC71L"},  // contained: left out
      {nullptr, "Product", nullptr, "Product"},
      {"Vendor", nullptr, nullptr, "Vendor"},
      {nullptr, nullptr, "1.0", " (1.0)"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    Tree tree;
    if (c.vendor) tree.File("/sys/class/dmi/id/sys_vendor", c.vendor);
    if (c.product) tree.File("/sys/class/dmi/id/product_name", c.product);
    if (c.version) tree.File("/sys/class/dmi/id/product_version", c.version);
    // A version alone follows an empty name: the name is trimmed before it is appended.
    EXPECT_EQ(diag::MachineText(tree.sources), c.expected);
  }
  // No names at all: no "Machine:" line.
  Tree empty;
  EXPECT_EQ(diag::DescribeSystem(empty.sources).find("\nMachine:"), std::string::npos);
}

TEST(SystemSummarySources, ProcessorBrandAndCores) {
  const char brand[48] = "  Example CPU @ 3.0GHz   ";
  std::uint32_t registers[12];
  std::memcpy(registers, brand, 48);
  EXPECT_EQ(diag::BrandFromLeaves(0x80000008u, registers), "Example CPU @ 3.0GHz");
  EXPECT_EQ(diag::BrandFromLeaves(0x80000003u, registers), "unknown CPU");  // no brand leaves
  const std::uint32_t zeros[12] = {};
  EXPECT_EQ(diag::BrandFromLeaves(0x80000008u, zeros), "unknown CPU");

  const std::string threads = " threads";  // the count is the library's
  Tree two_per_core;
  const char* pairs[][2] = {{"0", "0"}, {"0", "0"}, {"0", "1"}, {"0", "1"}, {"1", "0"}};
  for (int cpu = 0; cpu < 5; ++cpu) {
    const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    two_per_core.File(dir + "physical_package_id", std::string(pairs[cpu][0]) + "\n")
        .File(dir + "core_id", std::string(pairs[cpu][1]) + "\n");
  }
  two_per_core.File("/sys/devices/system/cpu/cpufreq/policy0/topology/core_id", "7\n");
  const std::string line = diag::ProcessorText(two_per_core.sources);
  EXPECT_NE(line.find(", 3 cores / "), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - threads.size()), threads);

  Tree none;
  EXPECT_NE(diag::ProcessorText(none.sources).find(", 0 cores / "), std::string::npos);
}

TEST(SystemSummarySources, MemoryFromMeminfo) {
  Tree tree;
  tree.File("/proc/meminfo",
            "MemTotal:       16777216 kB\nMemFree:  1 kB\nMemAvailable:    8388608 kB\n"
            "CommitLimit:    25165824 kB\n");
  EXPECT_EQ(diag::MemoryText(tree.sources),
            "16.0 GB (8.0 GB available at startup), commit limit 24.0 GB");
  Tree none;
  EXPECT_EQ(diag::MemoryText(none.sources),
            "0.0 GB (0.0 GB available at startup), commit limit 0.0 GB");
}

TEST(SystemSummarySources, PowerFromSupplies) {
  struct Supply {
    const char* name;
    const char* type;
    const char* online;
    const char* scope;
    const char* status;
    const char* capacity;
  };
  struct Case {
    const char* name;
    std::vector<Supply> supplies;
    const char* profile;
    const char* expected;
  } cases[] = {
      {"nothing known", {}, nullptr, "power source unknown"},
      {"mains online", {{"AC", "Mains", "1", nullptr, nullptr, nullptr}}, nullptr, "on AC power"},
      {"USB online", {{"ucsi", "USB", "1", nullptr, nullptr, nullptr}}, nullptr, "on AC power"},
      {"battery discharging",
       {{"AC", "Mains", "0", nullptr, nullptr, nullptr},
        {"BAT0", "Battery", nullptr, "System", "Discharging", "57"}},
       nullptr,
       "on battery, battery 57%"},
      {"battery charging on mains",
       {{"AC", "Mains", "1", nullptr, nullptr, nullptr},
        {"BAT0", "Battery", nullptr, nullptr, "Charging", "80"}},
       nullptr,
       "on AC power, battery 80%"},
      {"battery full, no mains supply",
       {{"BAT1", "Battery", nullptr, nullptr, "Full", "100"}}, nullptr,
       "on AC power, battery 100%"},
      {"a device's battery is not the system's",
       {{"hidpp_battery_0", "Battery", nullptr, "Device", "Discharging", "20"}}, nullptr,
       "power source unknown"},
      {"a capacity above 100 shows no percentage",
       {{"BAT0", "Battery", nullptr, nullptr, "Discharging", "255"}}, nullptr, "on battery"},
      {"low-power profile", {}, "low-power\n", "power source unknown; power mode Best power efficiency"},
      {"quiet profile", {}, "quiet", "power source unknown; power mode Best power efficiency"},
      {"cool profile", {}, "cool", "power source unknown; power mode Best power efficiency"},
      {"balanced profile", {{"AC", "Mains", "1", nullptr, nullptr, nullptr}}, "balanced",
       "on AC power; power mode Balanced"},
      {"performance profile", {}, "performance", "power source unknown; power mode Best performance"},
      {"another profile", {}, "balanced-performance", "power source unknown; power mode balanced-performance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    for (const Supply& s : c.supplies) {
      const std::string dir = std::string("/sys/class/power_supply/") + s.name + "/";
      tree.File(dir + "type", std::string(s.type) + "\n");
      if (s.online) tree.File(dir + "online", s.online);
      if (s.scope) tree.File(dir + "scope", s.scope);
      if (s.status) tree.File(dir + "status", s.status);
      if (s.capacity) tree.File(dir + "capacity", s.capacity);
    }
    if (c.profile) tree.File("/sys/firmware/acpi/platform_profile", c.profile);
    EXPECT_EQ(diag::PowerText(tree.sources), c.expected);
  }
}

TEST(SystemSummarySources, SessionItems) {
  struct Case {
    std::vector<std::string> environment;
    const char* expected;
  } cases[] = {
      {{"DISPLAY=:0"}, "desktop"},
      {{"WAYLAND_DISPLAY=wayland-0", "XDG_CURRENT_DESKTOP=KDE", "XDG_SESSION_TYPE=wayland"},
       "XDG_CURRENT_DESKTOP=KDE; wayland session"},
      {{"DISPLAY=:0", "SteamDeck=1", "SteamAppId=123", "GAMESCOPE_WAYLAND_DISPLAY=gamescope-0",
        "CONTAINER_ID=steamrt"},
       "under gamescope (GAMESCOPE_WAYLAND_DISPLAY); launched from Steam; SteamDeck=1; "
       "container steamrt"},
      {{"DISPLAY=:0", "SteamDeck=yes", "SteamGameId="}, "desktop"},  // not "1"; empty unset
      {{}, "no display (a service or SSH)"},
      {{"SSH_CONNECTION=1.2.3.4 5 6.7.8.9 22", "SSH_TTY=/dev/pts/0"},
       "no display (a service or SSH); over SSH"},
      {{"DISPLAY=:1", "DFMNW_LIFELINE_PID=42"}, "scripts/steamos/vantrel.sh"},
  };
  for (const Case& c : cases) {
    SystemSources sources;
    sources.environment = c.environment;
    EXPECT_EQ(diag::SessionText(sources), c.expected);
  }
}

TEST(SystemSummarySources, EnvironmentEntries) {
  struct Case {
    std::vector<std::string> environment;
    const char* expected;
  } cases[] = {
      {{"HOME=/root", "dfmnw_lower=1"}, "(no DFMNW_* variables)"},
      {{"DFMNW_B=2", "DFMNW_A=1", "PATH=/bin"}, "DFMNW_A=1 DFMNW_B=2"},
      {{"DFMNW_GAME_DIR=/games/\xFF"}, "DFMNW_GAME_DIR=/games/\xEF\xBF\xBD"},
      {{"DFMNW_UPDATE_URL=https://user:token@example.invalid/x"},
       "DFMNW_UPDATE_URL=https://***@example.invalid/x"},
      {{"DFMNW_UPDATE_URL=https://user@example.invalid/x"},
       "DFMNW_UPDATE_URL=https://***@example.invalid/x"},
      {{"DFMNW_UPDATE_URL=https://example.invalid/x"}, "DFMNW_UPDATE_URL=https://example.invalid/x"},
      {{"DFMNW_UPDATE_URL=https://example.invalid/a@b"},
       "DFMNW_UPDATE_URL=https://example.invalid/a@b"},
      {{"DFMNW_UPDATE_URL=/tmp/answer@1.json", "DFMNW_TRACE=Ke,Nt"},
       "DFMNW_TRACE=Ke,Nt DFMNW_UPDATE_URL=/tmp/answer@1.json"},
  };
  for (const Case& c : cases) {
    SystemSources sources;
    sources.environment = c.environment;
    EXPECT_EQ(diag::EnvironmentText(sources), c.expected);
  }
}

// Standard error of one call, caught in a file.
template <typename Body>
std::string CaptureStandardError(const sessiontest::TempFolder& folder, Body body) {
  const auto path = folder.path / "stderr.txt";
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(file, 2);
  close(file);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return sessiontest::ReadFile(path);
}

// A summary over the copy's 24,575 bytes is cut in the copy only.
TEST(SystemSummaryCopy, LongSummaryIsCutOnlyInTheCopy) {
  // Runs in a child, before this process makes its own copy: the copy is made once.
  pid_t child = fork();
  if (child == 0) {
    diag::NoteSystemFact("Huge", std::string(30000, 'h'));
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    diag::LogSystemSummary();
    // The live sources move between the two calls (available memory), so the copy is checked
    // for its length and for ending inside the long section, not byte for byte.
    const std::string fresh = diag::DescribeSystem();
    const std::string copy = diag::StartupSystemText();
    _exit(copy.size() == 24575 && fresh.size() > 30000 && copy.rfind("Build: Vantrel ", 0) == 0 &&
                  copy.compare(copy.size() - 100, 100, std::string(100, 'h')) == 0
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The one test of the process-wide state: the noted sections, the start-up copy and the
// settings block, in that order of calls.
TEST(SystemSummary, SectionsCopyAndSettingsBlock) {
  sessiontest::TempFolder folder;
  setenv("XDG_DATA_HOME", folder.path.c_str(), 1);
  setenv("DFMNW_COOLER_COLORS", "1", 1);  // a setting that isn't offered, overridden too
  setenv("DFMNW_FULLSCREEN", "1", 1);
  settings::ResetForTesting();

  EXPECT_STREQ(diag::StartupSystemText(), "");
  settings::GetValue(0);  // the store's first read logs a line of its own
  diag::NoteSystemFact("Memory", "guest space reserved");
  diag::NoteSystemFact("Display", "1280x720");
  diag::NoteSystemFact("Present", "fifo");
  diag::NoteSystemFact("Game", "sample title\nsecond line");
  diag::NoteSystemFact("Display", "1920x1080");

  const std::string logged = CaptureStandardError(folder, [] { diag::LogSystemSummary(); });
  EXPECT_EQ(logged.rfind(std::string("[system] Build: Vantrel ") + build::BuildLine() + "\n", 0),
            0u);
  EXPECT_NE(logged.find("[system] Memory: guest space reserved\n[system] Display: 1920x1080\n"
                        "[system] Present: fifo\n[system] Game: sample title\n[system] second line\n"
                        "[system] Session: "),
            std::string::npos)
      << logged;
  const std::string copy = diag::StartupSystemText();
  EXPECT_EQ(copy.rfind("Build: Vantrel ", 0), 0u);
  EXPECT_NE(copy.find("\nDisplay: 1920x1080\nPresent: fifo\nGame: sample title\nsecond line\n"),
            std::string::npos);
  EXPECT_EQ(copy.find("[system]"), std::string::npos);
  EXPECT_EQ(copy.back(), '\n');
  EXPECT_EQ(copy.find("\n\n"), std::string::npos);

  // The settings block: one line a setting; a setting both not offered and overridden shows
  // only the not-offered note; no load error, no "settings.toml:" line.
  const std::string block = diag::SettingsBlock();
  EXPECT_EQ(block.rfind("Settings (" + (folder.path / "Vantrel Kelvane" / "settings.toml").string() +
                            "):\n",
                        0),
            0u);
  std::size_t lines = 0;
  for (char c : block) lines += c == '\n';
  EXPECT_EQ(lines, 1u + 126u);
  EXPECT_NE(block.find("\n  video.cooler_colors = Off  (not offered in this build: forced)\n"),
            std::string::npos);
  EXPECT_NE(block.find("\n  video.fullscreen = On  (from DFMNW_FULLSCREEN; saved: Off)\n"),
            std::string::npos);
  EXPECT_EQ(block.find("settings.toml: "), std::string::npos);

  // A later summary is logged anew; the copy kept from start-up stays as it was.
  diag::NoteSystemFact("GPU", "lavapipe");
  const std::string again = CaptureStandardError(folder, [] { diag::LogSystemSummary(); });
  EXPECT_NE(again.find("[system] GPU: lavapipe\n"), std::string::npos);
  EXPECT_EQ(diag::StartupSystemText(), copy);

  unsetenv("DFMNW_COOLER_COLORS");
  unsetenv("DFMNW_FULLSCREEN");
}

}  // namespace
