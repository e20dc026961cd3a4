// A frame's capture requests without a device: which requests a frame keeps, what an
// out-of-date acquire does with them, and the rectangles the readbacks would cover.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "video/capture_serving.h"

namespace {

// Requests are queued through the public calls, taken as a frame would take them, and then
// answered, given back or measured, with the futures showing what became of each. Ready polls with
// a zero wait, so a pending request can be told from an answered one without blocking. The queue
// and the server's attachment outlive a test, so the fixture attaches first, then detaches and
// drains; the request rectangle test does its own attaching.
bool Ready(const std::future<video::CapturedFrame>& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

class CaptureServing : public testing::Test {
 protected:
  void SetUp() override { video::AttachCaptureServer(true); }
  void TearDown() override {
    video::AttachCaptureServer(false);
    video::TakeCaptureRequests();
  }
};

TEST_F(CaptureServing, AFrameKeepsWhatItCanReadAndAnswersTheRestEmptyAtOnce) {
  struct Case {
    const char* name;
    bool hasPicture, readable, hdr;
    bool keepsWhole, keepsRegions;
  };
  // Without a picture nothing is kept, whatever the other flags. With one, a rectangle needs a
  // readable swapchain, while a whole picture can also come by the HDR path, so the two part only
  // for HDR with an unreadable swapchain.
  const Case cases[] = {
      {"no picture yet", false, true, false, false, false},
      {"no picture, HDR", false, true, true, false, false},
      {"readable swapchain", true, true, false, true, true},
      {"unreadable swapchain", true, false, false, false, false},
      {"HDR, unreadable swapchain: whole from the 8-bit target", true, false, true, true, false},
      {"HDR, readable swapchain", true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::future<video::CapturedFrame> whole = video::CaptureFrame();
    std::future<video::CapturedFrame> region = video::CaptureRegion(0.25f, 0.25f, 0.75f, 0.75f);
    ASSERT_FALSE(Ready(whole));
    video::FrameCaptures captures = video::TakeFrameCaptures(c.hasPicture, c.readable, c.hdr);
    EXPECT_EQ(captures.whole.size(), c.keepsWhole ? 1u : 0u);
    EXPECT_EQ(captures.regions.size(), c.keepsRegions ? 1u : 0u);
    // A request the frame doesn't keep is answered within TakeFrameCaptures, so its future is
    // ready before AnswerFrameCaptures runs.
    EXPECT_EQ(Ready(whole), !c.keepsWhole);
    EXPECT_EQ(Ready(region), !c.keepsRegions);
    // Kept requests without readbacks are answered empty after the present.
    video::AnswerFrameCaptures(captures, VK_NULL_HANDLE);
    ASSERT_TRUE(Ready(whole));
    ASSERT_TRUE(Ready(region));
    EXPECT_EQ(whole.get().width, 0u);
    EXPECT_EQ(region.get().width, 0u);
    EXPECT_TRUE(video::TakeCaptureRequests().empty());
  }
}

TEST_F(CaptureServing, AGivenUpFrameCarriesWholePicturesOverAheadOfNewOnesAndAnswersRectangles) {
  std::future<video::CapturedFrame> early = video::CaptureFrame();
  std::future<video::CapturedFrame> region = video::CaptureRegion(0, 0, 1, 1);
  video::FrameCaptures captures = video::TakeFrameCaptures(true, true, false);
  // This one is queued after the frame took the others, so it is already waiting when the early
  // request is given back and must be put behind it.
  std::future<video::CapturedFrame> late = video::CaptureFrame();
  video::GiveBackFrameCaptures(captures);

  // The rectangle gets a value, never a broken promise.
  ASSERT_TRUE(Ready(region));
  EXPECT_EQ(region.get().width, 0u);
  EXPECT_FALSE(Ready(early));
  video::FrameCaptures next = video::TakeFrameCaptures(true, true, false);
  ASSERT_EQ(next.whole.size(), 2u);
  EXPECT_TRUE(next.regions.empty());
  video::CapturedFrame marked;
  marked.width = 1;
  marked.height = 1;
  marked.rgb = {1, 2, 3};
  // The promises are set by hand, a 1x1 picture for the first and an empty one for the second, so
  // the widths below show which future held which place.
  next.whole[0].promise.set_value(marked);
  next.whole[1].promise.set_value(video::CapturedFrame{});
  EXPECT_EQ(early.get().width, 1u);  // the carried request still comes first
  EXPECT_EQ(late.get().width, 0u);
}

TEST(CapturePictureRect, CentredInTheSwapchainImageAndClippedToIt) {
  struct Case {
    const char* name;
    VkExtent2D swapchain, picture;
    VkRect2D expected;
  };
  // A margin is half the difference in size: (1920 - 1440) / 2 = 240, and (721 - 718) / 2 = 1.
  // Centring 1000x700 in 800x600 would start at (-100, -50), so it is cut to the whole image.
  const Case cases[] = {
      {"same size", {1280, 720}, {1280, 720}, {{0, 0}, {1280, 720}}},
      {"pillar-boxed", {1920, 1080}, {1440, 1080}, {{240, 0}, {1440, 1080}}},
      {"odd margin rounds toward zero", {1281, 721}, {1280, 718}, {{0, 1}, {1280, 718}}},
      {"larger than the image is clipped", {800, 600}, {1000, 700}, {{0, 0}, {800, 600}}},
      {"no picture", {1280, 720}, {0, 0}, {{640, 360}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VkRect2D rect = video::CapturePictureRect(c.swapchain, c.picture);
    EXPECT_EQ(rect.offset.x, c.expected.offset.x);
    EXPECT_EQ(rect.offset.y, c.expected.offset.y);
    EXPECT_EQ(rect.extent.width, c.expected.extent.width);
    EXPECT_EQ(rect.extent.height, c.expected.extent.height);
  }
}

TEST(CaptureRequestRect, FractionsOfThePictureRoundedHalvesUpAndClamped) {
  // The odd width puts a half at 50.5, and the offset shows that results are in image coordinates.
  const VkRect2D picture{{240, 10}, {101, 50}};
  struct Case {
    const char* name;
    float left, top, right, bottom;
    bool hasRect;
    VkRect2D expected;
  };
  // Edges are rounded first and subtracted after: 0.5 * 101 = 50.5 becomes 51, so x is 240 + 51 =
  // 291 and the width 101 - 51 = 50. Fractions 0.001 and 0.002 give 0.101 and 0.202, which both
  // round to 0 and leave no width.
  const Case cases[] = {
      {"whole", 0, 0, 1, 1, true, {{240, 10}, {101, 50}}},
      {"halves round up: 50.5 to 51", 0.5f, 0, 1, 0.5f, true, {{291, 10}, {50, 25}}},
      {"out of range fractions are clamped", -3, -1, 7, 2, true, {{240, 10}, {101, 50}}},
      {"left at right is empty", 0.5f, 0, 0.5f, 1, false, {}},
      {"rounds to nothing", 0.001f, 0, 0.002f, 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    video::AttachCaptureServer(true);
    std::future<video::CapturedFrame> future = video::CaptureFrameTimed(c.left, c.top, c.right, c.bottom);
    std::vector<video::CaptureRequest> taken = video::TakeCaptureRequests();
    video::AttachCaptureServer(false);
    if (taken.empty()) {
      // Empty after clamping: answered when asked, before any frame.
      EXPECT_FALSE(c.hasRect);
      EXPECT_EQ(future.get().width, 0u);
      continue;
    }
    VkRect2D rect{};
    ASSERT_EQ(video::CaptureRequestRect(picture, taken[0], rect), c.hasRect);
    // The future stays unread from here on, since nothing answers the request taken above.
    if (!c.hasRect) continue;
    EXPECT_EQ(rect.offset.x, c.expected.offset.x);
    EXPECT_EQ(rect.offset.y, c.expected.offset.y);
    EXPECT_EQ(rect.extent.width, c.expected.extent.width);
    EXPECT_EQ(rect.extent.height, c.expected.extent.height);
  }
}

}  // namespace
