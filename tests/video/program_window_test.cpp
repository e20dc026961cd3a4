// The built program running the sample title's "quit" scenario (it runs until a signal) with
// its window under a private X server, lavapipe pinned and the validation layer on: video
// start-up's lines and facts, its switches, and the roads without a window.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/program_child.h"
#include "tests/support/thread_names.h"
#include "tests/support/xvfb_environment.h"

namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// GoogleTest owns the registered environment and sets it up before the first test runs, so nothing
// here may delete it. The tests reach the X server through this pointer and hand its variables to
// the child process.
test_support::XvfbEnvironment* const g_x =
    static_cast<test_support::XvfbEnvironment*>(testing::AddGlobalTestEnvironment(
        new test_support::XvfbEnvironment(/*export_display=*/false)));

// What one start of the program left behind. `exit_code` stays -1 until the child has been waited
// for, and `threads` stays empty when the awaited text never came.
struct ProgramRun {
  int exit_code = -1;
  std::string output;
  std::vector<std::string> threads;  // while it ran
};

// Gives each test its own temporary directory, under which every start of the program gets a
// numbered subdirectory. A test may therefore start the program several times without one start
// seeing the files of another.
class ProgramWindow : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/vantrel-window-e2e-XXXXXX";
    // A fatal failure in SetUp keeps the test body from running, so no run is attempted without a
    // directory.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the scenario until `until` is printed, then sends SIGTERM (when it still runs).
  ProgramRun RunUntil(const std::string& until, const Env& extra) {
    // Counted up before use: the first start writes under "1", the next under "2". Whatever one
    // start stores in its data or cache directory can't change what the next one logs.
    const std::string name = std::to_string(++runs_);
    fs::create_directories(root_ / name / "data");
    fs::create_directories(root_ / name / "cache");
    // The environment is built in layers, and a later layer wins: the X server's variables, the
    // private directories, the removals, then the caller's own values.
    Env env = g_x->Server().Environment();
    env["XDG_DATA_HOME"] = (root_ / name / "data").string();
    env["XDG_CACHE_HOME"] = (root_ / name / "cache").string();
    // These would change the start-up lines if they came in from the shell or desktop the tests
    // are run from. A switch that alters a line some test expects belongs in this list, or must be
    // set by that test.
    for (const char* unset :
         {"DFMNW_HEADLESS", "DFMNW_GAME_MODE", "GAMESCOPE_WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
          "DFMNW_GPU", "DFMNW_OCCLUSION", "DFMNW_PRESENT_TIMING", "DFMNW_TEST_DISPLAY_HZ",
          "DFMNW_GAME_DIR", "DFMNW_GPU_TIMING", "DFMNW_SHADING_RATE", "DFMNW_VBLANK_LOG"}) {
      env[unset] = std::nullopt;
    }
    // Has to come after the removals, or a test could not set a name from that list. It can also
    // take away what the server supplied: the test without a display passes DISPLAY as nullopt.
    for (const auto& [key, value] : extra) env[key] = value;
    // VANTREL_BINARY_DIR, and VANTREL_PROGRAM below, must be set for the test process, since
    // neither a path nor a string can be built from a null pointer.
    const fs::path scenario =
        fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / "quit" / "default.xex";
    test_support::ProgramChild child({std::getenv("VANTREL_PROGRAM"), scenario.string()}, env,
                                     root_ / name / "output.txt", root_ / name);
    ProgramRun run;
    // The thread names have to be read before the signal is sent, while the process still exists.
    // When the text doesn't come, no signal is sent and the exit code collected below is the
    // program's own.
    if (child.WaitForOutput(until)) {
      run.threads = test_support::ThreadNames(child.pid());
      kill(child.pid(), SIGTERM);
    }
    // Waiting comes before reading the output, so that the lines printed while quitting are in it.
    run.exit_code = child.Wait();
    run.output = child.Output();
    return run;
  }

  fs::path root_;
  int runs_ = 0;
};

