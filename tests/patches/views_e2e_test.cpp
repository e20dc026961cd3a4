// The built program running the sample's "patches_views" scenario headless with game time as
// measured: every check of the trails, the movie, the views, the matrices and the viewport
// passes, and the trails' line is printed once.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/program_child.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTrailsLine =
    "[trails] nitrous light trails at the 360's length: the car's ring holds it now and 33.3 and "
    "66.7 ms of game time ago, as at the console's 30 fps (DFMNW_LIGHT_TRAILS=0: the game's last "
    "two frames)\n";

TEST(PatchesViewsEndToEnd, TheScenarioPassesAndTheTrailsSaySoOnce) {
  const fs::path root = fs::temp_directory_path() / ("patches-views-e2e-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "data");
  fs::create_directories(root / "cache");
  auto env = test_support::HeadlessEnv(root);
  for (const char* name : {"DFMNW_LIGHT_TRAILS", "DFMNW_MOVIE_CADENCE", "DFMNW_FE_RESEND", "DFMNW_LOG_COVERS"})
    env[name] = std::nullopt;
  env["DFMNW_GAME_TIME"] = "0";
  const fs::path scenario =
      fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / "patches_views" / "default.xex";
  test_support::ProgramChild child({std::getenv("VANTREL_PROGRAM"), scenario.string()}, env, root / "output.txt",
                                   root);
  const int code = child.Wait();
  const std::string output = child.Output();
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[runtime] entry point returned 00000000\n"), std::string::npos) << output;
  const size_t first = output.find(kTrailsLine);
  EXPECT_NE(first, std::string::npos) << output;
  EXPECT_EQ(output.find(kTrailsLine, first + 1), std::string::npos) << output;
  fs::remove_all(root);
}

}  // namespace
