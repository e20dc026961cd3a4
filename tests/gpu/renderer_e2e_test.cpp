// The sample's "gpu" scenario with the real renderer: headless it stays off and says nothing;
// with a window on lavapipe it comes up on video output's device at the pinned scale, runs
// "dfmnw-gpu-done" and "dfmnw-memory" (the latter only with the image pool), and the
// scenario's entry still returns 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/gpu/scenario_run.h"
#include "tests/gpu/scene_runner.h"
#include "tests/support/in_order.h"

namespace {

using RendererEndToEnd = scene_runner::SceneRunner;
using RendererHeadless = scenario_run::ScenarioRun;

TEST_F(RendererHeadless, PrintsNoRendererLine) {
  const scenario_run::ProgramRun run = RunScenario();
  scenario_run::ExpectPassed(run);
  EXPECT_EQ(run.output.find("[renderer]"), std::string::npos) << run.output;
}

TEST_F(RendererEndToEnd, ComesUpOnVideoOutputsDevice) {
  const scene_runner::SceneRun run = RunScene("gpu");
  EXPECT_EQ(run.exitCode, 0) << run.log;
  test_support::ExpectInOrder(
      run.log, {"[renderer] SM3 multiply: zero test on the float value (the default for this driver)\n",
                "[renderer] guest memory bound as 4 parts of 128 MB (storage buffers bind up to 128 MB here)\n",
                "[renderer] occlusion queries counted: 256 per command buffer, 12 command buffers\n",
                "[renderer] shader registers: array\n", "[runtime] entry point returned 00000000\n"});
  EXPECT_NE(std::find(run.threads.begin(), run.threads.end(), "dfmnw-gpu-done"), run.threads.end());
  EXPECT_NE(std::find(run.threads.begin(), run.threads.end(), "dfmnw-memory"), run.threads.end());
  // The scale the runner pins, before the first image is made.
  test_support::ExpectInOrder(
      run.log, {"[renderer] Auto internal resolution for Kelvane on an integrated GPU: at most 1.5x1.5 (",
                "[renderer] internal resolution 1x1 (1280x720, DFMNW_RENDER_SCALE; surface pitches 640-1280)\n",
                "[renderer] SM3 multiply: "});
  // Guest memory placed as a copy (the entry's return doesn't wait for it).
  EXPECT_NE(run.log.find("[renderer] ready: guest physical memory copied for the GPU, in VRAM (512 MB)\n"),
            std::string::npos)
      << run.log;
  ExpectNoValidationMessages(run);
}

TEST_F(RendererEndToEnd, WithoutTheImagePoolNoMemoryThread) {
  const scene_runner::SceneRun run = RunScene("gpu", {{"DFMNW_IMAGE_POOL", "0"}});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_NE(std::find(run.threads.begin(), run.threads.end(), "dfmnw-gpu-done"), run.threads.end());
  EXPECT_EQ(std::find(run.threads.begin(), run.threads.end(), "dfmnw-memory"), run.threads.end());
  ExpectNoValidationMessages(run);
}

TEST_F(RendererEndToEnd, WritesWaitingForTheGpu) {
  // Eager writes off: the command processor's memory writes and fences go through the
  // renderer's completion rules (while nothing records, a job finds no buffer open and none in
  // flight, and runs at once).
  const scene_runner::SceneRun run = RunScene("gpu", {{"DFMNW_EAGER_WRITES", "0"}});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  ExpectNoValidationMessages(run);
}

namespace fs = std::filesystem;

// Every ".spv" file of a cache folder with its last write time.
std::map<std::string, fs::file_time_type> SpirvFiles(const fs::path& cache) {
  std::map<std::string, fs::file_time_type> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(cache / "Vantrel Kelvane" / "spirv", error))
    if (entry.path().extension() == ".spv") files[entry.path().string()] = entry.last_write_time();
  return files;
}

uint32_t FirstWord(const fs::path& file) {
  uint32_t word = 0;
  std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(&word), 4);
  return word;
}

