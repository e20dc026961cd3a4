// The upscaler A/B test in a 640x360 window: 320x180 renderer pictures handed over one a pass
// until 600 frames were measured by the chain's timestamps. With Upscaling FSR 1 the frames
// alternate FSR 1 and bicubic, 300 each; with bicubic nothing alternates. Run by ctest with
// DFMNW_UPSCALE_AB=1, DFMNW_GPU_TIMING=1 and DFMNW_SCALING set to each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/renderer_picture.h"
#include "tests/support/window_session.h"
#include "video/hand_over.h"
#include "video/swapchain.h"
#include "video/video_output.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;

TEST(VideoUpscaleAb, SixHundredMeasuredFramesGiveOneReport) {
  test_support::WindowSession session;
  ASSERT_TRUE(session.Started());
  CaptureStdout();  // where the validation layer reports
  ASSERT_TRUE(video::Init());
  ASSERT_EQ(video::SwapchainExtent().width, 640u);
  test_support::RendererPicture picture = test_support::MakeRendererPicture(320, 180, {{0.2f, 0.6f, 0.4f, 1}});
  ASSERT_NE(picture.image, VK_NULL_HANDLE);
  const bool fsr = std::string(std::getenv("DFMNW_SCALING")) == "fsr1";

  CaptureStderr();
  const std::string head = "[upscale-ab] post-processing GPU per frame";
  std::string log;
  bool capturing = true;
  for (int pass = 0; pass < 2000 && capturing; ++pass) {
    video::SubmitFrontImage(picture.image, 320, 180, 0, 0, 0, 0, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
    ASSERT_TRUE(video::PumpFrame());
    // Read the report only now and then: the capture's file is read whole each time.
    if (pass >= 600 && pass % 50 == 0) {
      log = GetCapturedStderr();
      capturing = log.find(head) == std::string::npos;
      if (!capturing) break;
      std::fputs(log.c_str(), stderr);
      CaptureStderr();
    }
  }
  if (capturing) log = GetCapturedStderr();
  std::fputs(log.c_str(), stderr);
  const std::size_t at = log.find(head);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_EQ(log.find(head, at + 1), std::string::npos) << "one report";
  if (fsr) {
    EXPECT_NE(line.find(" | bicubic: "), std::string::npos) << line;
    EXPECT_NE(line.find(" ms) over 300 frames | FSR 1: "), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 16), " over 300 frames") << line;
  } else {
    EXPECT_NE(line.find(" | bicubic: "), std::string::npos) << line;
    EXPECT_EQ(line.find("FSR 1"), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 16), " over 600 frames") << line;
  }
  video::ForgetImage(picture.image);
  test_support::DestroyRendererPicture(picture);
  video::Shutdown();
  test_support::ExpectNoValidationErrors();
}

}  // namespace
