// The post-processing chain's GPU time for a 1280x720 picture into a 1920x1080 target, offscreen
// from GPU timestamps: bilinear, bicubic with 9 and with 7 fetches, FSR 1 (EASU and RCAS) and
// the anti-aliasing pass (on the detailed picture, where nearly every pixel is on an edge; on
// smooth gradients, where nearly every pixel takes the early way out; and with a 4:3 band's
// filter), against references of the same output in the same run; and the
// picture's draw at 1:1 (1280x720 and 1920x1080), by the scale shader and by the texel fetch that
// stands in for it, against the copy pass of that size. Goals from the
// fetch counts (on a CPU rasteriser only ratios mean anything): bicubic at most 8x the copy
// pass, the 7-fetch bicubic at most 0.75x the 9-fetch one, FSR 1 at most 3x bicubic.
//
// The reference the goal is measured against is the copy pass: the same full-screen draw of the
// same output size through the same pipeline state, reading one texel a pixel (the nearest one,
// by texelFetch) and writing it. It costs what every pass that writes each output pixel from the
// source costs, so the ratio is the filter's own work. A vkCmdCopyImage of the output's size and
// the linear vkCmdBlitImage are printed beside it. The blit is no yardstick on lavapipe: its
// timestamps close before its pixels are written (0.1-0.4 ms for 1920x1080, under a cycle a pixel
// with one rasteriser thread, while the process spends about as much CPU time on it as on the
// copy pass). Each case also gives the process's CPU time a round, the steadier figure of a CPU
// rasteriser's work on a busy machine, and the checksum of the picture it drew, so two builds
// can be compared byte for byte.
// Run it with lavapipe as the only driver (VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.json).
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/video/pass_timing.h"
#include "tests/gpu/harness_video_context.h"
#include "tests/video/hdr_offscreen.h"
#include "video/fsr1.h"
#include "video/picture_copy.h"
#include "video/post_processing.h"
#include "video/post_shaders.h"
#include "video/testing.h"

namespace {

constexpr VkExtent2D kPicture{1280, 720};
constexpr VkExtent2D kTarget{1920, 1080};
const video::BandRect kWhole{0, 1280, 0, 720};
// A 4:3 picture's band in the 16:9 one, for the anti-aliasing pass's band filter.
const video::BandRect kBand43{160, 1120, 0, 720};

using hdr_offscreen::Barrier;

// One texel read and one write a pixel: the nearest source texel of the output pixel.
const char* const kCopyFs = R"(#version 460
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform sampler2D src;
layout(push_constant) uniform P { vec2 size; } p;
void main() { color = texelFetch(src, ivec2(uv * p.size), 0); }
)";

}  // namespace

