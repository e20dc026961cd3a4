// The built program with no game installed and no arguments, under a private X server with
// lavapipe and the validation layer, HOME a test folder whose Downloads holds a sparse disc
// image over 1 GiB written by disc_writer: DFMNW_UI_KEYS picks the scan's ready row, installs
// into the suggested folder and starts the game, which then runs from there. The installed
// page's shot matches its golden picture (every path on it reads "~/..."); the destination
// page shows the volume's free space, so its shot only has to show the window.
// VANTREL_UPDATE_GOLDEN=1 writes the golden picture anew.
#include <gtest/gtest.h>
#include <png.h>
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

#include "diagnostics/png_writer.h"
#include "tests/support/program_child.h"
#include "tests/support/xvfb_environment.h"

namespace fs = std::filesystem;

namespace {

test_support::XvfbEnvironment* const g_x =
    static_cast<test_support::XvfbEnvironment*>(testing::AddGlobalTestEnvironment(
        new test_support::XvfbEnvironment(/*export_display=*/false)));

const std::string kGolden = std::string(VANTREL_TEST_DATA) + "/ui/installer_installed.png";

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

Picture ReadPpm(const fs::path& path) {
  Picture ppm;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  in >> magic >> ppm.width >> ppm.height >> max;
  in.get();
  if (!in || magic != "P6" || max != 255 || ppm.width <= 0 || ppm.height <= 0) return Picture{};
  ppm.rgb.resize(static_cast<size_t>(ppm.width) * ppm.height * 3);
  in.read(reinterpret_cast<char*>(ppm.rgb.data()), static_cast<std::streamsize>(ppm.rgb.size()));
  if (in.gcount() != static_cast<std::streamsize>(ppm.rgb.size())) return Picture{};
  return ppm;
}

Picture ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  Picture picture;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return {};
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  return picture;
}

// The part that differs from the top-left pixel's colour: the installer's window.
Picture CropDrawn(const Picture& p) {
  int x0 = p.width, y0 = p.height, x1 = 0, y1 = 0;
  const uint8_t* corner = p.rgb.data();
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
      if (std::abs(px[0] - corner[0]) + std::abs(px[1] - corner[1]) + std::abs(px[2] - corner[2]) <= 6) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
  }
  Picture out;
  if (x0 >= x1) return out;
  out.width = x1 - x0;
  out.height = y1 - y0;
  for (int y = y0; y < y1; ++y) {
    const auto row = p.rgb.begin() + (static_cast<size_t>(y) * p.width + x0) * 3;
    out.rgb.insert(out.rgb.end(), row, row + out.width * 3);
  }
  return out;
}

class InstallerE2e : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantrel-installer-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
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
  void TearDown() override { fs::remove_all(root_); }

  fs::path Shot(int n) const { return root_ / "work" / "build" / ("ui_shot_" + std::to_string(n) + ".ppm"); }

  fs::path root_;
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
  // A moment of the game itself before it is ended.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  const std::string output = child.Output();
  ASSERT_TRUE(started) << output;
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
  const std::vector<std::string> in_order = {
      "[installer] " + image_.string() + ": USA\n",
      "[install] installed ",
      " to " + game.string(),
      game_files,
  };
  size_t at = 0;
  for (const std::string& line : in_order) {
    const size_t found = output.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << output;
    at = found + line.size();
  }
  EXPECT_TRUE(fs::exists(game / "default.xex"));

  // The destination page's window is there.
  const Picture destination = CropDrawn(ReadPpm(Shot(0)));
  EXPECT_GT(destination.width, 600);
  EXPECT_GT(destination.height, 400);

  const Picture installed = CropDrawn(ReadPpm(Shot(1)));
  ASSERT_GT(installed.width, 0);
  if (const char* update = std::getenv("VANTREL_UPDATE_GOLDEN"); update != nullptr && update[0] == '1') {
    const std::vector<uint8_t> png = diag::EncodePng(installed.rgb.data(), installed.width, installed.height);
    std::ofstream(kGolden, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  }
  const Picture golden = ReadPng(kGolden);
  ASSERT_EQ(installed.width, golden.width) << kGolden;
  ASSERT_EQ(installed.height, golden.height);
  size_t off = 0;
  for (size_t p = 0; p < installed.rgb.size() / 3; ++p) {
    for (int k = 0; k < 3; ++k) {
      if (std::abs(installed.rgb[p * 3 + k] - golden.rgb[p * 3 + k]) > 8) {
        ++off;
        break;
      }
    }
  }
  EXPECT_LE(off, installed.rgb.size() / 3 / 200) << off << " pixels differ by more than 8";
}

}  // namespace
