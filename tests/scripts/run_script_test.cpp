// scripts/run.sh in a copy of the tree whose build steps and program are stand-ins: the window
// where a display answers, headless where none does, the sample image installed where no game
// is, and --no-setup skipping the packages and the build.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <optional>
#include <string>

#include "tests/scripts/script_run.h"

namespace {

using script_test::RunShell;
using script_test::TempFolder;
using script_test::WriteText;

void WriteProgram(const std::filesystem::path& path, const std::string& text) {
  WriteText(path, "#!/usr/bin/env bash\n" + text);
  chmod(path.c_str(), 0755);
}

// A Unix socket at `path`, as a display server listens on; closed with the test.
struct ListeningSocket {
  int fd = -1;
  explicit ListeningSocket(const std::filesystem::path& path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    EXPECT_EQ(listen(fd, 1), 0);
  }
  ~ListeningSocket() { close(fd); }
};

TEST(RunScript, TheWindowOpensWhereADisplayAnswersAndTheSampleIsInstalledWhereNoGameIs) {
  struct Case {
    const char* what;
    const char* arguments;
    bool installed;
    std::optional<std::string> headless;  // the caller's DFMNW_HEADLESS
    bool wayland;                         // a Wayland socket is there
    std::string seen;                     // what the program saw, a line a run
    bool says_headless;                   // the script's headless line
    bool set_up;                          // the packages and the build were asked for
  };
  const std::string install = "headless=1 args=--install build/release/sample-game/sample.iso\n";
  const Case cases[] = {
      {"a default.xex, no display", "game/default.xex", false, std::nullopt, false,
       "headless=1 args=game/default.xex\n", true, true},
      {"a default.xex, a Wayland display", "game/default.xex", false, std::nullopt, true,
       "headless=0 args=game/default.xex\n", false, true},
      {"a default.xex, the caller's choice", "game/default.xex", false, "0", false,
       "headless=0 args=game/default.xex\n", false, true},
      {"a default.xex, set but empty", "game/default.xex", false, "", false, "headless= args=game/default.xex\n",
       false, true},
      {"the installed game, no display", "", true, std::nullopt, false, "headless=1 args=\n", true, true},
      {"the installed game, a Wayland display", "", true, std::nullopt, true, "headless=0 args=\n", false, true},
      {"no game installed: the sample image installed, then run", "", false, std::nullopt, false,
       install + "headless=1 args=\n", true, true},
      {"no set-up asked for", "--no-setup", true, std::nullopt, false, "headless=1 args=\n", true, false},
      {"no set-up, then arguments", "--no-setup game/default.xex", true, std::nullopt, false,
       "headless=1 args=game/default.xex\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::filesystem::path tree = folder.path / "tree";
    std::filesystem::create_directories(tree / "scripts");
    std::filesystem::copy_file(script_test::ScriptsFolder() / "run.sh", tree / "scripts" / "run.sh");
    const std::filesystem::path setup = folder.path / "setup.txt";
    WriteText(tree / "scripts" / "install-deps.sh", "echo deps >> '" + setup.string() + "'\n");
    WriteProgram(folder.path / "bin" / "cmake", "echo \"cmake $*\" >> '" + setup.string() + "'\n");
    // The program: "--where" answers whether a game is installed; a run says what it saw.
    WriteProgram(tree / "build" / "release" / "runtime" / "vantrel",
                 std::string("if [ \"${1-}\" = --where ]; then exit ") + (c.installed ? "0" : "1") +
                     "; fi\n"
                     "echo \"headless=${DFMNW_HEADLESS-unset} args=$*\" >> '" +
                     (folder.path / "seen.txt").string() + "'\n");
    std::optional<ListeningSocket> wayland;
    if (c.wayland) wayland.emplace(folder.path / "wayland-7");
    std::string command = "PATH='" + (folder.path / "bin").string() + "':\"$PATH\" env -u DISPLAY -u WAYLAND_DISPLAY ";
    if (!c.headless) command += "-u DFMNW_HEADLESS ";
    if (c.wayland) command += "WAYLAND_DISPLAY=wayland-7 XDG_RUNTIME_DIR='" + folder.path.string() + "' ";
    if (c.headless) command += "DFMNW_HEADLESS='" + *c.headless + "' ";
    command += "bash '" + (tree / "scripts" / "run.sh").string() + "' " + c.arguments;
    const auto result = RunShell(command, folder.path);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(script_test::ReadWholeFile(folder.path / "seen.txt"), c.seen) << result.err;
    const std::string headless_line = "No display answers (DISPLAY and WAYLAND_DISPLAY): running headless until Ctrl-C.\n";
    EXPECT_EQ(result.out.find(headless_line) != std::string::npos, c.says_headless) << result.out;
    const std::string asked = script_test::ReadWholeFile(setup);
    EXPECT_EQ(asked.find("deps\n") != std::string::npos, c.set_up) << asked;
    EXPECT_EQ(asked.find("--target vantrel sample_game") != std::string::npos, c.set_up) << asked;
    EXPECT_EQ(result.out.find("installing the sample disc image") != std::string::npos,
              c.seen.find("--install") != std::string::npos)
        << result.out;
  }
}

}  // namespace
