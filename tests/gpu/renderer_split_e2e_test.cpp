// Scene "gpu_split" in the built program on lavapipe: the game's split-screen byte set at frame
// 41 and cleared at frame 81 gives one "on" line and one "off" line, at the frame of the store
// or the one after, and the second view restarts its pass; with DFMNW_SPLIT_SCREEN=0 neither.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/gpu/scene_runner.h"

namespace {

using SplitScene = scene_runner::SceneRunner;

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The frame number of the one line that begins with `prefix`, or -1.
long FrameOf(const std::string& log, const std::string& prefix) {
  const size_t at = log.find(prefix);
  return at == std::string::npos ? -1 : std::strtol(log.c_str() + at + prefix.size(), nullptr, 10);
}

TEST_F(SplitScene, EachChangeIsSaidOnceAtTheFrameOfTheStore) {
  const scene_runner::SceneRun run = RunScene("gpu_split");
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  const std::string on = "[renderer] split screen on at frame ";
  const std::string off = "[renderer] split screen off at frame ";
  ASSERT_EQ(Occurrences(run.log, on), 1u) << run.log;
  ASSERT_EQ(Occurrences(run.log, off), 1u) << run.log;
  const long onFrame = FrameOf(run.log, on), offFrame = FrameOf(run.log, off);
  EXPECT_TRUE(onFrame == 41 || onFrame == 42) << onFrame;
  EXPECT_TRUE(offFrame == 81 || offFrame == 82) << offFrame;
  EXPECT_NE(run.log.find(": untiled draws are cut to their own view, a second view restarts its pass\n"),
            std::string::npos);
  EXPECT_EQ(Occurrences(run.log, "[renderer] split screen: frame "), 1u) << "the restart over both views, once";
  ExpectNoValidationMessages(run);
}

TEST_F(SplitScene, SwitchedOffItSaysNothing) {
  const scene_runner::SceneRun run = RunScene("gpu_split", {{"DFMNW_SPLIT_SCREEN", "0"}});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_EQ(run.log.find("[renderer] split screen"), std::string::npos) << run.log;
  ExpectNoValidationMessages(run);
}

}  // namespace
