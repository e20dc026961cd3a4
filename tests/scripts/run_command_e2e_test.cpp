// scripts/run.sh --no-setup against the tree the suite built (its build/release a link to the
// build folder), in a fresh data folder: with the tests' X server as the display it installs
// the sample disc image, opens the window and runs the sample game until SIGTERM (exit 0);
// without a display it says so and runs the same game headless.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "tests/scripts/script_run.h"
#include "tests/support/in_order.h"
#include "tests/support/program_child.h"
#include "tests/support/xvfb_environment.h"

namespace fs = std::filesystem;

namespace {

test_support::XvfbEnvironment* const g_x =
    static_cast<test_support::XvfbEnvironment*>(testing::AddGlobalTestEnvironment(
        new test_support::XvfbEnvironment(/*export_display=*/false)));

TEST(RunCommand, InstallsTheSampleThenRunsItInTheWindowOrHeadlessWithoutADisplay) {
  struct Case {
    const char* what;
    bool display;
    std::string running;  // what shows the game runs as it should
  };
  const Case cases[] = {
      {"a display", true, "[video] swapchain: "},
      {"no display", false, "No display answers (DISPLAY and WAYLAND_DISPLAY): running headless until Ctrl-C.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_test::TempFolder folder;
    const fs::path tree = folder.path / "tree";
    fs::create_directories(tree / "scripts");
    fs::create_directories(tree / "build");
    fs::copy_file(script_test::ScriptsFolder() / "run.sh", tree / "scripts" / "run.sh");
    fs::create_directory_symlink(fs::absolute(std::getenv("VANTREL_BINARY_DIR")), tree / "build" / "release");
    std::map<std::string, std::optional<std::string>> env;
    if (c.display) {
      env = g_x->Server().Environment();
    } else {
      env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    }
    env["XDG_DATA_HOME"] = (folder.path / "data").string();
    env["XDG_CACHE_HOME"] = (folder.path / "cache").string();
    env["DFMNW_WINDOW"] = "960x540";
    env["SDL_AUDIODRIVER"] = "dummy";
    for (const char* unset : {"DFMNW_HEADLESS", "DFMNW_GAME_DIR", "DFMNW_UI_KEYS", "DFMNW_INPUT_SCRIPT",
                              "DFMNW_GAME_MODE", "XDG_CURRENT_DESKTOP", "GAMESCOPE_WAYLAND_DISPLAY"}) {
      env[unset] = std::nullopt;
    }
    // run.sh ends in exec: the child is the program once the game runs.
    test_support::ProgramChild child({"/bin/bash", (tree / "scripts" / "run.sh").string(), "--no-setup"}, env,
                                     folder.path / "output.txt", folder.path);
    const bool entered = child.WaitForOutput("[runtime] calling entry 821FC000\n");
    const bool framed = entered && child.WaitForOutput("[gpu] frame 1 (");
    kill(child.pid(), SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
    const std::string output = child.Output();
    EXPECT_TRUE(entered) << output;
    EXPECT_TRUE(framed) << output;
    const fs::path game = folder.path / "data" / "Vantrel Kelvane" / "game";
    ASSERT_NO_FATAL_FAILURE(test_support::ExpectInOrder(
        output, {"No game is installed: installing the sample disc image (build/release/sample-game/sample.iso)",
                 "Source: ", "Installed and verified in ", " s: " + game.string() + "\n",
                 "[runtime] game files: " + game.string() + "\n", "[runtime] calling entry 821FC000\n"}));
    EXPECT_NE(output.find(c.running), std::string::npos) << output;
    EXPECT_NE(output.find(c.display ? "[runtime] SIGTERM: quitting, as the window's close button does\n"
                                    : "[runtime] SIGTERM: quitting\n"),
              std::string::npos)
        << output;
    if (c.display) EXPECT_EQ(output.find("No display answers"), std::string::npos) << output;
  }
}

}  // namespace
