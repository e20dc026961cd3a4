// The source picture's view in a 640x360 window under a private X server on lavapipe with the
// validation layer on: a renderer picture drawn frame after frame keeps each slot's view, and
// a picture the renderer forgot and destroyed is never drawn through it again, even when the
// next picture gets the same handle.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/renderer_picture.h"
#include "tests/support/window_session.h"
#include "tests/video/frame_road.h"
#include "video/hand_over.h"
#include "video/presenter.h"
#include "video/swapchain.h"
#include "video/video_output.h"
#include "video/video_state.h"

namespace {

using testing::internal::CaptureStdout;
using namespace frame_road;

// What each acquisition found in its slot: the view still there, and of which image.
struct SlotSeen {
  VkImageView view = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
};
std::vector<SlotSeen> g_seen;

VkResult AcquireNoting(VkDevice device, VkSwapchainKHR swapchain, VkSemaphore signal, std::uint32_t* index) {
  const video::FrameSlot& slot = video::detail::State().slots[video::Presenter().slot];
  g_seen.push_back({slot.sourceView, slot.sourceViewImage});
  return vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, signal, VK_NULL_HANDLE, index);
}

// The share of the frame's pixels that are exactly `rgb`.
double ShareOf(const video::CapturedFrame& frame, std::array<std::uint8_t, 3> rgb) {
  if (frame.rgb.empty()) return 0;
  std::size_t same = 0;
  for (std::size_t i = 0; i + 2 < frame.rgb.size(); i += 3)
    same += frame.rgb[i] == rgb[0] && frame.rgb[i + 1] == rgb[1] && frame.rgb[i + 2] == rgb[2];
  return static_cast<double>(same) / (frame.rgb.size() / 3);
}

TEST(VideoSourceView, KeptForTheSamePictureAndDroppedWithAForgottenOne) {
  test_support::WindowSession session;
  ASSERT_TRUE(session.Started());
  CaptureStdout();  // where the validation layer reports
  ASSERT_TRUE(video::Init());
  ASSERT_EQ(video::SwapchainExtent().width, 640u);
  video::SetAcquireForTesting(AcquireNoting);

  // The same picture for eight frames: from the third on (each slot's second use) the slot
  // still holds the view of that picture when it acquires.
  test_support::RendererPicture red = test_support::MakeRendererPicture(320, 180, {{1, 0, 0, 1}});
  ASSERT_NE(red.image, VK_NULL_HANDLE);
  for (int pass = 0; pass < 8; ++pass) {
    video::SubmitFrontImage(red.image, 320, 180, 0, 0, 0, 0, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
    ASSERT_TRUE(video::PumpFrame());
  }
  ASSERT_GE(g_seen.size(), 8u);
  for (std::size_t i = 2; i < g_seen.size(); ++i) {
    EXPECT_NE(g_seen[i].view, VK_NULL_HANDLE) << "frame " << i;
    EXPECT_EQ(g_seen[i].image, red.image) << "frame " << i;
  }
  EXPECT_EQ(g_seen[2].view, g_seen[4].view);
  EXPECT_EQ(g_seen[3].view, g_seen[5].view);

  // Forgotten and destroyed as the renderer does; a new picture of the same size (its handle
  // may well be the old one's) is what the next frames show.
  test_support::DestroyRendererPicture(red);
  for (const video::FrameSlot& slot : video::detail::State().slots) EXPECT_EQ(slot.sourceViewImage, VK_NULL_HANDLE);
  test_support::RendererPicture blue = test_support::MakeRendererPicture(320, 180, {{0, 0, 1, 1}});
  ASSERT_NE(blue.image, VK_NULL_HANDLE);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first frame of the new picture" : "both slots used again");
    std::future<video::CapturedFrame> shown = video::CaptureFrame();
    video::SubmitFrontImage(blue.image, 320, 180, 0, 0, 0, 0, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
    PumpUntilAnswered({&shown});
    const video::CapturedFrame frame = shown.get();
    EXPECT_GT(ShareOf(frame, {0, 0, 255}), 0.9);
    EXPECT_EQ(ShareOf(frame, {255, 0, 0}), 0.0);
    for (int pass = 0; pass < 2; ++pass) {
      video::SubmitFrontImage(blue.image, 320, 180, 0, 0, 0, 0, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
      ASSERT_TRUE(video::PumpFrame());
    }
  }

  video::SetAcquireForTesting(nullptr);
  test_support::DestroyRendererPicture(blue);
  video::Shutdown();
  test_support::ExpectNoValidationErrors();
}

}  // namespace
