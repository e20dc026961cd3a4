// The installed sample game in the built program's window, under a private X server with
// lavapipe and the validation layer, its data folder fresh and the sample image installed there:
// the front-buffer checks of successive frames differ as the bar sweeps, the left stick held
// right by DFMNW_INPUT_SCRIPT moves the block right and the Left arrow held by DFMNW_KEY_SCRIPT
// moves it left, the disk audio driver's output holds the 440 Hz tone, and in a second run F1 opens the settings menu over the picture and Quit Game
// ends the run with exit code 0. Neither run writes a hang report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_child.h"
#include "tests/support/rgb_picture.h"
#include "tests/support/xvfb_environment.h"

namespace fs = std::filesystem;

namespace {

test_support::XvfbEnvironment* const g_x =
    static_cast<test_support::XvfbEnvironment*>(testing::AddGlobalTestEnvironment(
        new test_support::XvfbEnvironment(/*export_display=*/false)));

using Env = std::map<std::string, std::optional<std::string>>;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The leftmost x of row y whose pixel the predicate takes, or -1.
template <typename Take>
int LeftmostIn(const test_support::RgbPicture& picture, int y, Take take) {
  for (int x = 0; x < picture.width; ++x) {
    const uint8_t* p = picture.At(x, y);
    if (take(p[0], p[1], p[2])) return x;
  }
  return -1;
}

bool Orange(uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g > 90 && g < 170 && b < 60; }
bool Grey(uint8_t r, uint8_t g, uint8_t b) {
  return r > 90 && r < 170 && std::abs(r - g) < 12 && std::abs(r - b) < 12;
}

class SampleGameE2e : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "cache");
    fs::create_directories(root_ / "work" / "build");
    const fs::path image = fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample-game" / "sample.iso";
    const std::string command = "XDG_DATA_HOME='" + (root_ / "data").string() + "' '" + std::getenv("VANTREL_PROGRAM") +
                                "' --install '" + image.string() + "' > '" + (root_ / "install.txt").string() +
                                "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << test_support::ReadWholeFile(root_ / "install.txt");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  Env Environment() const {
    Env env = g_x->Server().Environment();
    env["XDG_DATA_HOME"] = (root_ / "data").string();
    env["XDG_CACHE_HOME"] = (root_ / "cache").string();
    env["DFMNW_WINDOW"] = "960x540";
    for (const char* unset : {"DFMNW_HEADLESS", "DFMNW_GAME_MODE", "GAMESCOPE_WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                              "DFMNW_GPU", "DFMNW_GAME_DIR", "DFMNW_PERF_OVERLAY", "DFMNW_CHECK_PRESENT_SEC",
                              "DFMNW_VSYNC", "DFMNW_FRAME_RATE", "DFMNW_FULLSCREEN", "DFMNW_UI_KEYS",
                              "DFMNW_INPUT_SCRIPT", "DFMNW_KEY_SCRIPT", "DFMNW_CHECK_FRONT", "DFMNW_HANG_SECS",
                              "SDL_AUDIODRIVER"}) {
      env[unset] = std::nullopt;
    }
    return env;
  }

  struct RunResult {
    int code = -1;
    bool done = false;          // `done` held before the end
    bool ended_itself = false;  // the run ended before it was told to
    std::string output;
  };
  // Runs the installed game until `done` holds for its output or the run ends by itself (a
  // generous bound), then SIGTERM when it is still running.
  RunResult Run(const Env& env, const std::string& name, const std::function<bool(const std::string&)>& done) {
    test_support::ProgramChild child({std::getenv("VANTREL_PROGRAM")}, env, root_ / (name + ".txt"), root_ / "work");
    RunResult run;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
         std::chrono::steady_clock::now() < end;) {
      if ((run.done = done(child.Output()))) break;
      siginfo_t info{};
      if (waitid(P_PID, child.pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child.pid()) {
        run.ended_itself = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!run.ended_itself) kill(child.pid(), SIGTERM);
    run.code = child.Wait();
    run.output = child.Output();
    EXPECT_EQ(run.output.find("Validation Error"), std::string::npos) << run.output;
    return run;
  }

  bool HangReportWritten() const {
    const fs::path logs = root_ / "data" / "Vantrel Kelvane" / "logs";
    if (!fs::exists(logs)) return false;
    for (const auto& entry : fs::directory_iterator(logs)) {
      if (entry.path().filename().string().rfind("hang-", 0) == 0) return true;
    }
    return false;
  }

  const fs::path root_ = [] {
    std::string pattern = (fs::temp_directory_path() / "vantrel-sample-game-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
};

TEST_F(SampleGameE2e, TheSceneMovesTheInputMovesTheBlockItsWayAndTheTonePlays) {
  const struct {
    const char* what;
    const char* variable;
    const char* script;
    int way;  // +1 right, -1 left
  } cases[] = {
      {"the left stick held right", "DFMNW_INPUT_SCRIPT", "0~100000:LR", +1},
      {"the Left arrow key held", "DFMNW_KEY_SCRIPT", "0~100000:Left", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Env env = Environment();
    // A check at the first capture and every 20th after it, six in all; the input held from the
    // start.
    env["DFMNW_CHECK_FRONT_SEC"] = "0";
    env[c.variable] = c.script;
    env["SDL_AUDIODRIVER"] = "disk";
    env["SDL_DISKAUDIOFILE"] = (root_ / "audio.raw").string();
    const fs::path audio = root_ / "audio.raw";
    fs::remove_all(root_ / "work" / "build");
    fs::create_directories(root_ / "work" / "build");
    fs::remove(audio);
    const RunResult run = Run(env, c.variable, [&](const std::string& text) {
      std::error_code ignored;
      // Six checks, and two seconds of 6-channel float audio at 48 kHz.
      return Count(text, "[renderer] front buffer check written\n") >= 6 &&
             fs::file_size(audio, ignored) >= 2ull * 48000 * 6 * 4 && !ignored;
    });
    const std::string& output = run.output;
    EXPECT_TRUE(run.done) << output;
    EXPECT_EQ(run.code, 0) << output;
    EXPECT_NE(output.find("[runtime] calling entry 821FC000\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("[runtime] entry point returned"), std::string::npos) << output;
    EXPECT_NE(output.find("device 6 ch, SDL_AUDIO_F32LE at 48000 Hz"), std::string::npos) << output;
    EXPECT_FALSE(HangReportWritten());

    // The block keeps its row and goes the input's way; the bar sweeps, so no two checks are alike.
    std::vector<int> blocks, bars;
    for (int n = 0; n < 6; ++n) {
      SCOPED_TRACE(n);
      const test_support::RgbPicture check =
          test_support::ReadPpm(root_ / "work" / "build" / ("front_check_" + std::to_string(n) + ".ppm"));
      ASSERT_EQ(check.width, 1280);
      ASSERT_EQ(check.height, 720);
      blocks.push_back(LeftmostIn(check, 360, Orange));
      bars.push_back(LeftmostIn(check, 100, Grey));
      EXPECT_GE(blocks.back(), 0);
      if (n > 0) {
        EXPECT_GE(c.way * (blocks[n] - blocks[n - 1]), 0);
        EXPECT_NE(bars[n], bars[n - 1]);
      }
    }
    EXPECT_GT(c.way * (blocks.back() - blocks.front()), 0);

    // Front left: the sine's rising zero crossings a period apart, 48000 / 440 samples, at 0.25.
    std::ifstream in(audio, std::ios::binary);
    std::vector<float> samples;
    float frame[6];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) samples.push_back(frame[0]);
    std::vector<size_t> rising;
    float peak = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
      peak = std::max(peak, std::abs(samples[i]));
      if (samples[i - 1] < 0 && samples[i] >= 0) rising.push_back(i);
    }
    std::vector<size_t> periods;
    for (size_t i = 1; i < rising.size(); ++i) {
      const size_t period = rising[i] - rising[i - 1];
      if (period < 200) periods.push_back(period);  // a gap of silence between blocks isn't a period
    }
    EXPECT_GT(periods.size(), 440u) << "less than a second of the tone";
    if (periods.empty()) continue;
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    const double hz = 48000.0 / static_cast<double>(periods[periods.size() / 2]);
    EXPECT_NEAR(hz, 440.0, 5.0);
    EXPECT_NEAR(peak, 0.25f, 0.03f);
  }
}

TEST_F(SampleGameE2e, F1OpensTheMenuOverThePictureAndQuitGameEndsTheRun) {
  Env env = Environment();
  // End goes to the page's last row, Down to the bottom line's first button, two Rights to
  // Quit Game, and Left in its prompt to Quit. A shot after each step holds the next one until
  // a picture was presented, so that each key has frames of its own however slow they come.
  env["DFMNW_UI_KEYS"] =
      "2:F1,3:Shot,4:End,5:Shot,6:Down,7:Shot,8:Right,9:Shot,10:Right,11:Shot,12:Return,13:Shot,14:Left,15:Shot,"
      "16:Return";
  env["SDL_AUDIODRIVER"] = "dummy";
  const RunResult run = Run(env, "quit", [](const std::string&) { return false; });
  const std::string& output = run.output;
  EXPECT_TRUE(run.ended_itself) << output;
  EXPECT_EQ(run.code, 0) << output;
  EXPECT_NE(output.find("[ui] Quit Game: quitting (as closing the window does)\n"), std::string::npos) << output;
  EXPECT_NE(output.find("[runtime] window closed\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("[runtime] SIGTERM"), std::string::npos) << output;
  EXPECT_FALSE(HangReportWritten());

  // The menu's panel in the middle, the game's backdrop around it.
  const test_support::RgbPicture shot = test_support::ReadPpm(root_ / "work" / "build" / "ui_shot_0.ppm");
  ASSERT_EQ(shot.width, 960);
  ASSERT_EQ(shot.height, 540);
  // Above the panel: mostly the backdrop's dark blue (the grey bar crosses a part of it).
  size_t backdrop = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const uint8_t* p = shot.At(x, y);
      if (p[0] < 40 && p[2] > p[0] + 20) ++backdrop;
    }
  }
  EXPECT_GT(backdrop, 30u * shot.width * 9 / 10);
  size_t accent = 0;
  for (int y = 40; y < 120; ++y) {
    for (int x = 150; x < 400; ++x) {
      const uint8_t* p = shot.At(x, y);
      if (p[0] < 120 && p[1] > 150 && p[2] > 150) ++accent;
    }
  }
  EXPECT_GT(accent, 100u) << "the menu's title";
}

}  // namespace
