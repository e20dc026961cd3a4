// Scene gpu_frontend through the built program on lavapipe, in a 2560 x 1080 window on a
// screen of that size: the view scale x 0.75 that the window's fit gives once the scene has
// widened its 3D view, each of the front end's quads recognised once with its fills, the
// front-end log under its cap, and the covers' lines naming an unknown caller; in a 1280 x
// 1024 window (view scale y 0.75) and without bar fill.
#include <gtest/gtest.h>

#include <string>

#include "tests/gpu/scene_pictures.h"
#include "tests/gpu/scene_runner.h"

namespace {

using SceneFrontend = scene_runner::SceneRunner;
using scene_pictures::Occurrences;

constexpr const char* kScreen = "2560x1080x24";

scene_runner::Env Wide(scene_runner::Env extra = {}) {
  extra["DFMNW_WINDOW"] = "2560x1080";
  return extra;
}

TEST_F(SceneFrontend, EachFrontEndQuadIsRecognisedOnceWithItsFills) {
  const scene_runner::SceneRun run = RunScene("gpu_frontend", Wide(), kScreen);
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  struct Line {
    const char* text;
  } lines[] = {
      {": the right vid-cam bar (clip x 0.450..0.950 y -1.050..1.050, colour FF000000; view scale x 0.7500 y "
       "1.0000) fills 1 rectangle(s) past the 16:9 band, first [1120,1280)x[0,720) (host px)\n"},
      {": the left vid-cam bar (clip x -0.950..-0.450 y -1.050..1.050, colour FF000000; view scale x 0.7500 y "
       "1.0000) fills 1 rectangle(s) past the 16:9 band, first [0,160)x[0,720) (host px)\n"},
      {": a black frame (clip x -0.712..0.712 y -0.950..0.950, colour FF000000; view scale x 0.7500 y 1.0000) fills "
       "4 rectangle(s) outside it (past the 16:9 band, and the band's border round it), first "},
      {": a full-band backdrop (black outside it) (clip x -0.750..0.750 y -1.000..1.000, colour FF203040; view scale "
       "x 0.7500 y 1.0000) fills 2 rectangle(s) outside it (past the 16:9 band, and the band's overscan rows), "
       "first [1120,1280)x[0,720) (host px)\n"},
      {": the Showcase's vignette (clear in the middle) (clip x -0.712..0.712 y -0.950..0.950, colour 00000000; "
       "view scale x 0.7500 y 1.0000) stretched to the screen's edges\n"},
      {": a full-screen layer short of the screen's edges (a fade) (clip x -0.746..0.746 y -0.995..0.995, colour "
       "40FFFFFF; view scale x 0.7500 y 1.0000) stretched to the screen's edges\n"},
  };
  for (const Line& line : lines) EXPECT_EQ(Occurrences(run.log, line.text), 1u) << line.text << "\n" << run.log;
  EXPECT_EQ(Occurrences(run.log, "[renderer] edge bars: frame "), 6u) << run.log;
  EXPECT_EQ(Occurrences(run.log, "[frontend]"), 0u);
  ExpectNoValidationMessages(run);
}

// A window narrower than 4:3 is filled to 4:3: view scale y 0.75, the right bar fills the
// strips above and below the view on its half of the screen, and the 66 vertices reaching
// past the band are clipped to its rows (90..630 of 720).
TEST_F(SceneFrontend, AnOldShapedWindowNarrowsTheViewsRows) {
  const scene_runner::SceneRun run =
      RunScene("gpu_frontend", {{"DFMNW_WINDOW", "1280x1024"}, {"DFMNW_LOG_FRONTEND", "1"}}, "1280x1024x24");
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  EXPECT_EQ(Occurrences(run.log, "[uw] view scale x 1.0000 y 0.7500\n"), 1u) << run.log;
  EXPECT_EQ(Occurrences(run.log, ": the right vid-cam bar (clip x 0.600..1.267 y "), 1u) << run.log;
  EXPECT_EQ(Occurrences(run.log, "view scale x 1.0000 y 0.7500) fills 2 rectangle(s) past the 16:9 band, first "
                                 "[640,1280)x[0,90) (host px)\n"),
            1u)
      << run.log;
  EXPECT_EQ(Occurrences(run.log, " n66 (22 primitives) "), 1u) << run.log;
  EXPECT_EQ(Occurrences(run.log, ": clipped to rows 90..630 (n > 64: not acted on) ["), 1u) << run.log;
  ExpectNoValidationMessages(run);
}

// Without bar fill nothing is matched; the full-width quad is still widened.
TEST_F(SceneFrontend, WithoutBarFillNothingIsMatched) {
  const scene_runner::SceneRun run =
      RunScene("gpu_frontend", Wide({{"DFMNW_BAR_FILL", "0"}, {"DFMNW_LOG_FRONTEND", "1"}}), kScreen);
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  EXPECT_EQ(Occurrences(run.log, "edge bars"), 0u) << run.log;
  EXPECT_EQ(Occurrences(run.log, "view scale x 0.7500 y 1.0000: widened x1.063 y1.000\n"), 1u) << run.log;
  ExpectNoValidationMessages(run);
}

TEST_F(SceneFrontend, TheFrontEndLogStaysUnderItsCap) {
  const scene_runner::SceneRun run = RunScene("gpu_frontend", Wide({{"DFMNW_LOG_FRONTEND", "1"}}), kScreen);
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  EXPECT_GT(Occurrences(run.log, "[frontend] "), 0u) << run.log;
  EXPECT_LE(Occurrences(run.log, "[frontend] "), 257u + 32u * 2 + 5u) << run.log;
  // The two bars are one group: the left one matches in the right one's frame.
  EXPECT_EQ(Occurrences(run.log, "[frontend] edge bars: matching from frame "), 5u) << run.log;
  ExpectNoValidationMessages(run);
}

TEST_F(SceneFrontend, CoversNameAnUnknownCaller) {
  const scene_runner::SceneRun run = RunScene("gpu_frontend", Wide({{"DFMNW_LOG_COVERS", "1"}}), kScreen);
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  EXPECT_GT(Occurrences(run.log, "[covers] "), 0u) << run.log;
  EXPECT_EQ(Occurrences(run.log, "[covers] "), Occurrences(run.log, " quads noted); host ")) << run.log;
  EXPECT_NE(run.log.find(" caller unknown (key "), std::string::npos) << run.log;
  ExpectNoValidationMessages(run);
}

}  // namespace
