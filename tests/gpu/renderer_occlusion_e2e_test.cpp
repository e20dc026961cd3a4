// Scene "gpu_occlusion" in the built program on lavapipe: the guest checks every bracket's
// block itself and returns the number of the first failed check; the log has the latest END
// counts after the front check, the per-frame summary at frame 120 and each warning once. The
// guest paints its verdict: the checked frame's picture is wholly green.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gpu/scene_pictures.h"
#include "tests/gpu/scene_runner.h"

namespace {

using OcclusionScene = scene_runner::SceneRunner;

using scene_pictures::Occurrences;

TEST_F(OcclusionScene, EveryBracketStoresItsSamplesAndTheWarningsComeOnce) {
  const scene_runner::SceneRun run = RunScene("gpu_occlusion", {{"DFMNW_CHECK_FRONT", "10"}});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  const size_t counts = run.log.find("[zpd] build/front_check.ppm: latest END counts:");
  ASSERT_NE(counts, std::string::npos) << run.log;
  const std::string line = run.log.substr(counts, run.log.find('\n', counts) - counts);
  EXPECT_NE(line.find(" 10000 (frame "), std::string::npos) << line;
  EXPECT_NE(line.find(" 40000 (frame "), std::string::npos) << line;
  EXPECT_NE(run.log.find("[zpd] per frame: "), std::string::npos) << run.log;
  scene_pictures::ExpectPicture(run.workingFolder / "build" / "front_check.ppm", 1280, 720,
                                scene_pictures::BoxPicture(1280, 720, {{0, 0, 1280, 720, {0, 255, 0}}}));
  EXPECT_EQ(Occurrences(run.log, "still open at the swap: dropped"), 1u) << run.log;
  // The lone END and the END of the dropped bracket, once each.
  EXPECT_EQ(Occurrences(run.log, "without its BEGIN: zero samples"), 2u) << run.log;
  ExpectNoValidationMessages(run);
}

}  // namespace
