// The built program on the sample's "quit" scenario in its window under a private X server,
// lavapipe pinned and the validation layer on, with a settings.toml that doesn't parse: the
// start-up toast is drawn over the picture video output presents, light text in the bottom
// part of the window and nothing but the clear colour in its upper half; the same picture
// saved by a present check.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/program_child.h"
#include "tests/support/xvfb_environment.h"

// Last: Xlib defines words such as None and Bool that the headers above use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/x_window.h"

namespace fs = std::filesystem;

namespace {

test_support::XvfbEnvironment* const g_x =
    static_cast<test_support::XvfbEnvironment*>(testing::AddGlobalTestEnvironment(
        new test_support::XvfbEnvironment(/*export_display=*/false)));

struct Counts {
  long light_bottom = 0;  // every channel above 180, in the bottom quarter
  long lit_top = 0;       // any channel above 60, in the upper half
  bool seen = false;      // a window was read
};

// The program's window.
Counts ReadWindow(Display* display) {
  Counts counts;
  counts.seen = test_support::VisitProgramWindow(display, [&](int, int y, int r, int g, int b, int, int height) {
    if (y >= height * 3 / 4 && r > 180 && g > 180 && b > 180) ++counts.light_bottom;
    if (y < height / 2 && (r > 60 || g > 60 || b > 60)) ++counts.lit_top;
  });
  return counts;
}

TEST(ProgramToast, TheStartUpToastOfASettingsFileThatDoesntParseIsDrawnAtTheBottom) {
  char pattern[] = "/tmp/vantrel-ui-toast-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "data" / "Vantrel Kelvane");
  fs::create_directories(root / "cache");
  std::ofstream(root / "data" / "Vantrel Kelvane" / "settings.toml") << "[video\nvsync = = true\n";
  std::map<std::string, std::optional<std::string>> env = g_x->Server().Environment();
  env["XDG_DATA_HOME"] = (root / "data").string();
  env["XDG_CACHE_HOME"] = (root / "cache").string();
  for (const char* unset : {"DFMNW_HEADLESS", "DFMNW_GAME_MODE", "GAMESCOPE_WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                            "DFMNW_GPU", "DFMNW_GAME_DIR", "DFMNW_PERF_OVERLAY"}) {
    env[unset] = std::nullopt;
  }
  const fs::path scenario = fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / "quit" / "default.xex";
  test_support::ProgramChild child({std::getenv("VANTREL_PROGRAM"), scenario.string()}, env, root / "output.txt", root);
  ASSERT_TRUE(child.WaitForOutput("[runtime] calling entry")) << child.Output();

  Display* display = XOpenDisplay(g_x->Server().Display().c_str());
  ASSERT_NE(display, nullptr);
  // The toast stays 12 s from the first UI frame; look until it shows (or a generous end).
  Counts counts;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < end;) {
    counts = ReadWindow(display);
    if (counts.light_bottom > 20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  XCloseDisplay(display);
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  const std::string output = child.Output();
  EXPECT_TRUE(counts.seen) << output;
  EXPECT_GT(counts.light_bottom, 20) << output;
  EXPECT_EQ(counts.lit_top, 0);
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
  EXPECT_EQ(output.find("[ui] Vulkan error"), std::string::npos) << output;
  fs::remove_all(root);
}

// The present check of a run with DFMNW_CHECK_PRESENT_SEC=1: the frame as presented, read
// back from the swapchain into build/present_check_0.ppm (binary PPM, 8 bits a channel).
Counts ReadPresentCheck(const fs::path& path) {
  Counts counts;
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  file >> magic >> width >> height >> maximum;
  file.get();
  if (magic != "P6" || width <= 0 || height <= 0 || maximum != 255) return counts;
  std::string pixels(static_cast<size_t>(width) * height * 3, '\0');
  if (!file.read(pixels.data(), static_cast<std::streamsize>(pixels.size()))) return counts;
  counts.seen = true;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(&pixels[(static_cast<size_t>(y) * width + x) * 3]);
      if (y >= height * 3 / 4 && p[0] > 180 && p[1] > 180 && p[2] > 180) ++counts.light_bottom;
      if (y < height / 2 && (p[0] > 60 || p[1] > 60 || p[2] > 60)) ++counts.lit_top;
    }
  }
  return counts;
}

TEST(ProgramToast, APresentCheckSavesTheToastOverTheClearColour) {
  char pattern[] = "/tmp/vantrel-ui-check-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "data" / "Vantrel Kelvane");
  fs::create_directories(root / "cache");
  fs::create_directories(root / "build");
  std::ofstream(root / "data" / "Vantrel Kelvane" / "settings.toml") << "[video\nvsync = = true\n";
  std::map<std::string, std::optional<std::string>> env = g_x->Server().Environment();
  env["XDG_DATA_HOME"] = (root / "data").string();
  env["XDG_CACHE_HOME"] = (root / "cache").string();
  env["DFMNW_CHECK_PRESENT_SEC"] = "1";
  env["DFMNW_WINDOW"] = "960x540";
  for (const char* unset : {"DFMNW_HEADLESS", "DFMNW_GAME_MODE", "GAMESCOPE_WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                            "DFMNW_GPU", "DFMNW_GAME_DIR", "DFMNW_PERF_OVERLAY", "DFMNW_CHECK_PRESENT_KIND"}) {
    env[unset] = std::nullopt;
  }
  const fs::path scenario = fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / "quit" / "default.xex";
  test_support::ProgramChild child({std::getenv("VANTREL_PROGRAM"), scenario.string()}, env, root / "output.txt", root);
  const bool saved = child.WaitForOutput("[video] presented frame saved to build/present_check_0.ppm");
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  const std::string output = child.Output();
  ASSERT_TRUE(saved) << output;
  const Counts counts = ReadPresentCheck(root / "build" / "present_check_0.ppm");
  EXPECT_TRUE(counts.seen);
  EXPECT_GT(counts.light_bottom, 20);
  EXPECT_EQ(counts.lit_top, 0);
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
  fs::remove_all(root);
}

}  // namespace
