// Scene gpu_hdr through the built program on lavapipe: with DFMNW_HDR_SCENE=1 the scene's float
// copies come on once and the float target's resolves into the front buffer keep one float copy
// of it, made once; the 8-bit pictures the player sees are those of a run without the switch.
#include <gtest/gtest.h>

#include <string>

#include "tests/gpu/scene_pictures.h"
#include "tests/gpu/scene_runner.h"
#include "tests/support/program_child.h"

namespace {

using SceneHdr = scene_runner::SceneRunner;
using scene_pictures::Occurrences;

TEST_F(SceneHdr, TheFloatCopiesLeaveThePicturesAsTheyWere) {
  const scene_runner::SceneRun plain = RunScene("gpu_hdr", {{"DFMNW_CHECK_FRONT_SEC", "0"}});
  const scene_runner::SceneRun hdr =
      RunScene("gpu_hdr", {{"DFMNW_CHECK_FRONT_SEC", "0"}, {"DFMNW_HDR_SCENE", "1"}});
  for (const scene_runner::SceneRun* run : {&plain, &hdr}) {
    EXPECT_NE(run->log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run->log;
    EXPECT_EQ(Occurrences(run->log, "[renderer] front buffer check written\n"), 4u) << run->log;
    ExpectNoValidationMessages(*run);
  }
  EXPECT_EQ(Occurrences(plain.log, "[renderer] HDR: "), 0u) << plain.log;
  EXPECT_EQ(Occurrences(hdr.log, "[renderer] HDR: the scene's float copies on (an HDR swapchain)\n"), 1u) << hdr.log;
  EXPECT_EQ(Occurrences(hdr.log, "[renderer] HDR: float copy of the resolves to "), 1u) << hdr.log;
  EXPECT_EQ(Occurrences(hdr.log, " (1280x720, 1280x720 host)\n"), 1u) << hdr.log;
  // Pictures 0 and 1 of the float target, 2 and 3 of the 8-bit one.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "front_check_" + std::to_string(i) + ".ppm";
    const std::string expected = test_support::ReadWholeFile(plain.workingFolder / "build" / name);
    ASSERT_EQ(expected.size(), 16 + 1280u * 720 * 3);
    EXPECT_TRUE(test_support::ReadWholeFile(hdr.workingFolder / "build" / name) == expected);
    // Each layout's own draw shows: (51, 102, 204) at (150, 150) of the float target's, give or
    // take its half floats' rounding; (170, 34, 221) at (250, 200) of the 8-bit one's.
    const size_t at = 16 + (i < 2 ? 150 * 1280 + 150 : 200 * 1280 + 250) * 3;
    const int want[2][3] = {{51, 102, 204}, {170, 34, 221}};
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(static_cast<uint8_t>(expected[at + c]), want[i < 2 ? 0 : 1][c], 1) << "channel " << c;
  }
}

}  // namespace
