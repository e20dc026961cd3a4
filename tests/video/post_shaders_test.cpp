// The post-processing shaders on the device, offscreen with the validation layer, against the
// same maths on the CPU (tests/video/post_reference.h) on small pictures, enlarged and at 1:1:
// the anti-aliasing pass, bilinear, both bicubics, the tone-wrapped scale shader, EASU and
// RCAS; the invariants any version of them keeps; and the band filter, which keeps the strips
// beside the 16:9 band and the band itself from reading each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "settings/descriptor.h"
#include "settings/store.h"
#include "tests/gpu/harness_video_context.h"
#include "tests/video/hdr_offscreen.h"
#include "tests/video/post_reference.h"
#include "video/display_gamma.h"
#include "video/fsr1.h"
#include "video/picture_copy.h"
#include "video/post_chain.h"
#include "video/post_processing.h"
#include "video/post_shaders.h"
#include "video/testing.h"
#include "video/tone.h"
#include "video/tone_pipeline.h"

namespace {

using post_reference::Band;
using post_reference::Picture;
using post_reference::Rgb;
using post_reference::Scale;
using video::UpscalerKind;

constexpr int kW = 24, kH = 16;
// Strips of 4 columns either side of the band.
constexpr Band kBand{4, 20, 0, kH, true};

// Ramps, a slanted edge and a bright square, in whole 8-bit levels. The slant isn't 45 degrees
// and the enlarged size puts no pixel on a texel centre: there the GPU's and the CPU's rounding
// would pick different (equally right) neighbourhoods.
Picture Fixture(int variant = 0) {
  Picture p;
  p.width = kW;
  p.height = kH;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      int r = (x * 9 + y * 3 + variant * 37) % 256, g = (2 * x > 3 * y + 6 ? 190 : 60), b = (x * 5 + y * 7 + variant * 91) % 256;
      if (x >= 14 && x < 18 && y >= 4 && y < 9) r = g = b = 250;
      p.texels.push_back({r / 255.0f, g / 255.0f, b / 255.0f});
    }
  }
  return p;
}

// The top-left width x height texels of `p`.
Picture Cropped(const Picture& p, int width, int height) {
  Picture out;
  out.width = width;
  out.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out.texels.push_back(p.At(x, y));
  return out;
}

Picture Constant(float level) {
  Picture p = Fixture();
  for (Rgb& t : p.texels) t = {level, level, level};
  return p;
}

// The fixture with only the texels on one side of the band's edges changed.
Picture Changed(bool insideBand) {
  Picture p = Fixture();
  Picture other = Fixture(1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool inside = x >= kBand.x0 && x < kBand.x1;
      if (inside == insideBand) p.texels[y * kW + x] = other.texels[y * kW + x];
    }
  return p;
}

int Worst(const Picture& got, const std::function<Rgb(int, int)>& want, std::string& where) {
  int worst = 0;
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x) {
      const Rgb w = want(x, y);
      for (int ch = 0; ch < 3; ++ch) {
        const int diff = std::abs(static_cast<int>(std::lround(got.At(x, y)[ch] * 255)) -
                                  static_cast<int>(std::lround(std::clamp(w[ch], 0.0f, 1.0f) * 255)));
        if (diff > worst) {
          worst = diff;
          where = std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(ch);
        }
      }
    }
  return worst;
}

// Which output columns read the strips: by the column's place in the picture.
bool StripColumn(int x, int outWidth) {
  const float pos = (x + 0.5f) * kW / outWidth;
  return pos < kBand.x0 || pos >= kBand.x1;
}

class PostShaders : public testing::Test {
 protected:
  void SetUp() override {
    vk_harness::RequireDevice();
    if (IsSkipped() || HasFatalFailure()) return;
    video::UseVulkanContextForTesting(vk_harness::VideoContext());
    device_ = vk_harness::SharedContext().device;
    testing::internal::CaptureStderr();
    const bool built = video::BuildScalePipelines();
    log_ = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(built) << log_;
  }
  void TearDown() override {
    if (device_ == VK_NULL_HANDLE) return;
    vkDeviceWaitIdle(device_);
    for (hdr_offscreen::Image& image : images_) hdr_offscreen::Destroy(device_, image);
    video::DestroyPostProcessing();
    for (const std::string& error : vk_harness::TakeValidationErrors()) ADD_FAILURE() << error;
  }

