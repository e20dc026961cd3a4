// The built program showing the sample title's "front" scenario (540 frames of three 1280x720
// front buffers, one a vblank) in its window under a private X server, lavapipe pinned and the
// validation layer on: what reached the X server, the dumped pictures, and the window steps.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/front_picture.h"
#include "tests/support/program_child.h"
#include "tests/support/xvfb_environment.h"

// Last: Xlib defines words such as None and Bool that the headers above use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// Registered while the globals are set up, so the server is there before the first test; gtest
// owns and deletes the environment. The display isn't exported: Start hands it to each child, and
// XOpenDisplay gets it by name.
test_support::XvfbEnvironment* const g_x =
    static_cast<test_support::XvfbEnvironment*>(testing::AddGlobalTestEnvironment(
        new test_support::XvfbEnvironment(/*export_display=*/false)));

// Marks the end of the scenario, not of the program, which keeps running until it is told to quit.
constexpr const char* kReturned = "[runtime] entry point returned 00000000\n";
// Searched for as one string, so the two lines must follow each other with nothing between them.
constexpr const char* kSigterm =
    "[runtime] SIGTERM: quitting, as the window's close button does\n[runtime] window closed\n";

// The bar colours as the X server holds them (0xRRGGBB).
constexpr std::array<unsigned long, 8> kBars = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                                0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

// How many pixels of the root window have each bar's colour.
std::array<long, 8> CountBarColours(Display* display) {
  std::array<long, 8> counts{};
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  // The root window's image takes in what the windows on it show, so this sees the screen as a
  // player would, whichever window drew it.
  XImage* image = XGetImage(display, RootWindow(display, screen), 0, 0, width, height, AllPlanes, ZPixmap);
  // A failed read counts as no bars: the caller finds its counts too low and looks again.
  if (image == nullptr) return counts;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Keeps the low 24 bits, the 0xRRGGBB that kBars holds; a byte above them would make every
      // comparison fail.
      const unsigned long pixel = XGetPixel(image, x, y) & 0xFFFFFF;
      // The eight colours differ, so a pixel adds to one count at most. Black pixels outside the
      // picture count for the black bar too, which makes its count the weakest of the eight.
      for (std::size_t i = 0; i < kBars.size(); ++i) counts[i] += pixel == kBars[i];
    }
  }
  XDestroyImage(image);
  return counts;
}

std::string SettingsText(const fs::path& root) {
  // The path lies below the XDG_DATA_HOME that Start sets. A missing file gives an empty text, so
  // a search in it finds nothing and the test fails.
  std::ifstream file(root / "data" / "Vantrel Kelvane" / "settings.toml");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Each test gets its own folder, with the settings, the shader cache, the output and the saved
// pictures in it, so no test sees what another stored.
class ProgramFront : public testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/vantrel-front-e2e-XXXXXX";
    // A fatal failure here makes gtest skip the test's body, so no program is started without its
    // folder.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "cache");
  }
  void TearDown() override { fs::remove_all(root_); }

  test_support::ProgramChild Start(const Env& extra, const char* name = "front") {
    // The order of the steps below matters: the server's variables first, then the folders, then
    // the ones to unset, and the test's own last. DFMNW_AA, for example, is unset for all and then
    // set again by the tests that name it.
    Env env = g_x->Server().Environment();
    env["XDG_DATA_HOME"] = (root_ / "data").string();
    env["XDG_CACHE_HOME"] = (root_ / "cache").string();
    // Settings from the shell that runs the tests would change the size, the colours or the log
    // lines that are compared; nullopt stands for a variable to be unset.
    for (const char* unset : {"DFMNW_HEADLESS", "DFMNW_GAME_MODE", "GAMESCOPE_WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                              "DFMNW_CHECK_PRESENT_SEC", "DFMNW_CHECK_PRESENT_KIND", "DFMNW_CHECK_PRESENT_HDR",
                              "DFMNW_UPSCALE_COMPARE", "DFMNW_UPSCALE_AB", "DFMNW_LOG_COVERS",
                              "DFMNW_GPU", "DFMNW_GAME_DIR", "DFMNW_DUMP_FRAMES", "DFMNW_WINDOW_AT", "DFMNW_WINDOW",
                              "DFMNW_AA", "DFMNW_DISPLAY_GAMMA", "DFMNW_SCALING", "DFMNW_SHARPEN", "DFMNW_BRIGHTNESS",
                              "DFMNW_FAST_SCALE", "DFMNW_BAND_FILTER"}) {
      env[unset] = std::nullopt;
    }
    for (const auto& [key, value] : extra) env[key] = value;
    // VANTREL_BINARY_DIR and VANTREL_PROGRAM must both be set for the test run, as neither a path
    // nor a string can be made from getenv's null.
    const fs::path scenario =
        fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / name / "default.xex";
    // root_ is also the child's working folder: the relative build/present_check_0.ppm of the
    // checks ends up below it.
    return test_support::ProgramChild({std::getenv("VANTREL_PROGRAM"), scenario.string()}, env,
                                      root_ / "output.txt", root_);
  }

  // Until the scenario returned, then SIGTERM; the exit code.
  int FinishAndQuit(test_support::ProgramChild& child) {
    // Doesn't stop on failure, so that a child whose scenario never returned still gets its
    // SIGTERM and is waited for.
    EXPECT_TRUE(child.WaitForOutput(kReturned)) << child.Output();
    kill(child.pid(), SIGTERM);
    return child.Wait();
  }

  fs::path root_;
};

