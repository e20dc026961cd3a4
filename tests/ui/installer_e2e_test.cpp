// The built program with no game installed and no arguments, under a private X server with
// lavapipe and the validation layer, HOME a test folder whose Downloads holds a sparse disc
// image over 1 GiB written by disc_writer: DFMNW_UI_KEYS picks the scan's ready row, installs
// into the suggested folder and starts the game, which then runs from there. The installed
// page's shot matches its golden picture (every path on it reads "~/..."); the destination
// page shows the volume's free space, so its shot only has to show the window.
// VANTREL_UPDATE_GOLDEN=1 writes the golden picture anew.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/runtime/install/install_test_util.h"
#include "tests/support/golden_png.h"
#include "tests/support/in_order.h"
#include "tests/support/program_child.h"
#include "tests/support/rgb_picture.h"
#include "tests/support/xvfb_environment.h"

namespace fs = std::filesystem;

namespace {

test_support::XvfbEnvironment* const g_x =
    static_cast<test_support::XvfbEnvironment*>(testing::AddGlobalTestEnvironment(
        new test_support::XvfbEnvironment(/*export_display=*/false)));

const std::string kGolden = std::string(VANTREL_TEST_DATA) + "/ui/installer_installed.png";

using test_support::RgbPicture;

// The part that differs from the top-left pixel's colour: the installer's window.
RgbPicture CropDrawn(const RgbPicture& picture) {
  if (picture.empty()) return {};
  return test_support::Crop(picture, test_support::BoxDiffering(picture, picture.At(0, 0)));
}

class InstallerE2e : public testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    fs::create_directories(home_ / "Downloads");
    fs::create_directories(root_ / "work" / "build");
    image_ = home_ / "Downloads" / "kelvane.iso";
    const fs::path folder = fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample-game" / "folder";
    const std::string command = std::string(std::getenv("VANTREL_DISC_WRITER")) + " --zero DFM/HOLE.BIN=" +
                                std::to_string(1100ull << 20) + " '" + folder.string() + "' '" + image_.string() +
                                "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_GT(fs::file_size(image_), 1ull << 30);
  }
  fs::path Shot(int n) const { return root_ / "work" / "build" / ("ui_shot_" + std::to_string(n) + ".ppm"); }

  install_test::TempFolder temp_;
  const fs::path root_ = temp_.path();
  fs::path home_;
  fs::path image_;
};

TEST_F(InstallerE2e, TheScanFindsTheImageAndTheGameRunsFromWhereItWasInstalled) {
  std::map<std::string, std::optional<std::string>> env = g_x->Server().Environment();
  env["HOME"] = home_.string();
  env["DFMNW_WINDOW"] = "960x540";
  // The scan needs well under a second; the shots hold the steps after them until taken.
  env["DFMNW_UI_KEYS"] = "4:Return,6:Shot,7:Return,11:Shot,12:Return";
  for (const char* unset : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DOWNLOAD_DIR",
                            "XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR", "DFMNW_HEADLESS", "DFMNW_GAME_MODE",
                            "GAMESCOPE_WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DFMNW_GPU", "DFMNW_GAME_DIR",
                            "DFMNW_PERF_OVERLAY", "DFMNW_CHECK_PRESENT_SEC", "DFMNW_TEST_PICK_FOLDER"}) {
    env[unset] = std::nullopt;
  }
  const fs::path game = home_ / ".local" / "share" / "Vantrel Kelvane" / "game";
  const std::string game_files = "[runtime] game files: " + game.string() + "\n";
  test_support::ProgramChild child({std::getenv("VANTREL_PROGRAM")}, env, root_ / "output.txt", root_ / "work");
  bool started = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
       !started && std::chrono::steady_clock::now() < end;) {
    started = child.Output().find(game_files) != std::string::npos;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The sample game itself runs from there, drawing frames, until the run is ended.
  const bool ran = started && child.WaitForOutput("[gpu] frame 1 (");
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  const std::string output = child.Output();
  ASSERT_TRUE(started) << output;
  EXPECT_TRUE(ran) << output;
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
  ASSERT_NO_FATAL_FAILURE(test_support::ExpectInOrder(
      output, {"[installer] " + image_.string() + ": USA\n", "[install] installed ", " to " + game.string(), game_files,
               "[runtime] calling entry "}));
  EXPECT_TRUE(fs::exists(game / "default.xex"));

  // The destination page's window is there.
  const RgbPicture destination = CropDrawn(test_support::ReadPpm(Shot(0)));
  EXPECT_GT(destination.width, 600);
  EXPECT_GT(destination.height, 400);

  const RgbPicture installed = CropDrawn(test_support::ReadPpm(Shot(1)));
  ASSERT_FALSE(installed.empty());
  test_support::UpdateGoldenIfAsked(kGolden, installed);
  EXPECT_TRUE(test_support::MatchesGolden(installed, test_support::ReadPng(kGolden))) << kGolden;
}

}  // namespace