  // The picture as an R8G8B8A8 renderer picture in the general layout.
  VkImageView Upload(const Picture& p) {
    images_.emplace_back();
    hdr_offscreen::Image& image = images_.back();
    const std::uint32_t w = p.width, h = p.height;
    EXPECT_TRUE(hdr_offscreen::Make(device_, image, VK_FORMAT_R8G8B8A8_UNORM, {w, h},
                                    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
    vk_harness::Buffer staging = vk_harness::CreateBuffer(VkDeviceSize(w) * h * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    auto* bytes = static_cast<std::uint8_t*>(staging.mapped);
    for (std::size_t i = 0; i < p.texels.size(); ++i) {
      for (int ch = 0; ch < 3; ++ch) bytes[i * 4 + ch] = static_cast<std::uint8_t>(std::lround(p.texels[i][ch] * 255));
      bytes[i * 4 + 3] = 255;
    }
    EXPECT_TRUE(vk_harness::SubmitOnce([&](VkCommandBuffer c) {
      hdr_offscreen::Barrier(c, image.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {w, h, 1}};
      vkCmdCopyBufferToImage(c, staging.buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
      hdr_offscreen::Barrier(c, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
    }));
    vk_harness::DestroyBuffer(staging);
    return image.view;
  }

  // Records `work`, then copies `image` (in `layout`, of `format`) back.
  Picture Run(const std::function<void(VkCommandBuffer)>& work, const std::function<VkImage()>& image, VkFormat format,
              VkImageLayout layout, int width, int height) {
    vk_harness::Buffer readback =
        vk_harness::CreateBuffer(static_cast<VkDeviceSize>(width) * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    EXPECT_TRUE(vk_harness::SubmitOnce([&](VkCommandBuffer c) {
      work(c);
      const VkImage source = image();
      hdr_offscreen::Barrier(c, source, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0},
                                     {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1}};
      vkCmdCopyImageToBuffer(c, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
    }));
    Picture out;
    out.width = width;
    out.height = height;
    const auto* bytes = static_cast<const std::uint8_t*>(readback.mapped);
    const bool bgra = format == VK_FORMAT_B8G8R8A8_UNORM;
    for (int i = 0; i < width * height; ++i) {
      const std::uint8_t* t = bytes + i * 4;
      out.texels.push_back({(bgra ? t[2] : t[0]) / 255.0f, t[1] / 255.0f, (bgra ? t[0] : t[2]) / 255.0f});
    }
    vk_harness::DestroyBuffer(readback);
    return out;
  }

  Picture AntiAliased(const Picture& p, const Band& band) {
    const VkImageView view = Upload(p);
    const auto w = static_cast<std::uint32_t>(p.width), h = static_cast<std::uint32_t>(p.height);
    return Run([&](VkCommandBuffer c) { EXPECT_TRUE(video::RecordAntiAliasing(c, view, w, h, Rect(band), band.on)); },
               [] { return video::Post().aa.image; }, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_LAYOUT_GENERAL, p.width,
               p.height);
  }

  // The one picture draw into a B8G8R8A8 target of the output size. `before` records into the
  // same command buffer first (the tone table's upload, the EASU pass).
  Picture Drawn(const Picture& p, const Band& band, UpscalerKind kind, float sharpen, int outW, int outH,
                bool tone = false, const std::function<void(VkCommandBuffer, VkImageView)>& before = {},
                VkPipeline rcas = VK_NULL_HANDLE) {
    const VkImageView view = Upload(p);
    images_.emplace_back();
    hdr_offscreen::Image& target = images_.back();
    EXPECT_TRUE(hdr_offscreen::Make(device_, target, VK_FORMAT_B8G8R8A8_UNORM,
                                    {static_cast<std::uint32_t>(outW), static_cast<std::uint32_t>(outH)},
                                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT));
    const VkImage image = target.image;
    const VkImageView targetView = target.view;
    return Run(
        [&](VkCommandBuffer c) {
          if (before) before(c, view);
          hdr_offscreen::Barrier(c, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
          VkRenderingAttachmentInfoKHR attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
          attachment.imageView = targetView;
          attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
          attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
          attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
          VkRenderingInfoKHR rendering{VK_STRUCTURE_TYPE_RENDERING_INFO_KHR};
          rendering.renderArea = {{0, 0}, {static_cast<std::uint32_t>(outW), static_cast<std::uint32_t>(outH)}};
          rendering.layerCount = 1;
          rendering.colorAttachmentCount = 1;
          rendering.pColorAttachments = &attachment;
          video::GetVulkanContext()->cmdBeginRendering(c, &rendering);
          video::RecordPictureDraw(c, kind, rcas, tone, view, kW, kH, Rect(band), band.on, 0, 0, outW, outH, sharpen);
          video::GetVulkanContext()->cmdEndRendering(c);
        },
        [image] { return image; }, VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, outW, outH);
  }

  // `view` (a picture of `size`) drawn by RecordPictureDraw into `rect` of `target` (B8G8R8A8,
  // of `extent`, the rest cleared to 0), its bytes read back whole.
  std::vector<std::uint32_t> DrawnBytes(VkImageView view, VkExtent2D size, const Band& band, UpscalerKind kind,
                                        float sharpen, bool tone, const hdr_offscreen::Image& target,
                                        VkExtent2D extent, VkRect2D rect) {
    const VkDeviceSize bytes = VkDeviceSize(extent.width) * extent.height * 4;
    vk_harness::Buffer readback = vk_harness::CreateBuffer(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    EXPECT_TRUE(vk_harness::SubmitOnce([&](VkCommandBuffer c) {
      if (tone) EXPECT_TRUE(video::BuildTonePipeline(c));
      hdr_offscreen::Barrier(c, target.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
      video::BeginRendering(c, target.view, extent, true, VkClearColorValue{{0, 0, 0, 0}});
      video::RecordPictureDraw(c, kind, VK_NULL_HANDLE, tone, view, size.width, size.height, Rect(band), band.on,
                               rect.offset.x, rect.offset.y, rect.extent.width, rect.extent.height, sharpen);
      video::EndRendering(c);
      hdr_offscreen::Barrier(c, target.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                             VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0},
                                     {extent.width, extent.height, 1}};
      vkCmdCopyImageToBuffer(c, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
    }));
    std::vector<std::uint32_t> out(bytes / 4);
    std::memcpy(out.data(), readback.mapped, bytes);
    vk_harness::DestroyBuffer(readback);
    return out;
  }

  Picture Easu(const Picture& p, const Band& band, int outW, int outH) {
    const VkImageView view = Upload(p);
    return Run(
        [&](VkCommandBuffer c) { EXPECT_TRUE(video::RecordEasuPass(c, view, kW, kH, outW, outH, Rect(band), band.on)); },
        [] { return video::Fsr1().easu.image; }, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_LAYOUT_GENERAL, outW, outH);
  }

  Picture Rcas(const Picture& p, const Band& band, float share, int outW, int outH) {
    const VkPipeline rcas = video::RcasPipeline(false);
    EXPECT_NE(rcas, VK_NULL_HANDLE);
    return Drawn(p, band, UpscalerKind::kFsr1, share, outW, outH, false,
                 [&](VkCommandBuffer c, VkImageView view) {
                   EXPECT_TRUE(video::RecordEasuPass(c, view, kW, kH, outW, outH, Rect(band), band.on));
                 },
                 rcas);
  }

  static video::BandRect Rect(const Band& b) { return {b.x0, b.x1, b.y0, b.y1}; }

  VkDevice device_ = VK_NULL_HANDLE;
  std::string log_;
  std::vector<hdr_offscreen::Image> images_;
};

// Both sizes each shader is checked at.
constexpr struct {
  const char* name;
  int width, height;
} kSizes[] = {{"enlarged", 41, 29}, {"at 1:1", kW, kH}};

TEST_F(PostShaders, ThePostProcessingLineOfTheFirstBuild) {
  if (device_ == VK_NULL_HANDLE) return;
  EXPECT_NE(log_.find("[video] post-processing: anti-aliasing, bicubic scaling, sharpen 0.30\n"), std::string::npos)
      << log_;
}

TEST_F(PostShaders, AntiAliasingMatchesTheCpu) {
  if (device_ == VK_NULL_HANDLE) return;
  // The pass filters pixels in 2x2 blocks: an odd size leaves the last blocks half outside the
  // picture, and span edges at odd columns and rows fall inside a block.
  const struct {
    const char* name;
    int width, height;
    Band band;
  } cases[] = {
      {"band filter off", kW, kH, Band{}},
      {"band filter on", kW, kH, kBand},
      {"odd size", kW - 1, kH - 1, Band{}},
      {"odd size, span edges inside blocks", kW - 1, kH - 1, Band{5, 19, 3, 11, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture p = Cropped(Fixture(), c.width, c.height);
    const Picture got = AntiAliased(p, c.band);
    const Picture want = post_reference::AntiAliased(p, c.band);
    std::string where;
    EXPECT_LE(Worst(got, [&](int x, int y) { return want.At(x, y); }, where), 2) << where;
  }
}

TEST_F(PostShaders, ScaleShadersMatchTheCpu) {
  if (device_ == VK_NULL_HANDLE) return;
  const struct {
    const char* name;
    UpscalerKind kind;
    Scale reference;
    float sharpen;
  } cases[] = {
      {"bilinear", UpscalerKind::kBilinear, Scale::kBilinear, 0.3f},
      {"bicubic, sharpen 0", UpscalerKind::kBicubic, Scale::kBicubic, 0.0f},
      {"bicubic, sharpen 0.3", UpscalerKind::kBicubic, Scale::kBicubic, 0.3f},
      {"bicubic, sharpen 1", UpscalerKind::kBicubic, Scale::kBicubic, 1.0f},
  };
  const Picture p = Fixture();
  for (const auto& c : cases) {
    for (const auto& size : kSizes) {
      for (const Band& band : {Band{}, kBand}) {
        SCOPED_TRACE(std::string(c.name) + ", " + size.name + (band.on ? ", band filter on" : ""));
        const Picture got = Drawn(p, band, c.kind, c.sharpen, size.width, size.height);
        std::string where;
        const int worst = Worst(
            got,
            [&](int x, int y) {
              return post_reference::Scaled(p, band, c.reference, c.sharpen, (x + 0.5f) / size.width,
                                            (y + 0.5f) / size.height);
            },
            where);
        EXPECT_LE(worst, 2) << where;
        if (c.kind == UpscalerKind::kBicubic && size.width == kW) {
          std::string same;
          EXPECT_LE(Worst(got, [&](int x, int y) { return p.At(x, y); }, same), 1) << "1:1 gives the input back: " << same;
        }
      }
    }
  }
}

TEST_F(PostShaders, SevenFetchBicubicMatchesTheCpu) {
  if (device_ == VK_NULL_HANDLE) return;
  // The 7-fetch shader in place of the start-up's choice.
  video::PostObjects& o = video::Post();
  const VkShaderModule fast = video::CompilePostShader(video::kFastScaleFs, 1);
  ASSERT_NE(fast, VK_NULL_HANDLE);
  const VkPipeline pipeline = video::MakePostPipeline(fast, o.scaleLayout);
  ASSERT_NE(pipeline, VK_NULL_HANDLE);
  const VkPipeline kept = o.scalePipeline;
  o.scalePipeline = pipeline;
  const Picture p = Fixture();
  for (const float sharpen : {0.0f, 0.3f}) {
    for (const auto& size : kSizes) {
      for (const Band& band : {Band{}, kBand}) {
        SCOPED_TRACE(std::string(size.name) + " sharpen " + std::to_string(sharpen) + (band.on ? ", band on" : ""));
        const Picture got = Drawn(p, band, UpscalerKind::kBicubic, sharpen, size.width, size.height);
        std::string where;
        EXPECT_LE(Worst(got,
                        [&](int x, int y) {
                          return post_reference::Scaled(p, band, Scale::kFastBicubic, sharpen,
                                                        (x + 0.5f) / size.width, (y + 0.5f) / size.height);
                        },
                        where),
                  2)
            << where;
      }
    }
  }
  vkDeviceWaitIdle(device_);
  o.scalePipeline = kept;
  vkDestroyPipeline(device_, pipeline, nullptr);
  vkDestroyShaderModule(device_, fast, nullptr);
}

TEST_F(PostShaders, ToneWrappedScaleShaderMatchesTheCpu) {
  if (device_ == VK_NULL_HANDLE) return;
  settings::Set(settings::ids::kBrightness, 3);
  settings::Set(settings::ids::kDisplayGamma, 0);
  const Picture p = Fixture();
  const video::ToneTable table = video::BuildToneTable(3, nullptr);
  testing::internal::CaptureStderr();
  for (const auto& size : kSizes) {
    SCOPED_TRACE(size.name);
    const Picture got = Drawn(p, Band{}, UpscalerKind::kBicubic, 0.3f, size.width, size.height, true,
                              [](VkCommandBuffer c, VkImageView) { EXPECT_TRUE(video::BuildTonePipeline(c)); });
    std::string where;
    EXPECT_LE(Worst(got,
                    [&](int x, int y) {
                      return post_reference::Toned(
                          table, post_reference::Scaled(p, Band{}, Scale::kBicubic, 0.3f, (x + 0.5f) / size.width,
                                                        (y + 0.5f) / size.height));
                    },
                    where),
              2)
        << where;
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[video] tone: pipeline made in "), std::string::npos) << log;
  EXPECT_NE(log.find("[video] tone: brightness +3, Xbox 360 display gamma off, cooler colors off;"), std::string::npos)
      << log;
  EXPECT_EQ(video::ToneTableUploads(), 1u) << "the table only changes with its inputs";
  settings::Set(settings::ids::kBrightness, 0);
  settings::Set(settings::ids::kDisplayGamma, 1);
}

TEST_F(PostShaders, ToneStageOffLeavesTheTableUntouched) {
  if (device_ == VK_NULL_HANDLE) return;
  settings::Set(settings::ids::kBrightness, 0);
  settings::Set(settings::ids::kDisplayGamma, 0);
  const std::uint64_t uploads = video::ToneTableUploads();
  EXPECT_TRUE(vk_harness::SubmitOnce([](VkCommandBuffer c) { EXPECT_FALSE(video::BuildTonePipeline(c)); }));
  EXPECT_EQ(video::ToneTableUploads(), uploads);
  EXPECT_EQ(video::Tone().table.image, VK_NULL_HANDLE) << "never made";
  settings::Set(settings::ids::kDisplayGamma, 1);
}

TEST_F(PostShaders, TheGamesFirstRampRebuildsTheTable) {
  if (device_ == VK_NULL_HANDLE) return;
  video::ResetDisplayGammaForTesting();
  settings::Set(settings::ids::kBrightness, 0);
  settings::Set(settings::ids::kDisplayGamma, 1);
  testing::internal::CaptureStderr();
  auto frame = [] { EXPECT_TRUE(vk_harness::SubmitOnce([](VkCommandBuffer c) { EXPECT_TRUE(video::BuildTonePipeline(c)); })); };
  frame();
  const std::uint64_t uploads = video::ToneTableUploads();
  frame();
  EXPECT_EQ(video::ToneTableUploads(), uploads) << "nothing changed";
  // The game's ramp: the identity ramp with red halved.
  video::WriteGammaRegister(0x1927, 7);
  video::WriteGammaRegister(0x1922, 0);
  for (unsigned i = 0; i < 256; ++i) {
    const unsigned level = (1023 * i + 127) / 255;
    for (const unsigned component : {level / 2, level, level}) video::WriteGammaRegister(0x1923, component << 6);
  }
  frame();
  EXPECT_EQ(video::ToneTableUploads(), uploads + 1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Xbox 360 display gamma on (no ramp from the game yet), cooler colors off; 64->64.0 "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Xbox 360 display gamma on (the game's ramp #1), cooler colors off; 64->31.9 128->64.1 192->96.0 "),
            std::string::npos)
      << log;
  video::ResetDisplayGammaForTesting();
}

TEST_F(PostShaders, EasuAndRcasMatchTheCpu) {
  if (device_ == VK_NULL_HANDLE) return;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(video::BuildFsr1Pipelines());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[video] FSR 1: EASU and RCAS compiled in "), std::string::npos) << log;
  const Picture p = Fixture();
  for (const auto& size : kSizes) {
    for (const Band& band : {Band{}, kBand}) {
      SCOPED_TRACE(std::string(size.name) + (band.on ? ", band filter on" : ""));
      const Picture easu = Easu(p, band, size.width, size.height);
      std::string where;
      EXPECT_LE(Worst(easu,
                      [&](int x, int y) { return post_reference::Easu(p, band, size.width, size.height, x, y); },
                      where),
                2)
          << "EASU " << where;
      for (const float share : {0.3f, 1.0f}) {
        const Picture rcas = Rcas(p, band, share, size.width, size.height);
        EXPECT_LE(Worst(rcas, [&](int x, int y) { return post_reference::Rcas(easu, band, kW, kH, share, x, y); },
                        where),
                  2)
            << "RCAS at " << share << ": " << where;
      }
    }
  }
}

TEST_F(PostShaders, InvariantsOfEveryVersion) {
  if (device_ == VK_NULL_HANDLE) return;
  ASSERT_TRUE(video::BuildFsr1Pipelines());
  // A constant picture stays the same constant through every stage.
  const Picture flat = Constant(100 / 255.0f);
  std::string where;
  auto same = [&](int, int) { return Rgb{100 / 255.0f, 100 / 255.0f, 100 / 255.0f}; };
  EXPECT_EQ(Worst(AntiAliased(flat, kBand), same, where), 0) << "AA " << where;
  EXPECT_EQ(Worst(Drawn(flat, kBand, UpscalerKind::kBicubic, 1.0f, 40, 28), same, where), 0) << "bicubic " << where;
  EXPECT_EQ(Worst(Easu(flat, kBand, 40, 28), same, where), 0) << "EASU " << where;
  EXPECT_EQ(Worst(Rcas(flat, kBand, 1.0f, 40, 28), same, where), 0) << "RCAS " << where;

  const Picture p = Fixture();
  const Picture easu = Easu(p, Band{}, 40, 28);
  // EASU stays within its four nearest texels.
  std::uint32_t con[4][4];
  video::FsrEasuCon(con[0], con[1], con[2], con[3], kW, kH, kW, kH, 40, 28);
  for (int y = 0; y < 28; ++y)
    for (int x = 0; x < 40; ++x) {
      const int fx = static_cast<int>(std::floor(x * post_reference::FromBits(con[0][0]) + post_reference::FromBits(con[0][2])));
      const int fy = static_cast<int>(std::floor(y * post_reference::FromBits(con[0][1]) + post_reference::FromBits(con[0][3])));
      const Rgb lo = post_reference::Min(post_reference::Min(p.At(fx, fy), p.At(fx + 1, fy)),
                                         post_reference::Min(p.At(fx, fy + 1), p.At(fx + 1, fy + 1)));
      const Rgb hi = post_reference::Max(post_reference::Max(p.At(fx, fy), p.At(fx + 1, fy)),
                                         post_reference::Max(p.At(fx, fy + 1), p.At(fx + 1, fy + 1)));
      for (int ch = 0; ch < 3; ++ch) {
        ASSERT_GE(easu.At(x, y)[ch], lo[ch] - 0.5f / 255) << x << "," << y;
        ASSERT_LE(easu.At(x, y)[ch], hi[ch] + 0.5f / 255) << x << "," << y;
      }
    }
  // With con.x 0 RCAS passes EASU's picture through.
  EXPECT_EQ(Worst(Rcas(p, Band{}, 0.0f, 40, 28), [&](int x, int y) { return easu.At(x, y); }, where), 0) << where;
}

// A pixel brighter than its four neighbours is sharpened as the published pass does it, with no
// clamp to the cross: 0.6 among 0.5 at full strength gives 0.9 (the lobe at its limit of
// -3/16, so (0.6 - 4 x 3/16 x 0.5) / (1 - 4 x 3/16)).
TEST_F(PostShaders, RcasSharpensALocalPeak) {
  if (device_ == VK_NULL_HANDLE) return;
  ASSERT_TRUE(video::BuildFsr1Pipelines());
  Picture peak = Constant(0.5f);
  peak.texels[8 * kW + 12] = {0.6f, 0.6f, 0.6f};
  EXPECT_NEAR(post_reference::Rcas(peak, Band{}, kW, kH, 1.0f, 12, 8)[0], 0.9f, 0.01f);
  // On the device RCAS reads EASU's picture of the same size; the peak comes out above it.
  const Picture easu = Easu(peak, Band{}, kW, kH);
  const Picture sharp = Rcas(peak, Band{}, 1.0f, kW, kH);
  std::string where;
  EXPECT_LE(Worst(sharp, [&](int x, int y) { return post_reference::Rcas(easu, Band{}, kW, kH, 1.0f, x, y); }, where),
            2)
      << where;
  EXPECT_GT(sharp.At(12, 8)[0], easu.At(12, 8)[0] + 0.1f) << easu.At(12, 8)[0] << " -> " << sharp.At(12, 8)[0];
}

TEST_F(PostShaders, TheBandFilterKeepsTheStripsAndTheBandApart) {
  if (device_ == VK_NULL_HANDLE) return;
  ASSERT_TRUE(video::BuildFsr1Pipelines());
  using Stage = std::function<Picture(const Picture&, const Band&)>;
  const struct {
    const char* name;
    int outWidth;
    Stage run;
  } stages[] = {
      {"anti-aliasing", kW, [&](const Picture& p, const Band& b) { return AntiAliased(p, b); }},
      {"bilinear", 40, [&](const Picture& p, const Band& b) { return Drawn(p, b, UpscalerKind::kBilinear, 0, 40, 28); }},
      {"bicubic", 40, [&](const Picture& p, const Band& b) { return Drawn(p, b, UpscalerKind::kBicubic, 0.3f, 40, 28); }},
      {"EASU", 40, [&](const Picture& p, const Band& b) { return Easu(p, b, 40, 28); }},
      {"RCAS", 40, [&](const Picture& p, const Band& b) { return Rcas(p, b, 1.0f, 40, 28); }},
  };
  const Band off{kBand.x0, kBand.x1, kBand.y0, kBand.y1, false};
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.name);
    const Picture base = stage.run(Fixture(), kBand);
    const Picture bandChanged = stage.run(Changed(true), kBand);
    const Picture stripsChanged = stage.run(Changed(false), kBand);
    int stripDiffers = 0, bandDiffers = 0;
    for (int y = 0; y < base.height; ++y)
      for (int x = 0; x < base.width; ++x) {
        const bool strip = StripColumn(x, stage.outWidth);
        if (strip && base.At(x, y) != bandChanged.At(x, y)) ++stripDiffers;
        if (!strip && base.At(x, y) != stripsChanged.At(x, y)) ++bandDiffers;
      }
    EXPECT_EQ(stripDiffers, 0) << "a strip read the band";
    EXPECT_EQ(bandDiffers, 0) << "the band read a strip";
    // Without the filter the reads cross the band's edges.
    const Picture offBase = stage.run(Fixture(), off);
    const Picture offChanged = stage.run(Changed(true), off);
    int crossed = 0;
    for (int y = 0; y < base.height; ++y)
      for (int x = 0; x < base.width; ++x)
        if (StripColumn(x, stage.outWidth) && offBase.At(x, y) != offChanged.At(x, y)) ++crossed;
    EXPECT_GT(crossed, 0);
  }
}

TEST_F(PostShaders, AnImageThatCantBeMadeIsLeftOutAndSaidOnceASize) {
  if (device_ == VK_NULL_HANDLE) return;
  ASSERT_TRUE(video::BuildFsr1Pipelines());
  const VkImageView view = Upload(Fixture());
  video::SetChainImagesFailForTesting(true);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(vk_harness::SubmitOnce([&](VkCommandBuffer c) {
    for (int frame = 0; frame < 2; ++frame) {
      // Nothing is recorded: the frame reads its source without anti-aliasing, draws bicubic
      // instead of FSR 1, and has no new host picture.
      EXPECT_FALSE(video::RecordAntiAliasing(c, view, kW, kH, Rect(kBand), true));
      EXPECT_FALSE(video::RecordEasuPass(c, view, kW, kH, 41, 29, Rect(kBand), true));
      EXPECT_EQ(video::EnsureStillImage(kW, kH).image, VK_NULL_HANDLE);
    }
    EXPECT_FALSE(video::RecordEasuPass(c, view, kW, kH, 48, 32, Rect(kBand), true)) << "another size";
  }));
  const std::string log = testing::internal::GetCapturedStderr();
  video::SetChainImagesFailForTesting(false);
  std::size_t lines = 0;
  for (std::size_t at = log.find("[video] vkCreateImage failed: -2\n"); at != std::string::npos;
       at = log.find("[video] vkCreateImage failed: -2\n", at + 1))
    ++lines;
  EXPECT_EQ(lines, 4u) << "once for each image and size: " << log;
  EXPECT_EQ(video::StillImageSize().width, 0u);
  EXPECT_EQ(video::Post().aa.image, VK_NULL_HANDLE);
  EXPECT_EQ(video::Fsr1().easu.image, VK_NULL_HANDLE);
  // Another size is tried again, and made.
  EXPECT_NE(video::EnsureAaImage(kW + 1, kH).image, VK_NULL_HANDLE);
}

std::int64_t g_fake_now = 0;
std::int64_t FakeNow() { return g_fake_now; }

TEST_F(PostShaders, AnImageThatFailedIsTriedAgainAfterItsBackOffAndSaidOnce) {
  if (device_ == VK_NULL_HANDLE) return;
  ASSERT_TRUE(video::BuildFsr1Pipelines());
  const VkImageView view = Upload(Fixture());
  constexpr std::int64_t kSecond = 1'000'000'000;
  g_fake_now = 100 * kSecond;
  video::SetImageRetryClockForTesting(FakeNow);
  video::SetChainImagesFailForTesting(true);
  testing::internal::CaptureStderr();
  bool aa[5] = {}, easu[5] = {};
  // Fails at once, waits out its second, fails again (quietly) and waits out two more; memory
  // is back before the next retry, which makes it.
  const std::int64_t at[5] = {0, kSecond / 2, kSecond, 5 * kSecond / 2, 3 * kSecond};
  EXPECT_TRUE(vk_harness::SubmitOnce([&](VkCommandBuffer c) {
    for (int frame = 0; frame < 5; ++frame) {
      g_fake_now = 100 * kSecond + at[frame];
      if (frame == 3) video::SetChainImagesFailForTesting(false);
      aa[frame] = video::RecordAntiAliasing(c, view, kW, kH, Rect(kBand), true);
      easu[frame] = video::RecordEasuPass(c, view, kW, kH, 41, 29, Rect(kBand), true);
    }
  }));
  const std::string log = testing::internal::GetCapturedStderr();
  video::SetChainImagesFailForTesting(false);
  video::SetImageRetryClockForTesting(nullptr);
  for (int frame = 0; frame < 5; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(aa[frame], frame == 4);
    EXPECT_EQ(easu[frame], frame == 4);
  }
  std::size_t lines = 0;
  for (std::size_t at_ = log.find("[video] vkCreateImage failed: -2\n"); at_ != std::string::npos;
       at_ = log.find("[video] vkCreateImage failed: -2\n", at_ + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << "once for each image: " << log;
  EXPECT_NE(video::Post().aa.image, VK_NULL_HANDLE);
  EXPECT_NE(video::Fsr1().easu.image, VK_NULL_HANDLE);
}

// Every 8-bit level in every channel and hard edges everywhere: noise from a fixed generator.
Picture Noise(int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  std::uint32_t state = 12345;
  for (int i = 0; i < width * height; ++i) {
    Rgb t{};
    for (float& level : t) {
      state = state * 1664525u + 1013904223u;
      level = static_cast<float>(state >> 24) / 255.0f;
    }
    p.texels.push_back(t);
  }
  return p;
}

TEST(PictureCopy, BilinearAndBicubicWithoutToneAtOneToOneDrawTexelForTexel) {
  const struct {
    const char* name;
    UpscalerKind kind;
    bool tone;
    std::uint32_t w, h, outW, outH;
    bool copy;
  } rows[] = {
      {"bicubic at 1:1", UpscalerKind::kBicubic, false, 1280, 720, 1280, 720, true},
      {"bilinear at 1:1", UpscalerKind::kBilinear, false, 1920, 1080, 1920, 1080, true},
      {"bilinear at 1:1 under the tone stage", UpscalerKind::kBilinear, true, 1280, 720, 1280, 720, true},
      {"bicubic under the tone stage (its sum a hair off the texel)", UpscalerKind::kBicubic, true, 1280, 720, 1280,
       720, false},
      {"FSR 1 never (it only enlarges)", UpscalerKind::kFsr1, false, 1280, 720, 1280, 720, false},
      {"enlarged across", UpscalerKind::kBicubic, false, 1280, 720, 1281, 720, false},
      {"enlarged down", UpscalerKind::kBilinear, false, 1280, 720, 1280, 721, false},
      {"reduced", UpscalerKind::kBicubic, false, 1280, 720, 640, 360, false},
      {"no picture", UpscalerKind::kBicubic, false, 0, 0, 0, 0, false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(video::DrawsTexelForTexel(r.kind, r.tone, r.w, r.h, r.outW, r.outH), r.copy) << r.name;
  video::SetPictureCopyOffForTesting(true);
  EXPECT_FALSE(video::DrawsTexelForTexel(UpscalerKind::kBicubic, false, 64, 64, 64, 64)) << "off for the tests";
  video::SetPictureCopyOffForTesting(false);
}

// At 1:1 the one texel fetch draws byte for byte what both scale shaders draw: bilinear, and
// bicubic with no and with full sharpening, with the band filter off and on, at the game's sizes
// and wherever the rectangle sits in the target; under the tone stage, bilinear.
TEST_F(PostShaders, AtOneToOneTheTexelFetchDrawsTheScaleShadersBytes) {
  if (device_ == VK_NULL_HANDLE) return;
  settings::Set(settings::ids::kBrightness, 3);
  settings::Set(settings::ids::kDisplayGamma, 0);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(vk_harness::SubmitOnce([](VkCommandBuffer c) { EXPECT_TRUE(video::BuildTonePipeline(c)); }));
  ASSERT_NE(video::PictureCopyPipeline(false), VK_NULL_HANDLE);
  ASSERT_NE(video::PictureCopyPipeline(true), VK_NULL_HANDLE);
  // Both scale shaders, plain and tone-wrapped, in place of the start-up's.
  video::PostObjects& o = video::Post();
  video::ToneObjects& tone = video::Tone();
  struct Shader {
    const char* name;
    VkShaderModule modules[2];
    VkPipeline pipelines[2];
  } shaders[] = {{"9 fetches", {}, {}}, {"7 fetches", {}, {}}};
  const char* const sources[] = {video::kScaleFs, video::kFastScaleFs};
  for (int i = 0; i < 2; ++i) {
    shaders[i].modules[0] = video::CompilePostShader(sources[i], 1);
    shaders[i].modules[1] = video::CompilePostShader(video::WrapWithTone(sources[i]).c_str(), 1);
    for (int t = 0; t < 2; ++t) {
      ASSERT_NE(shaders[i].modules[t], VK_NULL_HANDLE);
      shaders[i].pipelines[t] = video::MakePostPipeline(shaders[i].modules[t], t == 0 ? o.scaleLayout : tone.layout);
      ASSERT_NE(shaders[i].pipelines[t], VK_NULL_HANDLE);
    }
  }
  const VkPipeline keptScale = o.scalePipeline, keptTone = tone.pipeline;
  const struct {
    const char* name;
    VkExtent2D picture, extent;
    VkOffset2D at;
  } sizes[] = {
      {"1280x720 filling its target", {1280, 720}, {1280, 720}, {0, 0}},
      {"1280x720 at 320,180 of 1920x1080", {1280, 720}, {1920, 1080}, {320, 180}},
      {"1920x1080 filling its target", {1920, 1080}, {1920, 1080}, {0, 0}},
      {"333x197 at 7,5 of 352x210", {333, 197}, {352, 210}, {7, 5}},
  };
  for (const auto& size : sizes) {
    const int w = static_cast<int>(size.picture.width), h = static_cast<int>(size.picture.height);
    const VkImageView view = Upload(Noise(w, h));
    images_.emplace_back();
    hdr_offscreen::Image& target = images_.back();
    ASSERT_TRUE(hdr_offscreen::Make(device_, target, VK_FORMAT_B8G8R8A8_UNORM, size.extent,
                                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT));
    const VkRect2D rect{size.at, size.picture};
    const Band band{w / 8, w - w / 8, h / 10, h - h / 10, true};
    for (const bool toned : {false, true}) {
      const std::vector<std::uint32_t> copy =
          DrawnBytes(view, size.picture, band, UpscalerKind::kBilinear, 0.3f, toned, target, size.extent, rect);
      for (const Shader& shader : shaders) {
        o.scalePipeline = shader.pipelines[0];
        tone.pipeline = shader.pipelines[1];
        const struct {
          UpscalerKind kind;
          float sharpen;
        } draws[] = {{UpscalerKind::kBilinear, 0.3f}, {UpscalerKind::kBicubic, 0.0f}, {UpscalerKind::kBicubic, 1.0f}};
        for (const auto& d : draws) {
          if (!video::DrawsTexelForTexel(d.kind, toned, size.picture.width, size.picture.height,
                                         size.picture.width, size.picture.height))
            continue;
          for (const Band& b : {Band{band.x0, band.x1, band.y0, band.y1, false}, band}) {
            SCOPED_TRACE(std::string(size.name) + ", " + shader.name + ", " + video::UpscalerName(d.kind) +
                         ", sharpen " + std::to_string(d.sharpen) + (b.on ? ", band on" : "") +
                         (toned ? ", tone" : ""));
            video::SetPictureCopyOffForTesting(true);
            const std::vector<std::uint32_t> drawn =
                DrawnBytes(view, size.picture, b, d.kind, d.sharpen, toned, target, size.extent, rect);
            video::SetPictureCopyOffForTesting(false);
            ASSERT_EQ(drawn.size(), copy.size());
            std::size_t differ = 0, first = 0;
            for (std::size_t i = 0; i < drawn.size(); ++i)
              if (drawn[i] != copy[i] && differ++ == 0) first = i;
            EXPECT_EQ(differ, 0u) << "first at " << first % size.extent.width << "," << first / size.extent.width
                                  << ": " << std::hex << drawn[first] << " against the fetch's " << copy[first];
          }
        }
      }
    }
  }
  vkDeviceWaitIdle(device_);
  o.scalePipeline = keptScale;
  tone.pipeline = keptTone;
  for (Shader& shader : shaders)
    for (int t = 0; t < 2; ++t) {
      vkDestroyPipeline(device_, shader.pipelines[t], nullptr);
      vkDestroyShaderModule(device_, shader.modules[t], nullptr);
    }
  testing::internal::GetCapturedStderr();
  settings::Set(settings::ids::kBrightness, 0);
  settings::Set(settings::ids::kDisplayGamma, 1);
}

// Step 9's rendering neither loads nor clears a target the picture covers whole, and clears one
// it leaves a border of, as before: either way nothing of what the target held is left. Targets
// filled first with colours no draw writes (alpha 0x11 and 0x22) end the same, with neither
// colour left anywhere.
TEST_F(PostShaders, ThePictureLeavesNothingOfWhatTheTargetHeldBefore) {
  if (device_ == VK_NULL_HANDLE) return;
  ASSERT_TRUE(video::BuildFsr1Pipelines());
  const VkPipeline rcas = video::RcasPipeline(false);
  ASSERT_NE(rcas, VK_NULL_HANDLE);
  const VkImageView view = Upload(Noise(kW, kH));
  const struct {
    const char* name;
    UpscalerKind kind;
    VkExtent2D extent;
    VkRect2D rect;
  } cases[] = {
      {"bicubic enlarged over the whole target", UpscalerKind::kBicubic, {41, 29}, {{0, 0}, {41, 29}}},
      {"the 1:1 fetch over the whole target", UpscalerKind::kBilinear, {kW, kH}, {{0, 0}, {kW, kH}}},
      {"FSR 1 over the whole target", UpscalerKind::kFsr1, {41, 29}, {{0, 0}, {41, 29}}},
      {"bicubic pillarboxed", UpscalerKind::kBicubic, {48, 29}, {{4, 0}, {41, 29}}},
      {"bicubic letterboxed", UpscalerKind::kBicubic, {41, 35}, {{0, 3}, {41, 29}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> ends[2];
    for (int fill = 0; fill < 2; ++fill) {
      images_.emplace_back();
      hdr_offscreen::Image& target = images_.back();
      ASSERT_TRUE(hdr_offscreen::Make(
          device_, target, VK_FORMAT_B8G8R8A8_UNORM, c.extent,
          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
      const VkDeviceSize bytes = VkDeviceSize(c.extent.width) * c.extent.height * 4;
      vk_harness::Buffer readback = vk_harness::CreateBuffer(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
      ASSERT_TRUE(vk_harness::SubmitOnce([&](VkCommandBuffer cb) {
        hdr_offscreen::Barrier(cb, target.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        const VkClearColorValue stale{{0.2f, fill == 0 ? 0.7f : 0.4f, 0.9f, fill == 0 ? 0x11 / 255.0f : 0x22 / 255.0f}};
        const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(cb, target.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &stale, 1, &all);
      }));
      ASSERT_TRUE(vk_harness::SubmitOnce([&](VkCommandBuffer cb) {
        if (c.kind == UpscalerKind::kFsr1)
          EXPECT_TRUE(video::RecordEasuPass(cb, view, kW, kH, c.rect.extent.width, c.rect.extent.height,
                                            Rect(Band{}), false));
        // As the chain moves its target: from undefined.
        hdr_offscreen::Barrier(cb, target.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        video::BeginPictureRendering(cb, target.view, c.extent, c.rect, true);
        video::RecordPictureDraw(cb, c.kind, rcas, false, view, kW, kH, Rect(Band{}), false, c.rect.offset.x,
                                 c.rect.offset.y, c.rect.extent.width, c.rect.extent.height, 0.3f);
        video::EndRendering(cb);
        hdr_offscreen::Barrier(cb, target.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0},
                                       {c.extent.width, c.extent.height, 1}};
        vkCmdCopyImageToBuffer(cb, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
      }));
      ends[fill].resize(bytes / 4);
      std::memcpy(ends[fill].data(), readback.mapped, bytes);
      vk_harness::DestroyBuffer(readback);
    }
    EXPECT_EQ(ends[0], ends[1]);
    std::size_t stale = 0;
    for (const std::uint32_t texel : ends[0])
      if ((texel >> 24) == 0x11 || (texel >> 24) == 0x22) ++stale;
    EXPECT_EQ(stale, 0u) << "pixels left as they were";
  }
}

}  // namespace
