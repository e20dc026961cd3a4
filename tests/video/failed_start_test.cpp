// A start that fails once the window exists (here: the only Vulkan driver is one for hardware
// this machine lacks, so no device can present), and the shutdown after it, which has only the
// UI, input and the window to close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/xvfb_server.h"
#include "video/video_output.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(VideoFailedStart, ShutdownClosesOnlyWhatWasOpened) {
  test_support::XvfbServer server;
  ASSERT_TRUE(server.Started());
  server.Export();
  const char* absent = std::getenv("VANTREL_ABSENT_HARDWARE_ICD");
  ASSERT_NE(absent, nullptr) << "no ICD file of a driver without its hardware was found";
  setenv("VK_DRIVER_FILES", absent, 1);

  CaptureStderr();
  EXPECT_FALSE(video::Init());
  const std::string log = GetCapturedStderr();
  EXPECT_NE(log.find("[video] Vulkan devices: none; none can present to the window\n"
                     "[video] no Vulkan device can present to the window\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(video::HasWindow());
  EXPECT_EQ(video::GetVulkanContext(), nullptr);

  CaptureStderr();
  video::Shutdown();
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_FALSE(video::HasWindow());
  EXPECT_EQ(video::GetVulkanContext(), nullptr);
}

}  // namespace