// Scene "gpu_shaders" twice on one cache folder, each run ended by the runner's SIGTERM, which
// writes "pipelines.bin": the second run loads it and compiles nothing.
TEST_F(RendererEndToEnd, ShaderScenesCachesSurviveTheRun) {
  const fs::path cache = root_ / "shared-cache";
  fs::create_directories(cache);
  const scene_runner::Env env = {{"XDG_CACHE_HOME", cache.string()}, {"DFMNW_BLACK_CHECK", "1"}, {"DFMNW_CP_CACHE_VERIFY", "1"}};
  const scene_runner::SceneRun first = RunScene("gpu_shaders", env);
  EXPECT_EQ(first.exitCode, 0) << first.log;
  EXPECT_NE(first.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << first.log;
  const std::map<std::string, fs::file_time_type> written = SpirvFiles(cache);
  EXPECT_FALSE(written.empty());
  for (const auto& [file, time] : written) EXPECT_EQ(FirstWord(file), 0x07230203u) << file;
  const fs::path pipelines = cache / "Vantrel Kelvane" / "pipelines.bin";
  ASSERT_TRUE(fs::exists(pipelines)) << first.log;
  EXPECT_GE(fs::file_size(pipelines), 32u);
  EXPECT_EQ(first.log.find("[cpverify]"), std::string::npos) << first.log;
  const std::string refused = ": translation failed: vertex fetch slot 96 outside the fetch constants\n";
  const size_t at = first.log.find(refused);
  EXPECT_NE(at, std::string::npos) << first.log;
  EXPECT_EQ(first.log.find(refused, at + 1), std::string::npos) << "told more than once\n" << first.log;
  ExpectNoValidationMessages(first);

  const scene_runner::SceneRun second = RunScene("gpu_shaders", env);
  EXPECT_EQ(second.exitCode, 0) << second.log;
  test_support::ExpectInOrder(second.log, {"[renderer] pipeline cache: ", " KB loaded\n"});
  EXPECT_EQ(second.log.find("[renderer] pipeline cache file not readable"), std::string::npos) << second.log;
  EXPECT_EQ(second.log.find("[renderer] pipeline cache from another GPU"), std::string::npos) << second.log;
  EXPECT_EQ(SpirvFiles(cache), written);  // nothing written or replaced
  ExpectNoValidationMessages(second);
}

TEST_F(RendererEndToEnd, ShaderCacheOffLeavesNoFiles) {
  const fs::path cache = root_ / "off-cache";
  fs::create_directories(cache);
  const scene_runner::SceneRun run =
      RunScene("gpu_shaders", {{"XDG_CACHE_HOME", cache.string()}, {"DFMNW_SHADER_CACHE", "0"},
                               {"DFMNW_BLACK_CHECK", "1"}});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_NE(run.log.find("[renderer] pipeline cache: 0 KB loaded\n"), std::string::npos) << run.log;
  EXPECT_TRUE(SpirvFiles(cache).empty());
  EXPECT_FALSE(fs::exists(cache / "Vantrel Kelvane" / "pipelines.bin"));
  ExpectNoValidationMessages(run);
}

// Scene "gpu_draws": each refusal told once, the first target's line, the entry's return; a
// second run on the same cache folder writes or replaces no ".spv" file.
TEST_F(RendererEndToEnd, DrawScenesRefusalsOnceAndAWarmCache) {
  const fs::path cache = root_ / "draws-cache";
  fs::create_directories(cache);
  const scene_runner::Env env = {{"XDG_CACHE_HOME", cache.string()}};
  const scene_runner::SceneRun first = RunScene("gpu_draws", env);
  EXPECT_EQ(first.exitCode, 0) << first.log;
  for (const char* line : {"[renderer] EDRAM target: base 0 color format 0 pitch 1280 -> 1280x2048\n",
                           "[renderer] draw skipped: no shaders loaded\n", "[renderer] primitive type 7 not supported\n",
                           "[renderer] draw skipped: zero surface pitch\n", "[runtime] entry point returned 00000000\n"}) {
    const size_t at = first.log.find(line);
    EXPECT_NE(at, std::string::npos) << line << first.log;
    EXPECT_EQ(first.log.find(line, at + 1), std::string::npos) << "more than once: " << line << first.log;
  }
  ExpectNoValidationMessages(first);
  const std::map<std::string, fs::file_time_type> written = SpirvFiles(cache);
  EXPECT_FALSE(written.empty());
  const scene_runner::SceneRun second = RunScene("gpu_draws", env);
  EXPECT_EQ(second.exitCode, 0) << second.log;
  EXPECT_EQ(SpirvFiles(cache), written);
  ExpectNoValidationMessages(second);
}

// Scene "gpu_draw_stress": its frames of thousands of draws run to the entry's return.
TEST_F(RendererEndToEnd, DrawStressSceneRunsItsFrames) {
  const scene_runner::SceneRun run = RunScene("gpu_draw_stress");
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("draw skipped"), std::string::npos) << run.log;
  ExpectNoValidationMessages(run);
}

}  // namespace
