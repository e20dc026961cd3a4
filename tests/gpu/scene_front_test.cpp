// Scene gpu_front through the built program on lavapipe: the check pictures of every front-
// buffer layout equal the scene's picture byte for byte, the zero variant's frames are the
// black check's and no other, and DFMNW_SHOW_TEXTURE presents its surface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gpu/scene_pictures.h"
#include "tests/gpu/scene_runner.h"

namespace {

using SceneFront = scene_runner::SceneRunner;

using scene_pictures::ExpectPicture;
using scene_pictures::Occurrences;

// The scene's picture at 1280x720, or its form through the selectors 4, 5, 0.
std::vector<uint8_t> Picture(bool swizzled) {
  std::vector<uint8_t> rgb;
  for (uint32_t y = 0; y < 720; ++y)
    for (uint32_t x = 0; x < 1280; ++x) {
      rgb.push_back(swizzled ? 0 : x & 255);
      rgb.push_back(swizzled ? 255 : y & 255);
      rgb.push_back((x + y) & 255);
    }
  return rgb;
}

TEST_F(SceneFront, EveryLayoutsCheckPictureIsTheScenesPicture) {
  const scene_runner::SceneRun run = RunScene("gpu_front", {{"DFMNW_CHECK_FRONT_SEC", "0"}});
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_EQ(Occurrences(run.log, "[renderer] front image 1280x720 (1x)\n"), 1u) << run.log;
  EXPECT_EQ(Occurrences(run.log, "[renderer] front buffer check written\n"), 6u) << run.log;
  const std::vector<uint8_t> picture = Picture(false);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ExpectPicture(run.workingFolder / "build" / ("front_check_" + std::to_string(i) + ".ppm"), 1280, 720, picture);
  }
  ExpectPicture(run.workingFolder / "build" / "front_check_5.ppm", 1280, 720, Picture(true));
  ExpectNoValidationMessages(run);
}

// The frame numbers of the "[black] frame N, ..." lines, in the log's order.
std::vector<uint64_t> BlackFrames(const std::string& log) {
  const std::string tag = "[black] frame ";
  std::vector<uint64_t> frames;
  for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1))
    frames.push_back(std::stoull(log.substr(at + tag.size(), 20)));
  return frames;
}

// The zero variant's frames are 121-140 of the guest's count from 1; the capture of a swap
// records the frame number its previous swap's frame end left, one less.
TEST_F(SceneFront, TheBlackCheckTellsTheZeroVariantsFrames) {
  const scene_runner::SceneRun run = RunScene("gpu_front", {{"DFMNW_BLACK_CHECK", "1"}});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  std::vector<uint64_t> expected;
  for (uint64_t frame = 120; frame < 140; ++frame) expected.push_back(frame);
  EXPECT_EQ(BlackFrames(run.log), expected) << run.log;
  ExpectNoValidationMessages(run);
}

TEST_F(SceneFront, ShowTexturePresentsItsSurface) {
  const scene_runner::SceneRun run =
      RunScene("gpu_front", {{"DFMNW_SHOW_TEXTURE", "1a000000,256,256"}, {"DFMNW_CHECK_FRONT", "1"}});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_NE(run.log.find("[renderer] front image 256x256 (1x)\n"), std::string::npos) << run.log;
  std::vector<uint8_t> surface;
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) surface.insert(surface.end(), {uint8_t(x), uint8_t(y), 128});
  ExpectPicture(run.workingFolder / "build" / "front_check.ppm", 256, 256, surface);
  ExpectNoValidationMessages(run);
}

}  // namespace
