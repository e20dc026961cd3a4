// Capture requests served from presented frames in a window under a private X server on
// lavapipe with the validation layer on: before any picture, one frame's requests, a frame
// given up by an out-of-date acquire or a failed submission, and without a window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/window_session.h"
#include "tests/video/frame_road.h"
#include "video/post_processing.h"
#include "video/presenter.h"
#include "video/swapchain.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using namespace frame_road;

int g_out_of_date = 0;
VkResult AcquireOutOfDateOnce(VkDevice device, VkSwapchainKHR swapchain, VkSemaphore signal, std::uint32_t* index) {
  if (g_out_of_date > 0) {
    --g_out_of_date;
    return VK_ERROR_OUT_OF_DATE_KHR;
  }
  return vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, signal, VK_NULL_HANDLE, index);
}

int g_submit_failures = 0;
VkResult SubmitFailingOnce(VkQueue queue, const VkSubmitInfo* submit, VkFence fence) {
  if (g_submit_failures > 0) {
    --g_submit_failures;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  return vkQueueSubmit(queue, 1, submit, fence);
}

TEST(VideoCaptures, ServedFromPresentedFrames) {
  // Without a window there is no server: the future is ready at once, and empty.
  {
    std::future<video::CapturedFrame> headless = video::CaptureFrame();
    ASSERT_TRUE(Ready(headless));
    EXPECT_TRUE(headless.get().rgb.empty());
  }

  test_support::WindowSession session;
  ASSERT_TRUE(session.Started());
  CaptureStdout();  // where the validation layer reports
  // The blit fall-back: pictures reach the screen as they are, so they compare exactly.
  video::SetScalePipelinesUnavailableForTesting(true);
  ASSERT_TRUE(video::Init());

  // Before any picture: answered empty by the next pass.
  {
    std::future<video::CapturedFrame> early = video::CaptureFrame();
    EXPECT_FALSE(Ready(early));
    ASSERT_TRUE(video::PumpFrame());
    ASSERT_TRUE(Ready(early));
    EXPECT_TRUE(early.get().rgb.empty());
  }

  const std::array<std::uint32_t, 6> fetch = WriteBuffer({true, false, 1, 2, 1, 0});

  // One frame's requests: a whole rectangle and a clamped one equal the whole picture, two
  // whole requests get the same copy, and an empty rectangle is answered at once.
  {
    std::future<video::CapturedFrame> whole = video::CaptureFrame();
    std::future<video::CapturedFrame> again = video::CaptureFrame();
    std::future<video::CapturedFrame> region = video::CaptureRegion(0, 0, 1, 1);
    std::future<video::CapturedFrame> clamped = video::CaptureRegion(-0.5f, -1, 2, 1.5f);
    std::future<video::CapturedFrame> quarter = video::CaptureRegion(0.5f, 0.5f, 1, 1);
    std::future<video::CapturedFrame> empty = video::CaptureRegion(0.5f, 0, 0.5f, 1);
    ASSERT_TRUE(Ready(empty));
    EXPECT_TRUE(empty.get().rgb.empty());
    SwapFrom(fetch);
    PumpUntilAnswered({&whole, &again, &region, &clamped, &quarter});
    const video::CapturedFrame a = whole.get();
    EXPECT_EQ(Compare(a, Converted(fetch)).fromKnown, 0u);
    EXPECT_TRUE(again.get().rgb == a.rgb);
    EXPECT_TRUE(region.get().rgb == a.rgb);
    EXPECT_TRUE(clamped.get().rgb == a.rgb);
    const video::CapturedFrame q = quarter.get();
    ASSERT_EQ(q.width, kWidth / 2);
    ASSERT_EQ(q.height, kHeight / 2);
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < q.height; ++y) {
      for (std::uint32_t x = 0; x < q.width; ++x) {
        const std::array<std::uint8_t, 3> known = test_support::KnownPixel(x + kWidth / 2, y + kHeight / 2);
        const std::uint8_t* got = &q.rgb[(std::size_t(y) * q.width + x) * 3];
        wrong += got[0] != known[0] || got[1] != known[1] || got[2] != known[2];
      }
    }
    EXPECT_EQ(wrong, 0u);
  }

  // A frame given up presents nothing: its rectangle is answered empty at once, its whole
  // picture in a later frame. After a failed submission the slot's fence is signalled again,
  // so the next frames and their captures don't wait forever.
  struct GivenUp {
    const char* name;
    int* failures;
  };
  for (const GivenUp& c : {GivenUp{"out-of-date acquire", &g_out_of_date}, GivenUp{"failed submit", &g_submit_failures}}) {
    SCOPED_TRACE(c.name);
    video::SetAcquireForTesting(AcquireOutOfDateOnce);
    video::SetSubmitForTesting(SubmitFailingOnce);
    *c.failures = 1;
    std::future<video::CapturedFrame> whole = video::CaptureFrame();
    std::future<video::CapturedFrame> region = video::CaptureRegion(0, 0, 0.5f, 0.5f);
    const std::uint64_t presented = video::Presenter().presented;
    SwapFrom(fetch);
    CaptureStderr();
    ASSERT_TRUE(video::PumpFrame());
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(*c.failures, 0);
    EXPECT_EQ(video::Presenter().presented, presented);
    ASSERT_TRUE(Ready(region));
    EXPECT_TRUE(region.get().rgb.empty());
    EXPECT_FALSE(Ready(whole));
    if (c.failures == &g_submit_failures) {
      EXPECT_NE(log.find("[video] vkQueueSubmit failed: -2\n"), std::string::npos) << log;
    }
    // Two frames, so both slots are used again.
    for (std::uint64_t frame = 1; frame <= 2; ++frame) {
      SwapFrom(fetch);
      for (int pass = 0; pass < 500 && video::Presenter().presented < presented + frame; ++pass)
        ASSERT_TRUE(video::PumpFrame());
    }
    EXPECT_EQ(video::Presenter().presented, presented + 2);
    ASSERT_TRUE(Ready(whole));
    EXPECT_EQ(Compare(whole.get(), Converted(fetch)).fromKnown, 0u);
  }
  video::SetAcquireForTesting(nullptr);
  video::SetSubmitForTesting(nullptr);

  video::Shutdown();
  test_support::ExpectNoValidationErrors();
}

}  // namespace