TEST_F(ProgramFront, ShowsTheBarsOnTheScreenAndQuitsOnSigterm) {
  // A golden picture: bicubic at 1:1 gives it back; the anti-aliasing and the display gamma
  // would change its colours.
  test_support::ProgramChild child = Start({{"DFMNW_AA", "off"}, {"DFMNW_DISPLAY_GAMMA", "off"}});
  // The renderer captures every front buffer: video output's own conversion isn't reached.
  ASSERT_TRUE(child.WaitForOutput("[renderer] front image 1280x720 (1x)\n")) << child.Output();
  Display* display = XOpenDisplay(g_x->Server().Display().c_str());
  ASSERT_NE(display, nullptr);
  // While the pictures are shown (about 9 s), each bar's colour covers at least a bar.
  std::array<long, 8> counts{};
  // Up to 100 looks, 100 ms apart. It ends early once all bars are there, or once the scenario has
  // returned, as waiting longer would then show nothing new.
  for (int look = 0; look < 100; ++look) {
    counts = CountBarColours(display);
    bool all = true;
    // 57'600 pixels: eight bars across 1280 make each 160 wide, and 360 is half the picture's
    // height.
    for (long count : counts) all = all && count >= 160 * 360;
    if (all || child.Output().find(kReturned) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  XCloseDisplay(display);
  for (std::size_t i = 0; i < kBars.size(); ++i) EXPECT_GE(counts[i], 160 * 360) << "bar " << i;

  const int code = FinishAndQuit(child);
  const std::string output = child.Output();
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(output.find("[video] first front buffer"), std::string::npos) << output;
  EXPECT_NE(output.find(kSigterm), std::string::npos) << output;
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
}

// Reads a P6 picture; false when it isn't one of width x height.
bool ReadPpm(const fs::path& path, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& rgb) {
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  std::uint32_t w = 0, h = 0, max = 0;
  file >> magic >> w >> h >> max;
  // One whitespace character ends the header. Just that one is taken, since a picture byte may
  // itself have the value of a space or a line break and must not be skipped.
  file.get();
  // A file that can't be opened leaves magic empty and ends here too.
  if (magic != "P6" || w != width || h != height || max != 255) return false;
  rgb.resize(std::size_t(w) * h * 3);
  file.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  // False for a file cut short, so a picture that is still being written isn't taken for a whole
  // one.
  return file.gcount() == static_cast<std::streamsize>(rgb.size());
}

// Anti-aliasing and display gamma stay at their defaults here, and the dumps must still match byte
// for byte: they hold the game's picture from before those steps, unlike the present checks
// further down.
TEST_F(ProgramFront, DumpsEverySixtiethPictureAsTheKnownPicture) {
  const fs::path dumps = root_ / "dumps";
  fs::create_directories(dumps);
  test_support::ProgramChild child = Start({{"DFMNW_DUMP_FRAMES", dumps.string()}});
  // The entry returns once the game has queued its last frame; the command processor, which
  // writes the dumps, may still be frames behind on a busy machine: the last one is waited for.
  EXPECT_TRUE(child.WaitForOutput(kReturned)) << child.Output();
  // The frames are numbered from 0 to 539, so the last multiple of 60 is 480.
  const fs::path last = dumps / "frame_00480.ppm";
  // 16 bytes of header and 2'764'800 of pixels, 2'764'816 in all.
  const std::uintmax_t whole = std::string("P6\n1280 720\n255\n").size() + std::uintmax_t(1280) * 720 * 3;
  std::error_code error;
  // Waits for the full size, because the file exists before all of it is written. While it is
  // missing, file_size gives the largest value, which isn't the size either, and the loop goes on.
  // After two minutes it gives up and the checks below fail.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       std::chrono::steady_clock::now() < end && fs::file_size(last, error) != whole;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(FinishAndQuit(child), 0) << child.Output();
  std::vector<std::uint8_t> want(std::size_t(1280) * 720 * 3);
  for (std::uint32_t y = 0; y < 720; ++y) {
    for (std::uint32_t x = 0; x < 1280; ++x) {
      const std::array<std::uint8_t, 3> p = test_support::KnownPixel(x, y);
      // Rows are packed without padding, three bytes a pixel: (1, 1) starts at (1280 + 1) * 3 =
      // 3843.
      std::copy(p.begin(), p.end(), want.begin() + (std::size_t(y) * 1280 + x) * 3);
    }
  }
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dumps)) files += entry.is_regular_file();
  // Frames 0, 60 and so on to 480: nine files, and nothing else in the folder.
  EXPECT_EQ(files, 9u);
  for (int n = 0; n <= 480; n += 60) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.ppm", n);
    SCOPED_TRACE(name);
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(ReadPpm(dumps / name, 1280, 720, got));
    // Compared as a bool, because EXPECT_EQ would print the contents of both vectors on a
    // difference.
    EXPECT_TRUE(got == want);
  }
}

