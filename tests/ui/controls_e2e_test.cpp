// The built program on the sample's "quit" scenario under a private X server, lavapipe and the
// validation layer, its settings menu driven by DFMNW_UI_KEYS in a 960 × 540 window: from
// Display four presses of E reach Controls, and on its first key row Return, Escape, Return and
// K bind Right Trigger to K. The page's shot is compared, cropped, with a golden picture;
// VANTREL_UPDATE_GOLDEN=1 writes it anew.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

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
#include "tests/support/png_picture.h"
#include "tests/support/ppm_picture.h"
#include "tests/support/program_child.h"
#include "tests/support/xvfb_environment.h"

namespace fs = std::filesystem;

namespace {

// Each step of the run leaves a trace that is checked once the process has ended: its log, its
// settings file and its pictures. A table of timed keys in the child's environment drives the
// menu, so the test sends no input itself. It polls the log for the line saying that the settings
// were saved, then ends the child with SIGTERM and waits for it. The private display reaches the
// child through the environment map the test builds, not through the test's own variables.
test_support::XvfbEnvironment* const g_x =
    static_cast<test_support::XvfbEnvironment*>(testing::AddGlobalTestEnvironment(
        new test_support::XvfbEnvironment(/*export_display=*/false)));

const std::string kGolden = std::string(VANTREL_TEST_DATA) + "/ui/controls_page.png";
// The menu's window, centred in the 960 × 540 window.
constexpr int kCropX = 150, kCropY = 40, kCropW = 660, kCropH = 460;

// Copies the rectangle row by row as packed RGB, 660 × 460 × 3 = 910800 bytes; the first one
// copied is at (40 × 960 + 150) × 3 = 115650. The picture must reach at least 810 × 500, so the
// caller asserts its size first.
std::vector<uint8_t> Crop(const test_support::PpmPicture& ppm) {
  std::vector<uint8_t> out;
  for (int y = kCropY; y < kCropY + kCropH; ++y) {
    const uint8_t* row = &ppm.rgb[(static_cast<size_t>(y) * ppm.width + kCropX) * 3];
    out.insert(out.end(), row, row + kCropW * 3);
  }
  return out;
}

class ControlsE2e : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vantrel-controls-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "data" / "Vantrel Kelvane");
    fs::create_directories(root_ / "cache");
    fs::create_directories(root_ / "work" / "build");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ControlsE2e, EscapeLeavesTheWaitThenKBindsRightTriggerAndTheFileKeepsIt) {
  std::map<std::string, std::optional<std::string>> env = g_x->Server().Environment();
  env["XDG_DATA_HOME"] = (root_ / "data").string();
  env["XDG_CACHE_HOME"] = (root_ / "cache").string();
  env["DFMNW_WINDOW"] = "960x540";
  // Each entry is a time and a key, or a shot. Counted from 0, the shot at 5.5 is number 4: after
  // the fourth E and before Return starts the wait, which is why the picture check reads that one.
  env["DFMNW_UI_KEYS"] =
      "1:F1,1.5:Shot,2:E,2.5:Shot,3:E,3.5:Shot,4:E,4.5:Shot,5:E,5.5:Shot,6:Return,6.5:Shot,7:Escape,7.5:Shot,"
      "8:Return,8.5:Shot,9:K,9.5:Shot,10:Escape";
  for (const char* unset : {"DFMNW_HEADLESS", "DFMNW_GAME_MODE", "GAMESCOPE_WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                            "DFMNW_GPU", "DFMNW_GAME_DIR", "DFMNW_PERF_OVERLAY", "DFMNW_CHECK_PRESENT_SEC"}) {
    // Entered with no value instead of being left out of the map, which keeps "not set" apart from
    // "set to an empty text".
    env[unset] = std::nullopt;
  }
  const fs::path scenario =
      fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / "quit" / "default.xex";
  test_support::ProgramChild child({std::getenv("VANTREL_PROGRAM"), scenario.string()}, env, root_ / "output.txt",
                                   root_ / "work");
  const std::string saved = "[settings] saved ";
  bool finished = false;
  // Looks every 50 ms for at most 240 seconds and stops early on the saved line; the steady clock
  // keeps a change of the system time from stretching or cutting the limit.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
       !finished && std::chrono::steady_clock::now() < end;) {
    finished = child.Output().find(saved) != std::string::npos;
    if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Sent even after a timeout, so the child is asked to end before any assertion can leave the
  // test. The log is read again after Wait, since "quitting" comes later than the saved line.
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  const std::string output = child.Output();
  ASSERT_TRUE(finished) << output;
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;

  const std::vector<std::string> in_order = {
      "[settings] menu: keys.right_trigger: no new key (Esc)\n",
      "[settings] menu: keys.right_trigger w -> k (applied now)\n",
      saved,
      "quitting",
  };
  // Each search starts behind the previous match, so the four texts must appear in this order and
  // not merely somewhere.
  size_t at = 0;
  for (const std::string& line : in_order) {
    const size_t found = output.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << output;
    at = found + line.size();
  }
  // The first and the last match are the same place only if the text occurs exactly once.
  EXPECT_EQ(output.find("quitting"), output.rfind("quitting")) << output;
  const std::string file = test_support::ReadWholeFile(root_ / "data" / "Vantrel Kelvane" / "settings.toml");
  const size_t keys = file.find("[keys]");
  ASSERT_NE(keys, std::string::npos) << file;
  // The leading newline ties the match to the start of a line, and the closing quote makes k the
  // whole value.
  EXPECT_NE(file.find("\nright_trigger = \"k\"", keys), std::string::npos) << file;

  // Shot 4 is the Controls page with the cursor on its first row.
  const test_support::PpmPicture page = test_support::ReadPpm(root_ / "work" / "build" / "ui_shot_4.ppm");
  ASSERT_EQ(page.width, 960);
  ASSERT_EQ(page.height, 540);
  const std::vector<uint8_t> got = Crop(page);
  if (const char* update = std::getenv("VANTREL_UPDATE_GOLDEN"); update != nullptr && update[0] == '1') {
    const std::vector<uint8_t> png = diag::EncodePng(got.data(), kCropW, kCropH);
    // The temporary stream is closed at the end of this statement, so the file is complete when it
    // is read back below; an updating run still goes through the comparison.
    std::ofstream(kGolden, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  }
  uint32_t gw = 0, gh = 0;
  const std::vector<uint8_t> golden = test_support::ReadPng(kGolden, gw, gh);
  // The size has to be right before the loop indexes the golden picture with offsets taken from
  // the crop.
  ASSERT_EQ(gw, static_cast<uint32_t>(kCropW)) << kGolden;
  ASSERT_EQ(gh, static_cast<uint32_t>(kCropH));
  size_t off = 0;
  for (size_t p = 0; p < got.size() / 3; ++p) {
    for (int k = 0; k < 3; ++k) {
      // The bytes are promoted to int, so the difference may be negative. 100 against 108 passes,
      // 100 against 109 counts, and the break counts a pixel once however many channels differ.
      if (std::abs(got[p * 3 + k] - golden[p * 3 + k]) > 8) {
        ++off;
        break;
      }
    }
  }
  // One pixel in 200 may differ: 303600 / 200 = 1518.
  EXPECT_LE(off, got.size() / 3 / 200) << off << " pixels differ by more than 8";
}

}  // namespace
