// Video and renderer code run on the test harness's device through the context seam: the
// context is the harness's, its queue mutex is video output's, and a suspension waits that
// queue idle and holds its submissions.
#include <gtest/gtest.h>

#include <thread>

#include "tests/gpu/harness_video_context.h"
#include "video/suspend.h"
#include "video/testing.h"
#include "video/video_output.h"

namespace {

TEST(VulkanContextSeam, TheHarnessDeviceBecomesVideoOutputsContext) {
  vk_harness::RequireDevice();
  if (IsSkipped() || HasFatalFailure()) return;
  const vk_harness::Context& harness = vk_harness::SharedContext();
  EXPECT_EQ(video::GetVulkanContext(), nullptr);

  video::UseVulkanContextForTesting(vk_harness::VideoContext());
  const video::VulkanContext* context = video::GetVulkanContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->device, harness.device);
  EXPECT_EQ(context->queue, harness.queue);
  EXPECT_EQ(context->queueFamily, harness.family);
  EXPECT_EQ(context->queueMutex, &video::QueueMutex());
  EXPECT_FALSE(video::HasWindow());

  testing::internal::CaptureStderr();
  video::SuspendGame();
  EXPECT_TRUE(video::IsGpuHeld());
  std::thread submission([] {
    std::unique_lock lock(video::QueueMutex());
    video::WaitWhileSuspended(lock);
  });
  video::ResumeGame();
  submission.join();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(video::IsGpuHeld());

  // Work still runs on the queue afterwards.
  EXPECT_TRUE(vk_harness::SubmitOnce([](VkCommandBuffer) {}));
  for (const std::string& error : vk_harness::TakeValidationErrors()) ADD_FAILURE() << error;
}

}  // namespace
