// The sample's "gpu" scenario with the real renderer: headless it stays off and says nothing;
// with a window on lavapipe it comes up on video output's device at the pinned scale, runs
// "dfmnw-gpu-done" and "dfmnw-memory" (the latter only with the image pool), and the
// scenario's entry still returns 0.
#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
