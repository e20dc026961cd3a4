#pragma once
// The built program on the sample's "quit" scenario under the tests' X server, driven by
// DFMNW_UI_KEYS in a 960 × 540 window with its folders under one root: the run until its
// output shows what the test waits for, and the PPM shots it saves.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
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

namespace test_support {

// The shots as the UI tests read them.
using Ppm = RgbPicture;

// The root's data folder (its "Vantrel Kelvane" one), cache folder and working folder with its
// "build" folder for the shots.
inline void MakeUiProgramFolders(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "data" / "Vantrel Kelvane");
  std::filesystem::create_directories(root / "cache");
  std::filesystem::create_directories(root / "work" / "build");
}

inline std::filesystem::path UiShot(const std::filesystem::path& root, int n) {
  return root / "work" / "build" / ("ui_shot_" + std::to_string(n) + ".ppm");
}

// Runs the program with the script and the X server's environment until `done` holds for its
// output (a generous bound), then ends it by SIGTERM; the whole output. A run that didn't
// finish, didn't exit 0 or met a validation error fails the test.
inline std::string RunUiProgram(std::map<std::string, std::optional<std::string>> env,
                                const std::filesystem::path& root, const std::string& keys,
                                const std::function<bool(const std::string&)>& done) {
  env["XDG_DATA_HOME"] = (root / "data").string();
  env["XDG_CACHE_HOME"] = (root / "cache").string();
  env["DFMNW_WINDOW"] = "960x540";
  env["DFMNW_UI_KEYS"] = keys;
  for (const char* unset : {"DFMNW_HEADLESS", "DFMNW_GAME_MODE", "GAMESCOPE_WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                            "DFMNW_GPU", "DFMNW_GAME_DIR", "DFMNW_PERF_OVERLAY", "DFMNW_CHECK_PRESENT_SEC",
                            "DFMNW_VSYNC", "DFMNW_FRAME_RATE", "DFMNW_FULLSCREEN"}) {
    env[unset] = std::nullopt;
  }
  const std::filesystem::path scenario =
      std::filesystem::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / "quit" / "default.xex";
  ProgramChild child({std::getenv("VANTREL_PROGRAM"), scenario.string()}, env, root / "output.txt", root / "work");
  bool finished = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
       !finished && std::chrono::steady_clock::now() < end;) {
    finished = done(child.Output());
    if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  const std::string output = child.Output();
  EXPECT_TRUE(finished) << output;
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
  return output;
}

}  // namespace test_support
