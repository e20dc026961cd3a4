// The built program's panels in its window under a private X server, lavapipe pinned and the
// validation layer on: What's new forced after start-up, the "already running" panel of a
// second copy, closed with the window, and the performance overlay in the top-left corner.
// The window is read back from the X server.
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

#include "tests/support/lock_holder.h"
#include "tests/support/program_child.h"
#include "tests/support/xvfb_environment.h"

// Last: Xlib defines words such as None and Bool that the headers above use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/x_window.h"

namespace fs = std::filesystem;
using test_support::ProgramWindow;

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

}  // namespace
