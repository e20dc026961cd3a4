// Scene "gpu_split" in the built program on lavapipe: the game's split-screen byte set at frame
// 41 and cleared at frame 81 gives one "on" line and one "off" line, at the frame of the store
// or the one after, and the second view restarts its pass; with DFMNW_SPLIT_SCREEN=0 neither.
// The pictures, taken before, during and after split screen, are the same two halves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/gpu/scene_pictures.h"
#include "tests/gpu/scene_runner.h"

namespace {

using SplitScene = scene_runner::SceneRunner;

using scene_pictures::Occurrences;

// The frame number of the one line that begins with `prefix`, or -1.
long FrameOf(const std::string& log, const std::string& prefix) {
  const size_t at = log.find(prefix);
  return at == std::string::npos ? -1 : std::strtol(log.c_str() + at + prefix.size(), nullptr, 10);
}

// Each view's tile at (0, 0) cut to its own half: orange above, azure below.
const std::vector<scene_pictures::Fill> kTwoHalves = {{0, 0, 1280, 360, {255, 128, 0}},
                                                      {0, 360, 1280, 720, {0, 128, 255}}};

TEST_F(SplitScene, EachChangeIsSaidOnceAtTheFrameOfTheStore) {
  const scene_runner::SceneRun run = RunScene("gpu_split", {{"DFMNW_CHECK_FRONT_SEC", "0"}});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  const std::string on = "[renderer] split screen on at frame ";
  const std::string off = "[renderer] split screen off at frame ";
  ASSERT_EQ(Occurrences(run.log, on), 1u) << run.log;
  ASSERT_EQ(Occurrences(run.log, off), 1u) << run.log;
  const long onFrame = FrameOf(run.log, on), offFrame = FrameOf(run.log, off);
  EXPECT_TRUE(onFrame == 41 || onFrame == 42) << onFrame;
  EXPECT_TRUE(offFrame == 81 || offFrame == 82) << offFrame;
  EXPECT_NE(run.log.find(": untiled draws are cut to their own view, a second view restarts its pass\n"),
            std::string::npos);
  EXPECT_EQ(Occurrences(run.log, "[renderer] split screen: frame "), 1u) << "the restart over both views, once";
  scene_pictures::ExpectFrontChecks(run.workingFolder, run.log, std::vector(6, kTwoHalves));
  ExpectNoValidationMessages(run);
}

TEST_F(SplitScene, SwitchedOffItSaysNothingAndDrawsTheSame) {
  const scene_runner::SceneRun run =
      RunScene("gpu_split", {{"DFMNW_SPLIT_SCREEN", "0"}, {"DFMNW_CHECK_FRONT", "60"}});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_EQ(run.log.find("[renderer] split screen"), std::string::npos) << run.log;
  scene_pictures::ExpectPicture(run.workingFolder / "build" / "front_check.ppm", 1280, 720,
                                scene_pictures::BoxPicture(1280, 720, kTwoHalves));
  ExpectNoValidationMessages(run);
}

}  // namespace