int main() {
  const vk_harness::Context& harness = vk_harness::SharedContext();
  if (!harness.ready) {
    std::fprintf(stderr, "no Vulkan device: %s\n", harness.missing.c_str());
    return 1;
  }
  video::UseVulkanContextForTesting(vk_harness::VideoContext());
  const VkDevice device = harness.device;
  if (!video::BuildScalePipelines() || !video::BuildFsr1Pipelines()) return 1;
  const VkPipeline rcas = video::RcasPipeline(false);
  video::PostObjects& o = video::Post();
  const VkShaderModule fastModule = video::CompilePostShader(video::kFastScaleFs, 1);
  const VkPipeline fast = video::MakePostPipeline(fastModule, o.scaleLayout);
  const VkPipeline nine = o.scalePipeline;
  const VkShaderModule copyModule = video::CompilePostShader(kCopyFs, 1);
  const VkPipeline copy = video::MakePostPipeline(copyModule, o.scaleLayout);
  if (rcas == VK_NULL_HANDLE || fast == VK_NULL_HANDLE || copy == VK_NULL_HANDLE) return 1;

  hdr_offscreen::Image picture, smooth, large, target, full;
  if (!hdr_offscreen::Make(device, picture, VK_FORMAT_R8G8B8A8_UNORM, kPicture,
                           VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                               VK_IMAGE_USAGE_TRANSFER_DST_BIT) ||
      !hdr_offscreen::Make(device, smooth, VK_FORMAT_R8G8B8A8_UNORM, kPicture,
                           VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT) ||
      !hdr_offscreen::Make(device, large, VK_FORMAT_R8G8B8A8_UNORM, kTarget,
                           VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT) ||
      !hdr_offscreen::Make(device, target, VK_FORMAT_B8G8R8A8_UNORM, kTarget,
                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                               VK_IMAGE_USAGE_TRANSFER_SRC_BIT) ||
      !hdr_offscreen::Make(device, full, VK_FORMAT_B8G8R8A8_UNORM, kTarget,
                           VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT))
    return 1;
  vk_harness::Buffer pattern = vk_harness::CreateBuffer(VkDeviceSize(kTarget.width) * kTarget.height * 4,
                                                        VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  // `image` of `size` with each texel set by `texel` (x, y, its RGBA bytes).
  auto upload = [&](const hdr_offscreen::Image& image, VkExtent2D size,
                    const std::function<void(std::uint32_t, std::uint32_t, std::uint8_t*)>& texel) {
    auto* texels = static_cast<std::uint8_t*>(pattern.mapped);
    for (std::uint32_t y = 0; y < size.height; ++y)
      for (std::uint32_t x = 0; x < size.width; ++x) texel(x, y, texels + (std::size_t(y) * size.width + x) * 4);
    vk_harness::SubmitOnce([&](VkCommandBuffer c) {
      Barrier(c, image.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0},
                                     {size.width, size.height, 1}};
      vkCmdCopyBufferToImage(c, pattern.buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
      Barrier(c, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
    });
  };
  // Detail everywhere, so no pass meets a uniform picture.
  const auto detail = [](std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
    t[0] = static_cast<std::uint8_t>(x * 7 + y);
    t[1] = static_cast<std::uint8_t>((x / 3 + y / 3) % 2 ? 220 : 40);
    t[2] = static_cast<std::uint8_t>(x ^ y);
    t[3] = 255;
  };
  // Gradients with a step every 256 texels, as the front-buffer scene shows: nearly every pixel
  // flat, so the anti-aliasing pass mostly takes its early way out.
  const auto gradients = [](std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
    t[0] = static_cast<std::uint8_t>(x);
    t[1] = static_cast<std::uint8_t>(y);
    t[2] = static_cast<std::uint8_t>(x + y);
    t[3] = 255;
  };
  upload(picture, kPicture, detail);
  upload(smooth, kPicture, gradients);
  upload(large, kTarget, detail);
  vk_harness::SubmitOnce(
      [&](VkCommandBuffer c) { Barrier(c, full.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL); });

  VkPhysicalDeviceProperties properties{};
  vkGetPhysicalDeviceProperties(harness.physical, &properties);
  pass_timing::Timer timer;

  // `from` (of `size`) drawn into the target's top left corner at `out`.
  auto drawAt = [&](VkCommandBuffer c, video::UpscalerKind kind, VkPipeline pipeline, VkImageView from,
                    VkExtent2D size, VkExtent2D out) {
    Barrier(c, target.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    VkRenderingAttachmentInfoKHR attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
    attachment.imageView = target.view;
    attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingInfoKHR rendering{VK_STRUCTURE_TYPE_RENDERING_INFO_KHR};
    rendering.renderArea = {{0, 0}, kTarget};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &attachment;
    video::GetVulkanContext()->cmdBeginRendering(c, &rendering);
    o.scalePipeline = pipeline;
    video::RecordPictureDraw(c, kind, rcas, false, from, size.width, size.height,
                             {0, static_cast<std::int32_t>(size.width), 0, static_cast<std::int32_t>(size.height)},
                             false, 0, 0, out.width, out.height, 0.3f);
    video::GetVulkanContext()->cmdEndRendering(c);
  };
  auto draw = [&](VkCommandBuffer c, video::UpscalerKind kind, VkPipeline pipeline) {
    drawAt(c, kind, pipeline, picture.view, kPicture, kTarget);
  };
  // At 1:1 through the scale shader (`fetch` false) or the texel fetch.
  auto oneToOne = [&](VkCommandBuffer c, VkExtent2D size, bool fetch) {
    video::SetPictureCopyOffForTesting(!fetch);
    drawAt(c, video::UpscalerKind::kBicubic, nine, size.width == kTarget.width ? large.view : picture.view, size, size);
    video::SetPictureCopyOffForTesting(false);
  };
  // The bench's own copy pass, not the chain's texel fetch that bilinear at 1:1 would draw.
  auto copyAt = [&](VkCommandBuffer c, VkExtent2D size) {
    video::SetPictureCopyOffForTesting(true);
    drawAt(c, video::UpscalerKind::kBilinear, copy, size.width == kTarget.width ? large.view : picture.view, size,
           size);
    video::SetPictureCopyOffForTesting(false);
  };
  const struct {
    const char* name;
    std::function<void(VkCommandBuffer)> record;
  } cases[] = {
      {"copy pass (1 texel a pixel)", [&](VkCommandBuffer c) { draw(c, video::UpscalerKind::kBilinear, copy); }},
      {"vkCmdCopyImage (1920x1080)",
       [&](VkCommandBuffer c) {
         Barrier(c, target.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
         const VkImageCopy region{{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0},
                                  {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {kTarget.width, kTarget.height, 1}};
         vkCmdCopyImage(c, full.image, VK_IMAGE_LAYOUT_GENERAL, target.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                        &region);
       }},
      {"vkCmdBlitImage (linear)",
       [&](VkCommandBuffer c) {
         Barrier(c, target.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
         const VkImageBlit region{
             {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
             {{0, 0, 0}, {static_cast<int32_t>(kPicture.width), static_cast<int32_t>(kPicture.height), 1}},
             {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
             {{0, 0, 0}, {static_cast<int32_t>(kTarget.width), static_cast<int32_t>(kTarget.height), 1}}};
         vkCmdBlitImage(c, picture.image, VK_IMAGE_LAYOUT_GENERAL, target.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                        1, &region, VK_FILTER_LINEAR);
       }},
      {"bilinear", [&](VkCommandBuffer c) { draw(c, video::UpscalerKind::kBilinear, nine); }},
      {"bicubic, 9 fetches", [&](VkCommandBuffer c) { draw(c, video::UpscalerKind::kBicubic, nine); }},
      {"bicubic, 7 fetches", [&](VkCommandBuffer c) { draw(c, video::UpscalerKind::kBicubic, fast); }},
      {"FSR 1 (EASU and RCAS)",
       [&](VkCommandBuffer c) {
         video::RecordEasuPass(c, picture.view, kPicture.width, kPicture.height, kTarget.width, kTarget.height, kWhole,
                               false);
         draw(c, video::UpscalerKind::kFsr1, nine);
       }},
      {"anti-aliasing pass (1280x720)",
       [&](VkCommandBuffer c) {
         video::RecordAntiAliasing(c, picture.view, kPicture.width, kPicture.height, kWhole, false);
       }},
      {"copy pass, 1280x720", [&](VkCommandBuffer c) { copyAt(c, kPicture); }},
      {"1:1 bicubic 1280x720 (shader)", [&](VkCommandBuffer c) { oneToOne(c, kPicture, false); }},
      {"1:1 bicubic 1280x720 (fetch)", [&](VkCommandBuffer c) { oneToOne(c, kPicture, true); }},
      {"copy pass, 1920x1080", [&](VkCommandBuffer c) { copyAt(c, kTarget); }},
      {"1:1 bicubic 1920x1080 (shader)", [&](VkCommandBuffer c) { oneToOne(c, kTarget, false); }},
      {"1:1 bicubic 1920x1080 (fetch)", [&](VkCommandBuffer c) { oneToOne(c, kTarget, true); }},
      {"anti-aliasing, smooth picture",
       [&](VkCommandBuffer c) {
         video::RecordAntiAliasing(c, smooth.view, kPicture.width, kPicture.height, kWhole, false);
       }},
      {"anti-aliasing, 4:3 band filter",
       [&](VkCommandBuffer c) {
         video::RecordAntiAliasing(c, picture.view, kPicture.width, kPicture.height, kBand43, true);
       }},
  };
  // The target after a case's last round, read back and summed: two builds' pictures compared.
  const VkDeviceSize targetBytes = VkDeviceSize(kTarget.width) * kTarget.height * 4;
  vk_harness::Buffer readback = vk_harness::CreateBuffer(targetBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  auto checksum = [&] {
    vk_harness::SubmitOnce([&](VkCommandBuffer c) {
      Barrier(c, target.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0},
                                     {kTarget.width, kTarget.height, 1}};
      vkCmdCopyImageToBuffer(c, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
    });
    return pass_timing::Checksum(readback.mapped, targetBytes);
  };
  // The anti-aliased picture, left in the general layout by the pass.
  const VkDeviceSize aaBytes = VkDeviceSize(kPicture.width) * kPicture.height * 4;
  vk_harness::Buffer aaReadback = vk_harness::CreateBuffer(aaBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  auto aaChecksum = [&] {
    vk_harness::SubmitOnce([&](VkCommandBuffer c) {
      const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0},
                                     {kPicture.width, kPicture.height, 1}};
      vkCmdCopyImageToBuffer(c, o.aa.image, VK_IMAGE_LAYOUT_GENERAL, aaReadback.buffer, 1, &region);
    });
    return pass_timing::Checksum(aaReadback.mapped, aaBytes);
  };
  std::vector<double> medians, cpu;
  std::vector<std::uint64_t> sums;
  for (const auto& c : cases) {
    const pass_timing::Medians m = timer.Rounds(2, 7, c.record);
    medians.push_back(m.gpuMs);
    cpu.push_back(m.cpuMs);
    // The draws leave the target as a colour attachment; the copies don't draw it; the AA pass
    // writes its own image.
    const std::size_t index = &c - cases;
    const bool aa = index == 7 || index >= 14;
    sums.push_back(aa ? aaChecksum() : (index >= 3 && index <= 6) || index >= 8 ? checksum() : 0);
  }
  const double reference = medians[0];
  std::printf("Post-processing, 1280x720 into 1920x1080 on %s (median of 7; GPU time, then the process's CPU time "
              "a round):\n",
              properties.deviceName);
  for (std::size_t i = 0; i < medians.size(); ++i)
    std::printf("  %-32s %7.2f ms  %5.2fx the copy pass | CPU %7.2f ms %5.2fx%s\n", cases[i].name, medians[i],
                medians[i] / reference, cpu[i], cpu[i] / cpu[0],
                sums[i] != 0 ? (" (picture " + std::to_string(sums[i]) + ")").c_str() : "");
  const double bicubic = medians[4];
  std::printf("  bicubic %.2fx the copy pass (goal <= 8x; %.2fx vkCmdCopyImage, %.2fx the blit; CPU %.2fx); 7-fetch "
              "%.2fx the 9-fetch (goal <= 0.75x); FSR 1 %.2fx bicubic (goal <= 3x)\n",
              bicubic / reference, bicubic / medians[1], bicubic / medians[2], cpu[4] / cpu[0], medians[5] / bicubic,
              medians[6] / bicubic);
  for (const std::size_t copyCase : {std::size_t{8}, std::size_t{11}}) {
    std::printf("  1:1 at %s: the texel fetch %.2fx the copy pass (the scale shader %.2fx; CPU %.2fx, %.2fx)%s\n",
                copyCase == 8 ? "1280x720" : "1920x1080", medians[copyCase + 2] / medians[copyCase],
                medians[copyCase + 1] / medians[copyCase], cpu[copyCase + 2] / cpu[copyCase],
                cpu[copyCase + 1] / cpu[copyCase],
                sums[copyCase + 1] == sums[copyCase + 2] ? ", the same picture" : ", PICTURES DIFFER");
  }

  vkDeviceWaitIdle(device);
  o.scalePipeline = nine;
  vkDestroyPipeline(device, fast, nullptr);
  vkDestroyShaderModule(device, fastModule, nullptr);
  vkDestroyPipeline(device, copy, nullptr);
  vkDestroyShaderModule(device, copyModule, nullptr);
  hdr_offscreen::Destroy(device, picture);
  hdr_offscreen::Destroy(device, smooth);
  hdr_offscreen::Destroy(device, large);
  hdr_offscreen::Destroy(device, target);
  hdr_offscreen::Destroy(device, full);
  vk_harness::DestroyBuffer(pattern);
  vk_harness::DestroyBuffer(readback);
  vk_harness::DestroyBuffer(aaReadback);
  video::DestroyPostProcessing();
  return 0;
}
