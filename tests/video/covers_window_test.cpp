// The covers picture check in a 640x360 window (run with DFMNW_LOG_COVERS=1): a lit renderer
// picture with a centred dark box, shown frame after frame, is logged once.
#include <gtest/gtest.h>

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

// `dark` copied into `lit` at (x, y), both in the general layout.
void CopyInto(const test_support::RendererPicture& dark, VkExtent2D size, const test_support::RendererPicture& lit,
              int x, int y) {
  test_support::RecordOnce([&](VkCommandBuffer commands) {
    VkImageCopy copy{};
    copy.srcSubresource = copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.dstOffset = {x, y, 0};
    copy.extent = {size.width, size.height, 1};
    vkCmdCopyImage(commands, dark.image, VK_IMAGE_LAYOUT_GENERAL, lit.image, VK_IMAGE_LAYOUT_GENERAL, 1, &copy);
  });
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(VideoCoversWindow, ACentredDarkBoxIsLoggedOnce) {
  test_support::WindowSession session;
  ASSERT_TRUE(session.Started());
  CaptureStdout();  // where the validation layer reports
  ASSERT_TRUE(video::Init());
  ASSERT_EQ(video::SwapchainExtent().width, 640u);
  test_support::RendererPicture picture = test_support::MakeRendererPicture(640, 360, {{0.8f, 0.8f, 0.8f, 1}});
  test_support::RendererPicture box = test_support::MakeRendererPicture(384, 216, {{0.01f, 0.01f, 0.01f, 1}});
  ASSERT_NE(picture.image, VK_NULL_HANDLE);
  ASSERT_NE(box.image, VK_NULL_HANDLE);
  CopyInto(box, {384, 216}, picture, 128, 72);

  CaptureStderr();
  for (int pass = 0; pass < 20; ++pass) {
    video::SubmitFrontImage(picture.image, 640, 360, 0, 0, 0, 0, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
    ASSERT_TRUE(video::PumpFrame());
  }
  const std::string log = GetCapturedStderr();
  std::fputs(log.c_str(), stderr);
  EXPECT_EQ(Count(log, "[covers] picture: a dark box inside the picture at present "), 1u) << log;
  EXPECT_EQ(Count(log, "[covers] "), 1u) << log;
  test_support::DestroyRendererPicture(box);
  test_support::DestroyRendererPicture(picture);
  video::Shutdown();
  test_support::ExpectNoValidationErrors();
}

}  // namespace
