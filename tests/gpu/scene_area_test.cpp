// Scene "gpu_area" in the built program on lavapipe: each layout's picture against boxes worked
// out by hand from the draw area's rules (scissors, pixel centres, the untiled cut), in the
// default placement and with eager writes off; the unclamped counted draw says so once. The
// untiled cut is on (DFMNW_UNTILED_AREA=1): outside split screen it is off by default.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/gpu/scene_pictures.h"
#include "tests/gpu/scene_runner.h"

namespace {

using AreaScene = scene_runner::SceneRunner;

using scene_pictures::Fill;

const std::vector<std::vector<Fill>> kLayouts = {
    {{0, 0, 640, 480, {255, 255, 255}}},                                     // the window scissor alone
    {{100, 100, 300, 200, {255, 0, 0}}, {401, 101, 601, 201, {0, 255, 0}}},  // whole-pixel centres, then the half pixel
    {{320, 240, 640, 480, {0, 0, 255}}},                                     // the screen scissor cuts the window's
    {{640, 360, 1280, 720, {255, 255, 0}}},  // past the target: cut to it; wholly outside: nothing
    {{0, 0, 640, 360, {0, 255, 255}}},       // the tile at (0, 0) cut to its viewport, the other dropped
    {{700, 400, 900, 600, {255, 0, 255}}},   // the counted draw with clipping off
};

void ExpectLayoutPictures(const scene_runner::SceneRun& run) {
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  scene_pictures::ExpectFrontChecks(run.workingFolder, run.log, kLayouts);
  EXPECT_EQ(scene_pictures::Occurrences(run.log, "): not clamped to its viewport"), 1u) << run.log;
}

TEST_F(AreaScene, EachLayoutsPictureFollowsTheAreaRules) {
  const scene_runner::SceneRun run =
      RunScene("gpu_area", {{"DFMNW_CHECK_FRONT_SEC", "0"}, {"DFMNW_UNTILED_AREA", "1"}});
  ExpectLayoutPictures(run);
  ExpectNoValidationMessages(run);
}

TEST_F(AreaScene, EagerWritesOffDrawTheSame) {
  const scene_runner::SceneRun run =
      RunScene("gpu_area", {{"DFMNW_CHECK_FRONT_SEC", "0"}, {"DFMNW_UNTILED_AREA", "1"}, {"DFMNW_EAGER_WRITES", "0"}});
  ExpectLayoutPictures(run);
  ExpectNoValidationMessages(run);
}

}  // namespace