// Each text found after the one before it.
void ExpectInOrder(const std::string& output, const std::vector<std::string>& texts) {
  // The search resumes behind the previous match, so a text listed twice must be printed twice, as
  // "[video] llvmpipe (" is in the first test. Other output may stand between two matches.
  size_t at = 0;
  for (const std::string& text : texts) {
    const size_t found = output.find(text, at);
    // ASSERT leaves only this helper, not the calling test, so the checks after a call still run
    // and report as well.
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << text << "\n" << output;
    at = found + text.size();
  }
}

constexpr const char* kRunning = "[runtime] calling entry";
// Both lines are one string, so they must follow each other directly: a line logged between the
// signal and the closing of the window fails the match.
constexpr const char* kSigterm =
    "[runtime] SIGTERM: quitting, as the window's close button does\n[runtime] window closed\n";

TEST_F(ProgramWindow, StartsOnLavapipeAndQuitsOnSigterm) {
  // Without present timing there is no present log either.
  const fs::path vblank_log = root_ / "vblank.csv";
  // kRunning comes after video start-up, so the signal can't cut off the lines expected below.
  const ProgramRun run = RunUntil(kRunning, {{"DFMNW_VBLANK_LOG", vblank_log.string()}});
  EXPECT_FALSE(fs::exists(vblank_log));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Lines are broken into pieces wherever they hold something that differs between machines, such
  // as the memory size, or the driver and loader versions. Only the fixed text around those parts
  // is compared.
  ExpectInOrder(run.output,
                {"[video] Vulkan devices: 0 llvmpipe (", " (software, ",
                 " GB); using 0: the only one that can present to the window\n",
                 "[video] llvmpipe (",
                 ") is not an integrated GPU: the full-quality defaults (the integrated-GPU ones "
                 "were measured on Intel's)\n",
                 "[video] occlusion queries counted on the GPU (DFMNW_OCCLUSION=0 turns it off; "
                 "host query reset: yes)\n",
                 "[vblank] no present timing (VK_KHR_present_wait) on this device: the guest "
                 "vblank can't lock to the display\n",
                 "[vblank] VK_KHR_present_id no, VK_KHR_present_wait no: presents not timed on "
                 "llvmpipe (",
                 "[video] swapchain: SDR (B8G8R8A8_UNORM, sRGB)\n", "[video] present mode FIFO (V-Sync on)\n",
                 "[video] swapchain: FIFO (V-Sync on), 3 images (the surface offers IMMEDIATE, MAILBOX, FIFO, "
                 "FIFO_RELAXED, and 3 or more images)\n",
                 "[video] display screen: 1920x1080 at 0.00 Hz (seen at start); its refresh rate is unknown\n",
                 "[video] llvmpipe (", "), swapchain 1280x720\n",
                 "[video] screen 1920x1080, monitor 0x0, desktop\n",
                 "[system] GPU: llvmpipe (", ") (software, 10005:0000), llvmpipe Mesa 25.",
                 ", Vulkan 1.4.", " (loader 1.3.", ")\n", "[system] Display: screen 1920x1080",
                 "swapchain 1280x720, V-Sync on", "; SDL video driver x11; desktop\n",
                 "[system] Present: FIFO (V-Sync on), 3 images (the surface offers IMMEDIATE, MAILBOX, FIFO, "
                 "FIFO_RELAXED, and 3 or more images); VK_KHR_present_id no, VK_KHR_present_wait no: presents "
                 "not timed\n",
                 kSigterm});
  EXPECT_EQ(run.output.find("Validation Error"), std::string::npos) << run.output;
  // The UI starts once on the window's device.
  const std::string ready = "[ui] ready (Dear ImGui 1.86): F1 or Back + Start opens the settings\n";
  // The second search starts one character behind the first match, so it finds only a repeat. If
  // there was no first match, npos + 1 wraps to 0 and the whole text is searched again, which
  // finds nothing; the check on `first` reports that case.
  const size_t first = run.output.find(ready);
  EXPECT_NE(first, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(ready, first + 1), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("[ui] Vulkan error"), std::string::npos) << run.output;
  // Without this, the check below would pass on an empty list, which proves nothing about the
  // thread. The name searched for has 13 characters, within the 15 Linux keeps of a thread name.
  EXPECT_FALSE(run.threads.empty());
  EXPECT_EQ(std::find(run.threads.begin(), run.threads.end(), "dfmnw-present"), run.threads.end());
}

