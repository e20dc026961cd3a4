// The built program's panels in its window under a private X server, lavapipe pinned and the
// validation layer on: What's new forced after start-up, the "already running" panel of a
// second copy, closed with the window, and the performance overlay in the top-left corner,
// read back from the X server; then the same driven by DFMNW_UI_KEYS in a 960 x 540 window,
// their UI shots against golden pictures (VANTREL_UPDATE_GOLDEN=1 writes them anew) and
// Escape closing the panels.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "runtime/build_info.h"
#include "tests/support/golden_png.h"
#include "tests/support/lock_holder.h"
#include "tests/support/program_child.h"
#include "tests/support/xvfb_environment.h"

// Last: Xlib defines words such as None and Bool that the headers above use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/x_window.h"

namespace fs = std::filesystem;
using test_support::PixelBox;
using test_support::ProgramWindow;
using test_support::RgbPicture;

namespace {

test_support::XvfbEnvironment* const g_x =
    static_cast<test_support::XvfbEnvironment*>(testing::AddGlobalTestEnvironment(
        new test_support::XvfbEnvironment(/*export_display=*/false)));

// Pixels of the UI's accent colour (72, 224, 224: titles, headings, the frame rate) and lit
// ones, in the window's middle third of columns (a centred panel's title and headings, at any
// height) and in its top-left corner.
struct Counts {
  long accent_middle = 0;
  long lit_middle = 0;
  long accent_corner = 0;  // within 300 x 150 of the top-left
  long lit_corner = 0;
  long lit_top_right = 0;  // the upper half right of the corner
  bool seen = false;
};

bool IsAccent(int r, int g, int b) { return r < 120 && g > 190 && b > 190; }
bool IsLit(int r, int g, int b) { return r > 60 || g > 60 || b > 60; }

Counts ReadWindow(Display* display) {
  Counts counts;
  counts.seen = test_support::VisitProgramWindow(display, [&](int x, int y, int r, int g, int b, int width, int height) {
    const bool middle = x >= width / 3 && x < width * 2 / 3;
    const bool corner = x < 300 && y < 150;
    if (middle) counts.accent_middle += IsAccent(r, g, b), counts.lit_middle += IsLit(r, g, b);
    if (corner) counts.accent_corner += IsAccent(r, g, b), counts.lit_corner += IsLit(r, g, b);
    if (!corner && x >= 300 && y < height / 2) counts.lit_top_right += IsLit(r, g, b);
  });
  return counts;
}

// Reads the window until `done` holds of it, or a generous end.
Counts ReadUntil(const std::function<bool(const Counts&)>& done) {
  Display* display = XOpenDisplay(g_x->Server().Display().c_str());
  if (display == nullptr) return {};
  Counts counts;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < end;) {
    counts = ReadWindow(display);
    if (counts.seen && done(counts)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  XCloseDisplay(display);
  return counts;
}

// Asks the program's window to close, as its close button would.
bool CloseWindow() {
  Display* display = XOpenDisplay(g_x->Server().Display().c_str());
  if (display == nullptr) return false;
  const Window window = ProgramWindow(display);
  if (window != 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
  }
  XCloseDisplay(display);
  return window != 0;
}

class PanelsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantrel-ui-panels-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(data_folder());
    fs::create_directories(root_ / "cache");
    fs::create_directories(root_ / "build");  // the UI shots' folder
    env_ = g_x->Server().Environment();
    env_["XDG_DATA_HOME"] = (root_ / "data").string();
    env_["XDG_CACHE_HOME"] = (root_ / "cache").string();
    for (const char* unset : {"DFMNW_HEADLESS", "DFMNW_GAME_MODE", "GAMESCOPE_WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                              "DFMNW_GPU", "DFMNW_GAME_DIR", "DFMNW_PERF_OVERLAY", "DFMNW_WHATS_NEW", "DFMNW_UI_KEYS"}) {
      env_[unset] = std::nullopt;
    }
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path data_folder() const { return root_ / "data" / "Vantrel Kelvane"; }
  test_support::ProgramChild Start() {
    const fs::path scenario =
        fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / "quit" / "default.xex";
    return test_support::ProgramChild({std::getenv("VANTREL_PROGRAM"), scenario.string()}, env_,
                                      root_ / "output.txt", root_);
  }
  // A run in a 960 x 540 window (UI scale 0.75) driven by the script.
  test_support::ProgramChild StartWithKeys(const std::string& keys) {
    env_["DFMNW_WINDOW"] = "960x540";
    env_["DFMNW_UI_KEYS"] = keys;
    return Start();
  }
  RgbPicture Shot(int n) const { return test_support::ReadPpm(root_ / "build" / ("ui_shot_" + std::to_string(n) + ".ppm")); }
  static std::string Saved(int n) { return "[video] presented frame saved to build/ui_shot_" + std::to_string(n) + ".ppm"; }
  static void ExpectCleanVulkan(const std::string& output) {
    EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
    EXPECT_EQ(output.find("[ui] Vulkan error"), std::string::npos) << output;
  }
  fs::path root_;
  std::map<std::string, std::optional<std::string>> env_;
};

TEST_F(PanelsEndToEnd, WhatsNewForcedShowsItsNotesInTheMiddleOverTheGame) {
  env_["DFMNW_WHATS_NEW"] = "1";
  test_support::ProgramChild child = Start();
  ASSERT_TRUE(child.WaitForOutput(" lines)")) << child.Output();
  const Counts counts = ReadUntil([](const Counts& c) { return c.accent_middle > 200; });
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  const std::string output = child.Output();
  EXPECT_NE(output.find("[ui] What's new: v"), std::string::npos) << output;
  EXPECT_NE(output.find(" (8 lines)\n"), std::string::npos) << output;
  EXPECT_GT(counts.accent_middle, 200) << output;  // the title and the two headings
  EXPECT_GT(counts.lit_middle, counts.accent_middle);
  ExpectCleanVulkan(output);
}

TEST_F(PanelsEndToEnd, ASecondCopyShowsTheAlreadyRunningPanelUntilTheWindowCloses) {
  test_support::LockHolder holder(data_folder());
  ASSERT_TRUE(holder.Locked()) << holder.Answer();
  test_support::ProgramChild child = Start();
  ASSERT_TRUE(child.WaitForOutput("(until it is closed)")) << child.Output();
  const Counts counts = ReadUntil([](const Counts& c) { return c.accent_middle > 100; });
  EXPECT_GT(counts.accent_middle, 100) << child.Output();  // the title
  ASSERT_TRUE(CloseWindow());
  EXPECT_EQ(child.Wait(), 3);
  const std::string output = child.Output();
  const size_t shown = output.find("[ui] showing \"");
  ASSERT_NE(shown, std::string::npos) << output;
  const size_t title_end = output.find('"', shown + 14);
  const std::string title = output.substr(shown + 14, title_end - shown - 14);
  EXPECT_NE(title.find("is already running"), std::string::npos) << output;
  EXPECT_NE(output.find("[ui] \"" + title + "\" closed\n", shown), std::string::npos) << output;
  ExpectCleanVulkan(output);
}

TEST_F(PanelsEndToEnd, ThePerformanceOverlaySitsInTheTopLeftCorner) {
  env_["DFMNW_PERF_OVERLAY"] = "1";
  test_support::ProgramChild child = Start();
  ASSERT_TRUE(child.WaitForOutput("[runtime] calling entry")) << child.Output();
  const Counts counts = ReadUntil([](const Counts& c) { return c.accent_corner > 20; });
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  const std::string output = child.Output();
  EXPECT_GT(counts.accent_corner, 20) << output;  // the frame rate
  EXPECT_GT(counts.lit_corner, counts.accent_corner);
  EXPECT_EQ(counts.lit_top_right, 0);  // nothing else over the clear colour
  ExpectCleanVulkan(output);
}

// What differs in a shot from its top-left pixel, the clear colour behind the UI.
PixelBox DrawnBox(const RgbPicture& shot, PixelBox within) { return test_support::BoxDiffering(shot, shot.At(0, 0), within); }
PixelBox DrawnBox(const RgbPicture& shot) { return DrawnBox(shot, PixelBox{0, 0, shot.width, shot.height}); }

bool RowHasAccent(const RgbPicture& shot, const PixelBox& box, int y) {
  for (int x = box.x0; x < box.x1; ++x) {
    const uint8_t* p = shot.At(x, y);
    if (IsAccent(p[0], p[1], p[2])) return true;
  }
  return false;
}

// A panel centred in the 960 x 540 window, 760 points wide at scale 0.75; empty when the shot
// holds none or isn't of the window.
PixelBox CentredPanel(const RgbPicture& shot) {
  EXPECT_EQ(shot.width, 960);
  EXPECT_EQ(shot.height, 540);
  if (shot.width != 960 || shot.height != 540) return PixelBox{};
  const PixelBox box = DrawnBox(shot);
  EXPECT_EQ(box.width(), 570);
  EXPECT_NEAR(box.x0 + box.x1, 960, 1);
  EXPECT_NEAR(box.y0 + box.y1, 540, 1);
  return box;
}

// Matches tests/data/ui/<name>, written anew from `got` when asked to.
testing::AssertionResult MatchesGoldenFile(const RgbPicture& got, const char* name) {
  const std::string path = std::string(VANTREL_TEST_DATA) + "/ui/" + name;
  test_support::UpdateGoldenIfAsked(path, got);
  return test_support::MatchesGolden(got, test_support::ReadPng(path)) << " (" << path << ")";
}

TEST_F(PanelsEndToEnd, WhatsNewMatchesItsGoldenBelowTheTitleAndEscapeClosesIt) {
  env_["DFMNW_WHATS_NEW"] = "1";
  test_support::ProgramChild child = StartWithKeys("2:Shot,3:Escape,4:Shot");
  ASSERT_TRUE(child.WaitForOutput(Saved(1))) << child.Output();
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  const std::string output = child.Output();
  const size_t shown = output.find(std::string("[ui] What's new: v") + build::Version() + " (8 lines)\n");
  const size_t closed = output.find("[ui] What's new closed (B or Esc)\n");
  ASSERT_NE(shown, std::string::npos) << output;
  ASSERT_NE(closed, std::string::npos) << output;
  EXPECT_LT(output.find(Saved(0)), closed) << output;
  EXPECT_LT(closed, output.find(Saved(1))) << output;
  ExpectCleanVulkan(output);

  const RgbPicture open = Shot(0);
  const PixelBox panel = CentredPanel(open);
  ASSERT_FALSE(panel.empty());
  // The title is the first band of accent rows; the version in it changes with every build.
  int y = panel.y0;
  while (y < panel.y1 && !RowHasAccent(open, panel, y)) ++y;
  const int title_top = y;
  while (y < panel.y1 && RowHasAccent(open, panel, y)) ++y;
  ASSERT_LT(title_top, y);
  ASSERT_LT(y, panel.y1);
  EXPECT_TRUE(MatchesGoldenFile(test_support::Crop(open, {panel.x0, y, panel.x1, panel.y1}), "whats_new_panel.png"));

  const RgbPicture after = Shot(1);
  ASSERT_EQ(after.rgb.size(), open.rgb.size());
  EXPECT_TRUE(DrawnBox(after).empty());  // nothing but the clear colour
  EXPECT_EQ(std::vector<uint8_t>(after.At(0, 0), after.At(0, 0) + 3), std::vector<uint8_t>(open.At(0, 0), open.At(0, 0) + 3));
}

TEST_F(PanelsEndToEnd, TheAlreadyRunningPanelMatchesItsGoldenAndEscapeEndsTheRunWithThree) {
  test_support::LockHolder holder(data_folder());
  ASSERT_TRUE(holder.Locked()) << holder.Answer();
  test_support::ProgramChild child = StartWithKeys("2:Shot,3:Escape");
  EXPECT_EQ(child.Wait(), 3);
  const std::string output = child.Output();
  const std::string title = "Vantrel: Kelvane is already running";
  const size_t shown = output.find("[ui] showing \"" + title + "\" (until it is closed)\n");
  ASSERT_NE(shown, std::string::npos) << output;
  const size_t saved = output.find(Saved(0), shown);
  ASSERT_NE(saved, std::string::npos) << output;
  EXPECT_NE(output.find("[ui] \"" + title + "\" closed\n", saved), std::string::npos) << output;
  ExpectCleanVulkan(output);

  // The whole panel: its title and texts hold nothing that changes between runs.
  const RgbPicture shot = Shot(0);
  const PixelBox panel = CentredPanel(shot);
  ASSERT_FALSE(panel.empty());
  EXPECT_TRUE(MatchesGoldenFile(test_support::Crop(shot, panel), "already_running_panel.png"));
}

TEST_F(PanelsEndToEnd, TheOverlaysShotDiffersFromARunWithoutItOnlyInTheTopLeftCorner) {
  RgbPicture shots[2];
  for (int overlay = 0; overlay < 2; ++overlay) {
    SCOPED_TRACE(overlay);
    env_["DFMNW_PERF_OVERLAY"] = overlay ? std::optional<std::string>("1") : std::nullopt;
    // Nothing of the first run is taken for the second's.
    fs::remove(root_ / "output.txt");
    fs::remove_all(root_ / "build");
    fs::create_directories(root_ / "build");
    // The second shot: the overlay asks for no frame of its own, so with no game picture the
    // shots' frames are the UI's only ones, and an auto-sized window shows from its second.
    test_support::ProgramChild child = StartWithKeys("1:Shot,2:Shot");
    ASSERT_TRUE(child.WaitForOutput(Saved(1))) << child.Output();
    kill(child.pid(), SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
    ExpectCleanVulkan(child.Output());
    shots[overlay] = Shot(1);
    ASSERT_EQ(shots[overlay].width, 960);
    ASSERT_EQ(shots[overlay].height, 540);
  }
  EXPECT_TRUE(DrawnBox(shots[0]).empty());
  // The box 16 points (12 pixels at scale 0.75) in from the corner, inside the window's upper
  // left quarter, and nothing else changed.
  const PixelBox box = DrawnBox(shots[1]);
  EXPECT_EQ(box.x0, 12);
  EXPECT_EQ(box.y0, 12);
  EXPECT_LT(box.x1, 480);
  EXPECT_LT(box.y1, 270);
  const PixelBox corner{0, 0, 480, 270};
  EXPECT_GT(test_support::PixelsOff(test_support::Crop(shots[0], corner), test_support::Crop(shots[1], corner), 8),
            1000u);
  long accent = 0;
  for (int y = box.y0; y < box.y1; ++y)
    for (int x = box.x0; x < box.x1; ++x) accent += IsAccent(shots[1].At(x, y)[0], shots[1].At(x, y)[1], shots[1].At(x, y)[2]);
  EXPECT_GT(accent, 20);  // the frame rate
}

}  // namespace
