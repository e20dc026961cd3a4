// Scene "gpu_occlusion" in the built program on lavapipe: the guest checks every bracket's
// block itself and returns the number of the first failed check; the log has the latest END
// counts after the front check, the per-frame summary at frame 120 and each warning once.
#include <gtest/gtest.h>

#include <string>

#include "tests/gpu/scene_runner.h"

namespace {

using OcclusionScene = scene_runner::SceneRunner;

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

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
  EXPECT_EQ(Occurrences(run.log, "still open at the swap: dropped"), 1u) << run.log;
  // The lone END and the END of the dropped bracket, once each.
  EXPECT_EQ(Occurrences(run.log, "without its BEGIN: zero samples"), 2u) << run.log;
  ExpectNoValidationMessages(run);
}

}  // namespace