// Each case is a fresh start of the program, with several independent switches combined in one
// case to save starts. A switch's effect must therefore be visible in a line that the other
// switches of the same case leave alone.
TEST_F(ProgramWindow, TheSwitchesOfStartUp) {
  const struct {
    const char* shows;
    Env env;
    // Matched in this order, so the texts must be listed as the program prints them.
    std::vector<std::string> expected;
    // Must not occur anywhere in the output, before or after the expected texts.
    std::vector<std::string> absent;
  } cases[] = {
      {"a request that names nothing; counting off; present timing off; an empty gamescope "
       "display stays on the desktop",
       {{"DFMNW_GPU", "zzz"}, {"DFMNW_OCCLUSION", "true"}, {"DFMNW_PRESENT_TIMING", "0"},
        {"GAMESCOPE_WAYLAND_DISPLAY", ""}},
       {"; using 0: DFMNW_GPU=zzz names none of them (an index from this list, or part of a "
        "name), so the usual choice: the only one that can present to the window\n",
        "[vblank] presents aren't timed (DFMNW_PRESENT_TIMING=0): the guest vblank can't lock to "
        "the display\n",
        ": not used (DFMNW_PRESENT_TIMING=0) on llvmpipe (",
        "[video] screen 1920x1080, monitor 0x0, desktop\n",
        "[system] Present: ", "; VK_KHR_present_id no, VK_KHR_present_wait no: not used "
        "(DFMNW_PRESENT_TIMING=0)\n"},
       {"occlusion queries"}},
      {"an index with blanks around it; Game Mode opens the window fullscreen; the presenter's "
       "timestamps; a shading rate the device can't do is ignored without a word",
       {{"DFMNW_GPU", " 0 "}, {"DFMNW_GAME_MODE", "1"}, {"DFMNW_GPU_TIMING", "1"},
        {"DFMNW_SHADING_RATE", "2x2"}},
       {"; using 0: DFMNW_GPU=0\n",
        "[video] screen 1920x1080 (fullscreen), monitor 0x0, Game Mode (gamescope)\n",
        "; window 1920x1080 pixels (fullscreen), ", "; Game Mode (gamescope)\n"},
       {"shading rate"}},
      {"V-Sync off takes MAILBOX",
       {{"DFMNW_VSYNC", "false"}},
       {"[video] present mode MAILBOX (V-Sync off)\n",
        // 3 asked for; lavapipe makes a fourth for MAILBOX.
        "[video] swapchain: MAILBOX (V-Sync off), ",
        " images (the surface offers IMMEDIATE, MAILBOX, FIFO, FIFO_RELAXED, and 3 or more images)\n"},
       {"present mode FIFO"}},
      {"HDR asked for on a surface without HDR10 stays in standard range, saying why once",
       {{"DFMNW_HDR", "on"}},
       {"[video] HDR: Auto chose standard range (the surface offers no HDR10: is the system's HDR on?)\n",
        "[video] swapchain: SDR (B8G8R8A8_UNORM, sRGB)\n"},
       {"HDR10 (PQ)", "[video] swapchain: HDR10"}},
      {"part of the device's name; a window when DFMNW_HEADLESS isn't 1",
       {{"DFMNW_GPU", "LLVM"}, {"DFMNW_HEADLESS", "0"}},
       {"; using 0: DFMNW_GPU=LLVM\n", "[video] screen 1920x1080, monitor 0x0, desktop\n"},
       {}},
  };
  for (const auto& c : cases) {
    // Adds the case's description to every failure in this pass, including those raised inside
    // RunUntil and ExpectInOrder.
    SCOPED_TRACE(c.shows);
    const ProgramRun run = RunUntil(kRunning, c.env);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // Copied because the table is const. The quit lines are appended last, which also demands that
    // each expected text comes before the signal.
    std::vector<std::string> expected = c.expected;
    expected.push_back(kSigterm);
    ExpectInOrder(run.output, expected);
    for (const std::string& text : c.absent) {
      EXPECT_EQ(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    }
    EXPECT_EQ(run.output.find("Validation Error"), std::string::npos) << run.output;
  }
}

// 144 / 60 = 2.4, so frames can't all stay equally long: out of five, three last 2 refreshes and
// two last 3, which is 12 refreshes for 5 frames.
TEST_F(ProgramWindow, APretendedRateThatIsNoWholeMultipleOf60Hz) {
  // Waits for the last of the expected notices rather than for kRunning, because the signal would
  // otherwise race with lines that are printed once the program is running.
  const ProgramRun run = RunUntil("not yet: starting up", {{"DFMNW_TEST_DISPLAY_HZ", "144"}});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::string vblank =
      "[vblank] a 144.00 Hz display is no whole multiple of 60 Hz: the guest vblank free-runs at "
      "60 Hz, and each frame stays on screen for 2 or 3 refreshes (2.40 a frame); at 60 or 120 "
      "Hz, or with variable refresh, frames show evenly\n";
  ExpectInOrder(run.output,
                {vblank,
                 "[video] refresh notice for 144 Hz (a desktop): not yet: the rate isn't settled "
                 "yet (0 s in)\n",
                 "[video] refresh notice for 144 Hz (a desktop): not yet: starting up (0 s in)\n",
                 kSigterm});
  // The first and the last match are the same place only if there is one match. Both would also be
  // npos if the line were missing, which ExpectInOrder has ruled out.
  EXPECT_EQ(run.output.find(vblank), run.output.rfind(vblank)) << "logged once";
}

TEST_F(ProgramWindow, HeadlessOpensNothing) {
  const ProgramRun run = RunUntil(kRunning, {{"DFMNW_HEADLESS", "1"}});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("[video]"), std::string::npos) << run.output;
  // The line break directly after "quitting" matters: with a window the same line goes on with ",
  // as the window's close button does", so this text matches only the version without one.
  EXPECT_NE(run.output.find("[runtime] SIGTERM: quitting\n"), std::string::npos) << run.output;
}

