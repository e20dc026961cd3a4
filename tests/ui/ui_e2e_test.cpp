// The built program on the sample's "quit" scenario under a private X server, lavapipe and the
// validation layer, driven by DFMNW_UI_KEYS in a 960 × 540 window: the shots it saves and the
// lines it logs. Each run ends by SIGTERM once the line of its script's last step is out.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_child.h"
#include "tests/support/rgb_picture.h"
#include "tests/support/ui_program.h"
#include "tests/support/xvfb_environment.h"

namespace fs = std::filesystem;

namespace {

test_support::XvfbEnvironment* const g_x =
    static_cast<test_support::XvfbEnvironment*>(testing::AddGlobalTestEnvironment(
        new test_support::XvfbEnvironment(/*export_display=*/false)));

using test_support::ReadPpm;
using test_support::RgbPicture;

struct Pixels {
  long light_top = 0;      // every channel above 180, in the upper half
  long light_bottom = 0;   // the same, in the bottom quarter
  long accent_top = 0;     // the accent's cyan, in the upper half
};

Pixels Classify(const RgbPicture& ppm) {
  Pixels p;
  for (int y = 0; y < ppm.height; ++y) {
    for (int x = 0; x < ppm.width; ++x) {
      const uint8_t* px = &ppm.rgb[(static_cast<size_t>(y) * ppm.width + x) * 3];
      const int r = px[0], g = px[1], b = px[2];
      const bool light = r > 180 && g > 180 && b > 180;
      const bool accent = r < 130 && g > 150 && b > 150 && std::abs(g - b) < 30;
      if (y < ppm.height / 2) {
        p.light_top += light;
        p.accent_top += accent;
      }
      if (y >= ppm.height * 3 / 4) p.light_bottom += light;
    }
  }
  return p;
}

class UiE2e : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantrel-ui-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    test_support::MakeUiProgramFolders(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Run(const std::string& keys, const std::function<bool(const std::string&)>& done) {
    return test_support::RunUiProgram(g_x->Server().Environment(), root_, keys, done);
  }
  static std::function<bool(const std::string&)> Saw(const std::string& line) {
    return [line](const std::string& output) { return output.find(line) != std::string::npos; };
  }
  fs::path Shot(int n) const { return test_support::UiShot(root_, n); }

  fs::path root_;
};

TEST_F(UiE2e, ShotsShowTheStartUpToastThenTheMenuOpenedAndClosedByF1) {
  std::ofstream(root_ / "data" / "Vantrel Kelvane" / "settings.toml") << "[video\nvsync = = true\n";
  const std::string output = Run("1:Shot,1.5:F1,2.5:Shot,3:NoSuchKey,3.5:F1,4.5:Shot",
                                 Saw("[video] presented frame saved to build/ui_shot_2.ppm"));
  EXPECT_NE(output.find("[ui] DFMNW_UI_KEYS: unknown key NoSuchKey\n"), std::string::npos) << output;
  Pixels pixels[3];
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const RgbPicture ppm = ReadPpm(Shot(n));
    ASSERT_EQ(ppm.width, 960);
    ASSERT_EQ(ppm.height, 540);
    pixels[n] = Classify(ppm);
  }
  // The toast's light text, bottom-centre, in the first shot; its text names the data folder,
  // so it is checked by where its pixels are.
  EXPECT_GT(pixels[0].light_bottom, 50);
  EXPECT_EQ(pixels[0].light_top, 0);
  // The menu's title in the accent colour in the second shot only.
  EXPECT_EQ(pixels[0].accent_top, 0);
  EXPECT_GT(pixels[1].accent_top, 50);
  EXPECT_EQ(pixels[2].accent_top, 0);
}

TEST_F(UiE2e, AnIdleRunTakesItsFirstShotAndTheScriptMovesTheMouseAndTheFocus) {
  const std::string moved = "[ui] DFMNW_UI_KEYS: mouse to 520,270\n";
  const std::string hidden = "[ui] mouse cursor hidden (still for 2 s over the game)\n";
  const std::string output =
      // The moves come after the cursor hid, 2 s after the first pass, however slow the passes.
      Run("0.5:Shot,1:FocusLost,1.5:FocusGained,3:MouseMove,3.2:MouseMove,3.4:MouseMove", [&](const std::string& out) {
        const size_t at = out.find(moved);
        return at != std::string::npos && out.find(hidden, at) != std::string::npos;
      });
  // Nothing on screen, yet the shot was taken and the script went on.
  const RgbPicture ppm = ReadPpm(Shot(0));
  EXPECT_EQ(ppm.width, 960);
  EXPECT_EQ(ppm.height, 540);
  const std::vector<std::string> in_order = {
      "[video] presented frame saved to build/ui_shot_0.ppm",
      "[ui] DFMNW_UI_KEYS: window focus lost\n",
      "[ui] DFMNW_UI_KEYS: window focus gained\n",
      "[ui] DFMNW_UI_KEYS: mouse to 440,270\n",
      "[ui] DFMNW_UI_KEYS: mouse to 480,270\n",
      moved,
  };
  size_t at = 0;
  for (const std::string& line : in_order) {
    const size_t found = output.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << output;
    at = found + line.size();
  }
  // The cursor shows for the first move and hides 2 s after the last.
  const size_t first_move = output.find("[ui] DFMNW_UI_KEYS: mouse to 440,270\n");
  EXPECT_NE(output.find("[ui] mouse cursor shown (the mouse moved)\n", first_move), std::string::npos) << output;
  EXPECT_NE(output.find(hidden, at), std::string::npos) << output;
}

}  // namespace
