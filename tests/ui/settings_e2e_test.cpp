// The built program's settings menu under a private X server, lavapipe and the validation
// layer, driven by DFMNW_UI_KEYS in a 960 × 540 window: its pages in shots (the Display and
// Controls pages against their golden pictures), a change that the menu's closing writes to
// settings.toml, and a key bound on the Controls page. VANTREL_UPDATE_GOLDEN=1 writes the golden
// pictures anew.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/png_writer.h"
#include "tests/support/program_child.h"
#include "tests/support/ui_program.h"
#include "tests/support/xvfb_environment.h"

namespace fs = std::filesystem;

namespace {

test_support::XvfbEnvironment* const g_x =
    static_cast<test_support::XvfbEnvironment*>(testing::AddGlobalTestEnvironment(
        new test_support::XvfbEnvironment(/*export_display=*/false)));

const std::string kGolden = std::string(VANTREL_TEST_DATA) + "/ui/settings_display_page.png";
const std::string kControlsGolden = std::string(VANTREL_TEST_DATA) + "/ui/settings_controls_page.png";

// The menu's window in the 960 × 540 picture: 860 × 600 points at the scale 540 / 720, centred;
// one pixel in from each side, so rounding of its edges never decides.
constexpr int kX0 = 159, kX1 = 801, kY0 = 46, kY1 = 494;

using Picture = test_support::Ppm;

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

Picture CropToMenu(const Picture& shot) {
  Picture menu;
  menu.width = kX1 - kX0;
  menu.height = kY1 - kY0;
  for (int y = kY0; y < kY1; ++y) {
    const uint8_t* row = &shot.rgb[(static_cast<size_t>(y) * shot.width + kX0) * 3];
    menu.rgb.insert(menu.rgb.end(), row, row + menu.width * 3);
  }
  return menu;
}

// Pixels whose channels differ by more than 8 somewhere.
size_t DifferingPixels(const Picture& a, const Picture& b) {
  size_t off = 0;
  for (size_t p = 0; p < a.rgb.size() / 3; ++p) {
    for (int k = 0; k < 3; ++k) {
      if (std::abs(a.rgb[p * 3 + k] - b.rgb[p * 3 + k]) > 8) {
        ++off;
        break;
      }
    }
  }
  return off;
}

class SettingsE2e : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantrel-settings-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    test_support::MakeUiProgramFolders(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the program with the script until its output holds `last`; the whole output.
  std::string Run(const std::string& keys, const std::string& last) {
    return test_support::RunUiProgram(g_x->Server().Environment(), root_, keys, [&](const std::string& output) {
      return output.find(last) != std::string::npos;
    });
  }

  fs::path root_;
};

TEST_F(SettingsE2e, EPassesFromDisplayToGraphicsToAudio) {
  Run("1:F1,1.5:Shot,2:E,2.5:Shot,3:E,3.5:Shot", "[video] presented frame saved to build/ui_shot_2.ppm");
  Picture pages[3];
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const Picture shot = test_support::ReadPpm(test_support::UiShot(root_, n));
    ASSERT_EQ(shot.width, 960);
    ASSERT_EQ(shot.height, 540);
    pages[n] = CropToMenu(shot);
  }
  if (const char* update = std::getenv("VANTREL_UPDATE_GOLDEN"); update != nullptr && update[0] == '1') {
    const std::vector<uint8_t> png = diag::EncodePng(pages[0].rgb.data(), pages[0].width, pages[0].height);
    std::ofstream(kGolden, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  }
  const Picture golden = ReadPng(kGolden);
  ASSERT_EQ(golden.width, pages[0].width) << kGolden;
  ASSERT_EQ(golden.height, pages[0].height);
  const size_t pixels = golden.rgb.size() / 3;
  EXPECT_LE(DifferingPixels(pages[0], golden), pixels / 200);
  // Each page its own rows: a good part of the panel changes from page to page.
  EXPECT_GT(DifferingPixels(pages[0], pages[1]), pixels / 100);
  EXPECT_GT(DifferingPixels(pages[1], pages[2]), pixels / 100);
}

TEST_F(SettingsE2e, AChangeIsLoggedAndTheMenusClosingWritesIt) {
  const std::string output = Run("1:F1,1.5:Shot,2:Down,2.5:Shot,3:Return,3.5:Shot,4:Escape", "[settings] saved ");
  const size_t change = output.find("[settings] menu: video.vsync On -> Off (applied now)\n");
  ASSERT_NE(change, std::string::npos) << output;
  EXPECT_GT(output.find("[settings] saved ", change), change) << output;
  EXPECT_EQ(output.find("[settings] menu: ", change + 1), std::string::npos) << "one change only: " << output;
  const std::string file = test_support::ReadWholeFile(root_ / "data" / "Vantrel Kelvane" / "settings.toml");
  const size_t video = file.find("[video]\n");
  ASSERT_NE(video, std::string::npos) << file;
  const size_t vsync = file.find("\nvsync = false\n", video);
  EXPECT_NE(vsync, std::string::npos) << file;
  EXPECT_LT(vsync, file.find("\n[", video + 1)) << "in the [video] table: " << file;
}

TEST_F(SettingsE2e, OnControlsEscapeLeavesTheWaitAndKBindsRightTrigger) {
  const std::string output = Run(
      "1:F1,1.5:Shot,2:E,2.5:Shot,3:E,3.5:Shot,4:E,4.5:Shot,5:E,5.5:Shot,6:Return,6.5:Shot,7:Escape,7.5:Shot,"
      "8:Return,8.5:Shot,9:K,9.5:Shot,10:Escape",
      "[settings] saved ");
  // In order, and the file saved before the program was told to quit.
  const std::vector<std::string> in_order = {
      "[settings] menu: keys.right_trigger: no new key (Esc)\n",
      "[settings] menu: keys.right_trigger w -> k (applied now)\n",
      "[settings] saved ",
      "quitting",
  };
  size_t at = 0;
  for (const std::string& line : in_order) {
    const size_t found = output.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << output;
    at = found + line.size();
  }
  EXPECT_EQ(output.find("quitting"), output.rfind("quitting")) << output;
  const std::string file = test_support::ReadWholeFile(root_ / "data" / "Vantrel Kelvane" / "settings.toml");
  const size_t keys = file.find("[keys]\n");
  ASSERT_NE(keys, std::string::npos) << file;
  const size_t bound = file.find("\nright_trigger = \"k\"\n", keys);
  EXPECT_NE(bound, std::string::npos) << file;
  EXPECT_LT(bound, file.find("\n[", keys + 1)) << "in the [keys] table: " << file;

  // Four presses of E from Display: Controls with the cursor on its first row.
  const Picture shot = test_support::ReadPpm(test_support::UiShot(root_, 4));
  ASSERT_EQ(shot.width, 960);
  ASSERT_EQ(shot.height, 540);
  const Picture page = CropToMenu(shot);
  if (const char* update = std::getenv("VANTREL_UPDATE_GOLDEN"); update != nullptr && update[0] == '1') {
    const std::vector<uint8_t> png = diag::EncodePng(page.rgb.data(), page.width, page.height);
    std::ofstream(kControlsGolden, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  }
  const Picture golden = ReadPng(kControlsGolden);
  ASSERT_EQ(golden.width, page.width) << kControlsGolden;
  ASSERT_EQ(golden.height, page.height);
  EXPECT_LE(DifferingPixels(page, golden), golden.rgb.size() / 3 / 200);
}

}  // namespace