TEST_F(ProgramWindow, WithoutADisplayTheNoWindowRoadEndsWithOne) {
  // nullopt takes back the DISPLAY that RunUntil copied from the X server's environment.
  const ProgramRun run = RunUntil(kRunning, {{"DISPLAY", std::nullopt}});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  ExpectInOrder(run.output, {"[video] SDL_Init: ",
                             "[runtime] no window: a message box says so, then the game ends\n"});
}

TEST_F(ProgramWindow, ASplitScreenPlayerJoinsInTheProgramsOwnLoop) {
  const std::string joined = "[input] player 2: Vantrel virtual pad 2 is XInput user 1\n";
  // The join is the event under test and comes only once the virtual pad is used, so the run has
  // to last until that line. Waiting for kRunning could end the program before the pad's first
  // step.
  const ProgramRun run =
      RunUntil(joined, {{"DFMNW_OTHER_PADS", "always"}, {"DFMNW_VIRTUAL_PAD_2", "0.5:A"}});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  ExpectInOrder(run.output,
                {"[input] virtual pad 2 attached, 2 steps\n",
                 "[input] split screen: Vantrel virtual pad 2 open (rumble yes), a player once "
                 "it's used\n",
                 "[input] split screen (DFMNW_OTHER_PADS=always): player 1 is the keyboard and no "
                 "controller; another controller is player 2 once it's used (1 other open)\n",
                 joined, kSigterm});
}

}  // namespace