TEST_F(ProgramFront, WindowStepsResizeGoFullscreenAndBackAndKeepThePlayersSize) {
  // Each item is a time and a step. The resize comes before the fullscreen step, so the settings
  // checked at the end show whether going fullscreen and back overwrote the 1000x600.
  test_support::ProgramChild child = Start({{"DFMNW_WINDOW_AT", "1:1000x600,2:full,3:windowed"}});
  EXPECT_EQ(FinishAndQuit(child), 0) << child.Output();
  const std::string output = child.Output();
  const std::size_t window = output.find("[video] DFMNW_WINDOW_AT: window 1000x600\n");
  const std::size_t full = output.find("[video] DFMNW_WINDOW_AT: fullscreen\n");
  const std::size_t windowed = output.find("[video] DFMNW_WINDOW_AT: windowed\n");
  // Asserted before the order is compared: npos is the largest value, and a missing line would
  // pass as the later one.
  ASSERT_NE(window, std::string::npos) << output;
  ASSERT_NE(full, std::string::npos) << output;
  ASSERT_NE(windowed, std::string::npos) << output;
  EXPECT_LT(window, full);
  EXPECT_LT(full, windowed);
  EXPECT_NE(output.find("[video] swapchain 1000x600 (was 1280x720; the size changed)\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("[video] fullscreen on by the system (the window's fullscreen button or menu, or the window "
                        "manager), for this session; the Fullscreen setting (Off) is unchanged and decides the next "
                        "launch\n"),
            std::string::npos)
      << output;
  // Read after the child has ended, so that whatever it stores on quitting is in the file.
  const std::string settings = SettingsText(root_);
  EXPECT_NE(settings.find("window_width = 1000\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("window_height = 600\n"), std::string::npos) << settings;
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
}

// A size that DFMNW_WINDOW forces isn't the player's: a resize then stores nothing.
TEST_F(ProgramFront, AResizeWhileTheWindowSizeIsForcedStoresNothing) {
  test_support::ProgramChild child =
      Start({{"DFMNW_WINDOW", "1280x720"}, {"DFMNW_WINDOW_AT", "0.5:1000x600"}}, "quit");
  // Waits for the new swapchain instead of using FinishAndQuit, so that the resize has happened
  // before the SIGTERM; otherwise an unchanged size in the settings would prove nothing.
  EXPECT_TRUE(child.WaitForOutput("[video] swapchain 1000x600 (was 1280x720; the size changed)\n")) << child.Output();
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.Wait(), 0) << child.Output();
  const std::string settings = SettingsText(root_);
  // Still 1280x720, although the window was 1000x600 when the program quit.
  EXPECT_NE(settings.find("window_width = 1280\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("window_height = 720\n"), std::string::npos) << settings;
}

// The scenario swaps once a vblank: at 30 Hz its 540 frames last 18 s, so that checks timed from
// the first presented frame still come before the scenario ends when a busy machine slows the
// start-up and the presents.
const std::pair<const std::string, std::optional<std::string>> kSlowVblanks{"DFMNW_VBLANK_HZ", "30"};

std::vector<std::uint8_t> KnownPicture() {
  std::vector<std::uint8_t> want(std::size_t(1280) * 720 * 3);
  for (std::uint32_t y = 0; y < 720; ++y) {
    for (std::uint32_t x = 0; x < 1280; ++x) {
      const std::array<std::uint8_t, 3> p = test_support::KnownPixel(x, y);
      std::copy(p.begin(), p.end(), want.begin() + (std::size_t(y) * 1280 + x) * 3);
    }
  }
  return want;
}

// The largest difference of one channel.
int MostApart(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // Bytes are widened to int before the subtraction, so a difference can be negative and abs sees
  // it rightly: 10 - 12 gives 2, not 254.
  int most = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  // 256 is more than two bytes can differ by, so vectors of unequal size fail whatever limit the
  // caller sets.
  return a.size() == b.size() ? most : 256;
}

TEST_F(ProgramFront, ThreePresentChecksAfterThreeSecondsSaveTheKnownPicture) {
  // Made beforehand because the program doesn't create it: without the folder a check reports that
  // it can't save, as the next test shows.
  fs::create_directories(root_ / "build");
  // A single time gives three checks, numbered 0 to 2. The window has the picture's own size, and
  // anti-aliasing and gamma are off, so what is presented can be compared with the known picture.
  test_support::ProgramChild child =
      Start({{"DFMNW_CHECK_PRESENT_SEC", "3"}, {"DFMNW_AA", "off"}, {"DFMNW_DISPLAY_GAMMA", "off"},
             {"DFMNW_WINDOW", "1280x720"}, kSlowVblanks});
  EXPECT_EQ(FinishAndQuit(child), 0) << child.Output();
  const std::string output = child.Output();
  const std::vector<std::uint8_t> want = KnownPicture();
  for (int n = 0; n < 3; ++n) {
    const std::string name = "build/present_check_" + std::to_string(n) + ".ppm";
    SCOPED_TRACE(name);
    // Matched up to "a game frame": the rest of the line is left open.
    EXPECT_NE(output.find("[video] presented frame saved to " + name + " (a game frame"), std::string::npos) << output;
    std::ifstream file(root_ / name, std::ios::binary);
    std::string header(16, '\0');
    file.read(header.data(), 16);
    EXPECT_EQ(header, "P6\n1280 720\n255\n");
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(ReadPpm(root_ / name, 1280, 720, got));
    // One level of difference per channel is allowed, since this picture was drawn to the window
    // and not copied as the dumps are.
    EXPECT_LE(MostApart(got, want), 1);
  }
  EXPECT_FALSE(fs::exists(root_ / "build" / "present_check_3.ppm"));
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
}

// Two times give a check each; without the build folder each says it can't be saved.
TEST_F(ProgramFront, TwoCheckTimesWithoutTheBuildFolderSayTheyCantSave) {
  // Two times give one check each, 0 and 1, where a single time gives three. The scenario must
  // still be running at 4 s for the second.
  test_support::ProgramChild child =
      Start({{"DFMNW_CHECK_PRESENT_SEC", "2,4"}, {"DFMNW_WINDOW", "1280x720"}, kSlowVblanks});
  EXPECT_EQ(FinishAndQuit(child), 0) << child.Output();
  const std::string output = child.Output();
  for (int n = 0; n < 2; ++n) {
    EXPECT_NE(output.find("[video] can't save a presented frame to build/present_check_" + std::to_string(n) +
                          ".ppm: No such file or directory\n"),
              std::string::npos)
        << output;
  }
  // The path is searched for without the message around it, so a third check would show whether it
  // was saved or not.
  EXPECT_EQ(output.find("build/present_check_2.ppm"), std::string::npos) << output;
}

// Reads a P6 picture's size; 0 by 0 when it isn't one.
std::pair<std::uint32_t, std::uint32_t> PpmSize(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  std::uint32_t w = 0, h = 0;
  file >> magic >> w >> h;
  // A missing file leaves magic empty and gives 0 by 0 as well, which matches no expected size.
  return magic == "P6" ? std::pair{w, h} : std::pair{0u, 0u};
}

TEST_F(ProgramFront, UpscaleComparisonsAreSavedBesideTheCheckAndBadItemsRejected) {
  // Starts with the closing quote of the rejected item, which is put in front of it below.
  const std::string rejected = "\" isn't bicubic, linear, fsr1[:<sharpening>] or source\n";
  fs::create_directories(root_ / "build");
  // The second time, 100 s, isn't reached in a scenario of about 9 s; it is there so that 1 s
  // gives one check and not three. The list has three good items and three bad ones: no name
  // before the colon, an empty one between two commas, and a strength followed by a slash.
  test_support::ProgramChild child =
      Start({{"DFMNW_CHECK_PRESENT_SEC", "1,100"}, {"DFMNW_WINDOW", "1920x1080"},
             {"DFMNW_UPSCALE_COMPARE", "bicubic,fsr1:0.2,source,:0.5,,fsr1:0.5/x"}});
  EXPECT_EQ(FinishAndQuit(child), 0) << child.Output();
  const std::string output = child.Output();
  // The colon of fsr1:0.2 becomes a dash in the file name. The source is saved at the picture's
  // 1280x720, the other two at the window's 1920x1080.
  const struct {
    const char* name;
    const char* by;
    std::uint32_t width, height;
  } files[] = {{"bicubic", "bicubic", 1920, 1080}, {"fsr1-0.2", "FSR 1", 1920, 1080}, {"source", "bilinear", 1280, 720}};
  for (const auto& f : files) {
    const std::string path = std::string("build/present_check_0_") + f.name + ".ppm";
    EXPECT_EQ(PpmSize(root_ / path), (std::pair{f.width, f.height})) << path;
    EXPECT_NE(output.find(std::string("[video] DFMNW_UPSCALE_COMPARE: ") + f.name + " drawn by " + f.by + "\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("[video] DFMNW_UPSCALE_COMPARE: saved " + path + "\n"), std::string::npos) << output;
  }
  for (const char* item : {":0.5", "", "fsr1:0.5/x"}) {
    EXPECT_NE(output.find(std::string("[video] DFMNW_UPSCALE_COMPARE: \"") + item + rejected), std::string::npos)
        << item << output;
  }
  // An item with a slash taken into the file name would need a folder of this name; none may
  // appear.
  EXPECT_FALSE(fs::exists(root_ / "build" / "present_check_0_fsr1-0.5"));
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;

  // A window no larger than the picture: FSR 1 is drawn bicubic.
  fs::remove(root_ / "output.txt");
  // The output file of the first run was removed just before, so its "entry point returned" line
  // can't end this child's wait early.
  test_support::ProgramChild small = Start(
      {{"DFMNW_CHECK_PRESENT_SEC", "1,100"}, {"DFMNW_WINDOW", "1280x720"}, {"DFMNW_UPSCALE_COMPARE", "fsr1"}});
  EXPECT_EQ(FinishAndQuit(small), 0) << small.Output();
  EXPECT_NE(small.Output().find("[video] DFMNW_UPSCALE_COMPARE: fsr1 drawn by bicubic\n"), std::string::npos)
      << small.Output();
}

// The SPIR-V cache's files and their last writes.
std::map<std::string, fs::file_time_type> SpirvFiles(const fs::path& cache) {
  // Path and last write time together make two maps equal just when no file was added, removed or
  // written again between them.
  std::map<std::string, fs::file_time_type> files;
  for (const auto& entry : fs::recursive_directory_iterator(cache))
    if (entry.is_regular_file() && entry.path().extension() == ".spv")
      files[entry.path().string()] = entry.last_write_time();
  return files;
}


TEST_F(ProgramFront, TheDefaultChainSaysWhatItDrawsAndASecondRunCompilesNothing) {
  // Parts of lines are enough: the pipeline line stops before its time, which differs from run to
  // run.
  const char* lines[] = {
      "[video] post-processing: anti-aliasing, bicubic scaling, sharpen 0.30\n",
      "[video] upscaling: bicubic, 1280x720 -> 1280x720\n",
      "[video] tone: pipeline made in ",
      "[video] tone: brightness +0, Xbox 360 display gamma on (no ramp from the game yet), cooler colors off; "
      "64->64.0 128->128.0 192->192.0 (8-bit levels, red; blue 64.0 128.0 192.0)\n",
  };
  // Outside the loop, because the second run is compared with what the first one left.
  std::map<std::string, fs::file_time_type> first;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "second run");
    // The same cache folder; the first run's output is no answer for the second.
    fs::remove(root_ / "output.txt");
    test_support::ProgramChild child = Start({{"DFMNW_WINDOW", "1280x720"}});
    EXPECT_EQ(FinishAndQuit(child), 0) << child.Output();
    const std::string output = child.Output();
    for (const char* line : lines) EXPECT_NE(output.find(line), std::string::npos) << line << output;
    EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
    if (run == 0) {
      first = SpirvFiles(root_ / "cache");
      // Without this, a cache that was never written would pass the second run, as two empty maps
      // are equal.
      EXPECT_FALSE(first.empty());
    } else {
      EXPECT_TRUE(SpirvFiles(root_ / "cache") == first) << "a file added or written again";
    }
  }
}

// (A window one pixel taller still boxes the picture to 1280x720: the chooser's own test has
// the output one pixel taller.)
TEST_F(ProgramFront, TheUpscalingSettingByWindowSize) {
  const struct {
    const char* window;
    const char* line;
  } cases[] = {
      {"1920x1080", "[video] upscaling: FSR 1, 1280x720 -> 1920x1080 (RCAS at 0.30 of its strength)\n"},
      {"1280x720", "[video] upscaling: bicubic, 1280x720 -> 1280x720 (FSR 1 only enlarges)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    fs::remove(root_ / "output.txt");
    test_support::ProgramChild child = Start({{"DFMNW_SCALING", "fsr1"}, {"DFMNW_WINDOW", c.window}});
    EXPECT_EQ(FinishAndQuit(child), 0) << child.Output();
    const std::string output = child.Output();
    EXPECT_NE(output.find(c.line), std::string::npos) << output;
    // Tells the cases apart by the comma: "FSR 1, 1280x720" has it, "(FSR 1 only enlarges)"
    // doesn't.
    const bool fsr = std::string(c.line).find("FSR 1,") != std::string::npos;
    // Checked both ways: the shaders are compiled when the picture is enlarged, and must not be
    // when it is shown at 1:1.
    EXPECT_EQ(output.find("[video] FSR 1: EASU and RCAS compiled in ") != std::string::npos, fsr) << output;
    // The same line for both sizes, as it names the setting; which scaler really draws is in the
    // upscaling line.
    EXPECT_NE(output.find("[video] post-processing: anti-aliasing, FSR 1 (enlarging; else bicubic) scaling, sharpen "
                          "0.30\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
  }
}

}  // namespace
