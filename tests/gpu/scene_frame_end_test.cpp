// Scene "gpu_long" in the built program on lavapipe, paced by the guest's vertical blank: a
// window made larger during the run moves the automatic internal resolution to 1.5x1.5 after
// the resize, and the frame-600 save writes the pipeline cache while the game still runs (the
// run is killed as soon as the file is there, so no quit save can have made it).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/gpu/scene_runner.h"
#include "tests/support/program_child.h"

namespace {

namespace fs = std::filesystem;
using FrameEndScene = scene_runner::SceneRunner;

fs::path CacheFile(const fs::path& folder) { return folder / "cache" / "Vantrel Kelvane" / "pipelines.bin"; }

TEST_F(FrameEndScene, AResizeMovesTheAutoScaleAndTheSixHundredthFrameSavesThePipelineCache) {
  fs::path folder;
  const scene_runner::SceneRun run = RunScene(
      "gpu_long",
      {{"DFMNW_RENDER_SCALE", std::nullopt}, {"DFMNW_WINDOW", "1280x720"}, {"DFMNW_WINDOW_AT", "1:1920x1080"}},
      "1920x1080x24", [&](const fs::path& at) {
        folder = at;
        return fs::exists(CacheFile(at));
      });
  const size_t resized = run.log.find("[video] DFMNW_WINDOW_AT: window 1920x1080\n");
  ASSERT_NE(resized, std::string::npos) << run.log;
  const size_t switched = run.log.find(
      "[renderer] internal resolution 1x1 -> 1.5x1.5 (1920x1080, auto for Kelvane on an integrated GPU (at most "
      "1.5x1.5), a 1920x1080 picture): ");
  ASSERT_NE(switched, std::string::npos) << run.log;
  EXPECT_GT(switched, resized) << "the switch follows the resize (its 30 frames are counted in the harness)";
  EXPECT_TRUE(run.stopped) << "the entry returned before the cache was saved\n" << run.log;
  const std::string cache = test_support::ReadWholeFile(CacheFile(folder));
  ASSERT_GE(cache.size(), 32u);
  const auto word = [&](size_t at) {
    return uint32_t(uint8_t(cache[at])) | uint32_t(uint8_t(cache[at + 1])) << 8 |
           uint32_t(uint8_t(cache[at + 2])) << 16 | uint32_t(uint8_t(cache[at + 3])) << 24;
  };
  EXPECT_EQ(word(0), 32u) << "the header's size";
  EXPECT_EQ(word(4), 1u) << "header version one";
  EXPECT_EQ(run.log.find("[runtime] entry point returned "), std::string::npos) << "killed before the quit";
  ExpectNoValidationMessages(run);
}

}  // namespace
