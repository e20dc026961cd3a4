// Readbacks on the harness's device: a known picture uploaded into an image, copied out by a
// frame's capture requests and converted, against the same picture cut on the CPU.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "tests/gpu/harness_video_context.h"
#include "tests/support/capture_responder.h"
#include "tests/video/hdr_offscreen.h"
#include "video/capture_serving.h"
#include "video/testing.h"

namespace {

// Each test draws the picture into one image with MakeImage, queues capture requests as futures,
// lets ServeFrame act as the frame that answers them, and then reads the futures. Requests must be
// queued before ServeFrame, which takes what is pending, and a future read before it would block.
// Both helpers share image_, so they must be given the same format and agree on the layout it is
// left in.
constexpr VkExtent2D kImage{48, 30};
constexpr VkExtent2D kPicture{40, 30};  // pillar-boxed: 4 columns each side

class CaptureReadback : public testing::Test {
 protected:
  void SetUp() override {
    vk_harness::RequireDevice();
    // RequireDevice may skip or fail the test, and SetUp has to stop by hand in either case.
    // device_ is then still null, which tells TearDown that there is nothing to undo.
    if (IsSkipped() || HasFatalFailure()) return;
    video::UseVulkanContextForTesting(vk_harness::VideoContext());
    device_ = vk_harness::SharedContext().device;
    video::AttachCaptureServer(true);
  }
  void TearDown() override {
    if (device_ == VK_NULL_HANDLE) return;
    // Detaching comes before the drain, so that no request joins the queue after it is emptied and
    // none is left for the next test.
    video::AttachCaptureServer(false);
    video::TakeCaptureRequests();
    vkDeviceWaitIdle(device_);
    hdr_offscreen::Destroy(device_, image_);
    for (const std::string& error : vk_harness::TakeValidationErrors()) ADD_FAILURE() << error;
  }

  // The image holds the gradient picture (x, y, x + y) in the picture rectangle's place, in
  // `format`'s byte order, and is left in colour-attachment layout as a drawn picture is.
  void MakeImage(VkFormat format, bool bgra) {
    // A failed ASSERT returns from this helper only, so callers check HasFatalFailure before going
    // on. The upload needs the transfer destination usage, the readback the transfer source usage.
    ASSERT_TRUE(hdr_offscreen::Make(device_, image_, format, kImage,
                                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                        VK_IMAGE_USAGE_TRANSFER_DST_BIT));
    const video::CapturedFrame picture = test_support::GradientPicture(kPicture.width, kPicture.height);
    vk_harness::Buffer staging =
        vk_harness::CreateBuffer(kImage.width * kImage.height * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    auto* bytes = static_cast<uint8_t*>(staging.mapped);
    const uint32_t margin = (kImage.width - kPicture.width) / 2;
    for (uint32_t y = 0; y < kPicture.height; ++y) {
      for (uint32_t x = 0; x < kPicture.width; ++x) {
        const uint8_t* rgb = &picture.rgb[(y * kPicture.width + x) * 3];
        // Rows are as long as the image's, not the picture's. Pixel (0, 0) lands on texel 4, at
        // byte 16; pixel (39, 29) on texel 29 * 48 + 39 + 4 = 1435, at byte 5740.
        uint8_t* texel = &bytes[(y * kImage.width + x + margin) * 4];
        texel[0] = bgra ? rgb[2] : rgb[0];
        texel[1] = rgb[1];
        texel[2] = bgra ? rgb[0] : rgb[2];
        texel[3] = 255;
      }
    }
    ASSERT_TRUE(vk_harness::SubmitOnce([&](VkCommandBuffer c) {
      hdr_offscreen::Barrier(c, image_.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      VkBufferImageCopy copy{};
      // The copy's row length stays 0, which Vulkan takes as rows packed to the image's width, as
      // the loop above wrote them.
      copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.imageExtent = {kImage.width, kImage.height, 1};
      vkCmdCopyBufferToImage(c, staging.buffer, image_.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
      hdr_offscreen::Barrier(c, image_.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                             VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    }));
    vk_harness::DestroyBuffer(staging);
  }

  // One frame serving every pending request from the image.
  void ServeFrame(VkFormat format) {
    video::FrameCaptures captures = video::TakeFrameCaptures(true, true, false);
    const VkRect2D rect = video::CapturePictureRect(kImage, kPicture);
    const video::CaptureSource source{image_.image, format};
    ASSERT_TRUE(vk_harness::SubmitOnce([&](VkCommandBuffer c) {
      video::RecordFrameCaptures(c, captures, rect, source, source, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    }));
    video::AnswerFrameCaptures(captures, VK_NULL_HANDLE);  // SubmitOnce has waited
  }

  VkDevice device_ = VK_NULL_HANDLE;
  hdr_offscreen::Image image_;
};

void ExpectSame(const video::CapturedFrame& got, const video::CapturedFrame& want) {
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_TRUE(got.rgb == want.rgb);
}

TEST_F(CaptureReadback, WholeAndRectanglesOfThePictureInEitherByteOrder) {
  struct Case {
    const char* name;
    VkFormat format;
    bool bgra;
  };
  // A buffer-to-image copy moves bytes without sRGB conversion, so the sRGB case expects the same
  // values back as plain BGRA.
  const Case cases[] = {
      {"RGBA", VK_FORMAT_R8G8B8A8_UNORM, false},
      {"BGRA", VK_FORMAT_B8G8R8A8_UNORM, true},
      {"BGRA sRGB", VK_FORMAT_B8G8R8A8_SRGB, true},
  };
  const video::CapturedFrame picture = test_support::GradientPicture(kPicture.width, kPicture.height);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hdr_offscreen::Destroy(device_, image_);
    MakeImage(c.format, c.bgra);
    if (HasFatalFailure()) return;
    std::future<video::CapturedFrame> first = video::CaptureFrame();
    std::future<video::CapturedFrame> second = video::CaptureFrame();
    std::future<video::CapturedFrame> all = video::CaptureRegion(0, 0, 1, 1);
    // On the 40x30 picture this covers columns 10 to 32 and rows 3 to 15, ends excluded: 22x12
    // pixels.
    std::future<video::CapturedFrame> part = video::CaptureRegion(0.25f, 0.1f, 0.8f, 0.5f);
    ServeFrame(c.format);
    const video::CapturedFrame whole = first.get();
    ExpectSame(whole, picture);  // the margins aren't part of it
    ExpectSame(second.get(), whole);
    ExpectSame(all.get(), whole);
    ExpectSame(part.get(), test_support::CropPicture(picture, 0.25f, 0.1f, 0.8f, 0.5f));
  }
}

TEST_F(CaptureReadback, OtherFormatsGiveEmptyCaptures) {
  // This format also takes 4 bytes a texel, so the same upload fits. Its bytes don't mean the
  // gradient here, which doesn't matter, as only emptiness is checked.
  MakeImage(VK_FORMAT_A2B10G10R10_UNORM_PACK32, false);
  if (HasFatalFailure()) return;
  std::future<video::CapturedFrame> whole = video::CaptureFrame();
  std::future<video::CapturedFrame> part = video::CaptureRegion(0, 0, 0.5f, 0.5f);
  ServeFrame(VK_FORMAT_A2B10G10R10_UNORM_PACK32);
  const video::CapturedFrame a = whole.get(), b = part.get();
  EXPECT_EQ(a.width + a.height + b.width + b.height, 0u);
  EXPECT_TRUE(a.rgb.empty() && b.rgb.empty());
}

}  // namespace
