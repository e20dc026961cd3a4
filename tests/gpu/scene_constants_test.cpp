// Scene "gpu_constants" in the built program on lavapipe: quads drawn by a vertex shader that
// moves them on a bool constant and a pixel shader that loops by a loop constant and branches
// on another bool, each layout's picture against the colours the shaders' rules give for the
// constants the guest wrote before each draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sample/title/gpu_constants_layouts.h"
#include "tests/gpu/scene_pictures.h"
#include "tests/gpu/scene_runner.h"

namespace {

using ConstantsScene = scene_runner::SceneRunner;
using scene_pictures::Fill;

using sample::gpu_constants::kLayouts;
using sample::gpu_constants::QuadDraw;

// The pixel shader's sum, as the 8-bit target keeps it: green 64, red 32 a loop iteration,
// blue 255 on the taken branch.
Fill Drawn(const QuadDraw& d) {
  const uint32_t shift = d.moved ? sample::gpu_constants::kMove : 0;
  const auto red = static_cast<uint8_t>(std::lround(std::min(1.0f, d.count * (32 / 255.0f)) * 255));
  return {d.x0 + shift, d.y0, d.x1 + shift, d.y1, {red, 64, static_cast<uint8_t>(d.blue ? 255 : 0)}};
}

TEST_F(ConstantsScene, EachQuadFollowsItsBoolAndLoopConstants) {
  const scene_runner::SceneRun run = RunScene("gpu_constants", {{"DFMNW_CHECK_FRONT_SEC", "0"}});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  std::vector<std::vector<Fill>> layouts;
  for (const auto& layout : kLayouts) {
    std::vector<Fill> fills;
    for (const QuadDraw& d : layout) fills.push_back(Drawn(d));
    layouts.push_back(fills);
  }
  scene_pictures::ExpectFrontChecks(run.workingFolder, run.log, layouts);
  ExpectNoValidationMessages(run);
}

}  // namespace
