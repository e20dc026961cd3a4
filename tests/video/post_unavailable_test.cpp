// On a device without push descriptors the chain can't run: BuildScalePipelines says so for the
// whole run, without the post-processing line, and every picture takes the blit fall-back.
#include <gtest/gtest.h>

#include <string>

#include "tests/gpu/harness_video_context.h"
#include "video/post_processing.h"
#include "video/testing.h"

namespace {

TEST(PostUnavailable, WithoutPushDescriptorsTheChainIsOffForTheRun) {
  vk_harness::RequireDevice();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_FALSE(vk_harness::SharedContext().pushDescriptors) << "VANTREL_HARNESS_NO_PUSH_DESCRIPTOR=1 is set";
  video::UseVulkanContextForTesting(vk_harness::VideoContext());
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(video::BuildScalePipelines()) << frame;
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("[video] post-processing:"), std::string::npos) << log;
  video::DestroyPostProcessing();
  for (const std::string& error : vk_harness::TakeValidationErrors()) ADD_FAILURE() << error;
}

}  // namespace
