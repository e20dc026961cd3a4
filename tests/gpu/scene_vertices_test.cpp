// Scene "gpu_vertices" in the built program on lavapipe: each layout's picture against boxes
// worked out by hand from its draws (every primitive, every index size and endian mode,
// restarts, data rewritten after the draw), with vertex narrowing on, in the default placement
// and with eager writes off; with the ring copies verified no index mismatch is found.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/gpu/scene_pictures.h"
#include "tests/gpu/scene_runner.h"

namespace {

using VerticesScene = scene_runner::SceneRunner;

using scene_pictures::Fill;

std::vector<Fill> LayoutFills(uint32_t layout) {
  switch (layout) {
    case 0:  // list, strip, fan, quad list
      return {{100, 100, 300, 200, {255, 0, 0}},
              {400, 100, 600, 200, {0, 255, 0}},
              {700, 100, 900, 200, {0, 0, 255}},
              {1000, 100, 1200, 200, {255, 255, 0}}};
    case 1: {  // 16-bit indices above, 32-bit below, endian modes 0 to 3 from the left
      const uint8_t colours[8][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                                     {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {128, 128, 128}};
      std::vector<Fill> fills;
      for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t x0 = 100 + 280 * (k % 4), y0 = k >= 4 ? 300 : 100;
        fills.push_back({x0, y0, x0 + 200, y0 + 100, {colours[k][0], colours[k][1], colours[k][2]}});
      }
      return fills;
    }
    case 2:  // two strips split by each restart index, then 0xFFFF as a vertex
      return {{100, 100, 300, 200, {255, 0, 0}}, {400, 100, 600, 200, {255, 0, 0}},
              {100, 300, 300, 400, {0, 255, 0}}, {400, 300, 600, 400, {0, 255, 0}},
              {700, 300, 900, 400, {0, 0, 255}}};
    case 3: return {{100, 100, 500, 400, {255, 255, 255}}};  // as drawn, not as rewritten
    case 4: {                                                // 25 quads of indices 100-199
      std::vector<Fill> fills;
      for (uint32_t j = 0; j < 5; ++j)
        for (uint32_t i = 0; i < 5; ++i)
          fills.push_back({100 + 100 * i, 100 + 100 * j, 180 + 100 * i, 180 + 100 * j, {0, 255, 255}});
      return fills;
    }
    default: return {{300, 300, 700, 600, {255, 0, 255}}};  // the guarded buffer as drawn
  }
}

void ExpectLayoutPictures(const scene_runner::SceneRun& run) {
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  std::vector<std::vector<Fill>> layouts;
  for (uint32_t i = 0; i < 6; ++i) layouts.push_back(LayoutFills(i));
  scene_pictures::ExpectFrontChecks(run.workingFolder, run.log, layouts);
}

const scene_runner::Env kScene = {{"DFMNW_CHECK_FRONT_SEC", "0"}, {"DFMNW_NARROW_VERTICES", "1"}};

scene_runner::Env With(const char* name, const char* value) {
  scene_runner::Env env = kScene;
  env[name] = value;
  return env;
}

TEST_F(VerticesScene, EachPictureShowsTheDataAsItWasAtTheDraw) {
  const scene_runner::SceneRun run = RunScene("gpu_vertices", kScene);
  ExpectLayoutPictures(run);
  ExpectNoValidationMessages(run);
}

TEST_F(VerticesScene, EagerWritesOffDrawTheSame) {
  const scene_runner::SceneRun run = RunScene("gpu_vertices", With("DFMNW_EAGER_WRITES", "0"));
  ExpectLayoutPictures(run);
  ExpectNoValidationMessages(run);
}

TEST_F(VerticesScene, VerifiedRingCopiesFindNoIndexMismatch) {
  const scene_runner::SceneRun run = RunScene("gpu_vertices", With("DFMNW_CP_OPT_VERIFY", "1"));
  ExpectLayoutPictures(run);
  EXPECT_EQ(run.log.find("[cpverify] index mismatch"), std::string::npos) << run.log;
  ExpectNoValidationMessages(run);
}

}  // namespace
