// Scene "gpu_depth_export" in the built program on lavapipe: quads whose pixel shader writes
// their depth, depth-tested against quads drawn after them, the picture against boxes worked out
// from the depths the shader gave (not the rasterised ones), and the depth resolve's words read
// back by the guest against the 24-bit words of those depths (the scene's exit code).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/gpu/scene_pictures.h"
#include "tests/gpu/scene_runner.h"

namespace {

using DepthExportScene = scene_runner::SceneRunner;
using scene_pictures::Fill;

// Drawn in order with the test "less": red A (its shader's depth 1/3, rasterised 0.75), green B
// at 0.625 failing over A, blue C (its shader's 0.5, rasterised 0.25), yellow D at 0.375
// passing over C.
const std::vector<Fill> kPicture = {
    {300, 300, 600, 600, {0, 255, 0}},    {100, 100, 400, 400, {255, 0, 0}},
    {700, 100, 1000, 400, {0, 0, 255}},   {900, 300, 1200, 600, {255, 255, 0}},
};

TEST_F(DepthExportScene, TheShadersDepthIsTestedAndResolved) {
  const scene_runner::SceneRun run = RunScene("gpu_depth_export", {{"DFMNW_CHECK_FRONT_SEC", "0"}});
  // 10 and up: a resolved depth word that isn't the shader's depth.
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  scene_pictures::ExpectFrontChecks(run.workingFolder, run.log, {kPicture});
  ExpectNoValidationMessages(run);
}

}  // namespace
