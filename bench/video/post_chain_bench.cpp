// The post-processing chain's GPU time for a 1280x720 picture into a 1920x1080 target, offscreen
// from GPU timestamps: bilinear, bicubic with 9 and with 7 fetches, FSR 1 (EASU and RCAS) and
// the anti-aliasing pass, against a linear vkCmdBlitImage of the same picture into the same
// rectangle in the same run. Goals from the fetch counts (on a CPU rasteriser only ratios mean
// anything): bicubic at most 8x the blit, the 7-fetch bicubic at most 0.75x the 9-fetch one,
// FSR 1 at most 3x bicubic. Run it with lavapipe as the only driver
// (VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.json).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "tests/gpu/harness_video_context.h"
#include "tests/video/hdr_offscreen.h"
#include "video/fsr1.h"
#include "video/post_processing.h"
#include "video/post_shaders.h"
#include "video/testing.h"

namespace {

constexpr VkExtent2D kPicture{1280, 720};
constexpr VkExtent2D kTarget{1920, 1080};
const video::BandRect kWhole{0, 1280, 0, 720};

using hdr_offscreen::Barrier;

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
  if (rcas == VK_NULL_HANDLE || fast == VK_NULL_HANDLE) return 1;

  hdr_offscreen::Image picture, target;
  if (!hdr_offscreen::Make(device, picture, VK_FORMAT_R8G8B8A8_UNORM, kPicture,
                           VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                               VK_IMAGE_USAGE_TRANSFER_DST_BIT) ||
      !hdr_offscreen::Make(device, target, VK_FORMAT_B8G8R8A8_UNORM, kTarget,
                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT))
    return 1;
  // Detail everywhere, so no pass meets a uniform picture.
  vk_harness::Buffer pattern = vk_harness::CreateBuffer(VkDeviceSize(kPicture.width) * kPicture.height * 4,
                                                        VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  auto* texels = static_cast<std::uint8_t*>(pattern.mapped);
  for (std::uint32_t y = 0; y < kPicture.height; ++y)
    for (std::uint32_t x = 0; x < kPicture.width; ++x) {
      std::uint8_t* t = texels + (std::size_t(y) * kPicture.width + x) * 4;
      t[0] = static_cast<std::uint8_t>(x * 7 + y);
      t[1] = static_cast<std::uint8_t>((x / 3 + y / 3) % 2 ? 220 : 40);
      t[2] = static_cast<std::uint8_t>(x ^ y);
      t[3] = 255;
    }
  vk_harness::SubmitOnce([&](VkCommandBuffer c) {
    Barrier(c, picture.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0},
                                   {kPicture.width, kPicture.height, 1}};
    vkCmdCopyBufferToImage(c, pattern.buffer, picture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    Barrier(c, picture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
  });
  vk_harness::DestroyBuffer(pattern);

  VkQueryPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  poolInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
  poolInfo.queryCount = 2;
  VkQueryPool pool = VK_NULL_HANDLE;
  vkCreateQueryPool(device, &poolInfo, nullptr, &pool);
  VkPhysicalDeviceProperties properties{};
  vkGetPhysicalDeviceProperties(harness.physical, &properties);

  auto draw = [&](VkCommandBuffer c, video::UpscalerKind kind, VkPipeline pipeline) {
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
    video::RecordPictureDraw(c, kind, rcas, false, picture.view, kPicture.width, kPicture.height, kWhole, false, 0, 0,
                             kTarget.width, kTarget.height, 0.3f);
    video::GetVulkanContext()->cmdEndRendering(c);
  };
  const struct {
    const char* name;
    std::function<void(VkCommandBuffer)> record;
  } cases[] = {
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
  };
  std::vector<double> medians;
  for (const auto& c : cases) {
    std::vector<double> times;
    for (int round = 0; round < 9; ++round) {
      vk_harness::SubmitOnce([&](VkCommandBuffer commands) {
        vkCmdResetQueryPool(commands, pool, 0, 2);
        vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, pool, 0);
        c.record(commands);
        vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, 1);
      });
      uint64_t ticks[2] = {};
      vkGetQueryPoolResults(device, pool, 0, 2, sizeof ticks, ticks, sizeof ticks[0],
                            VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
      if (round >= 2) times.push_back((ticks[1] - ticks[0]) * properties.limits.timestampPeriod / 1e6);
    }
    std::sort(times.begin(), times.end());
    medians.push_back(times[times.size() / 2]);
  }
  const double blit = medians[0];
  std::printf("Post-processing, 1280x720 into 1920x1080 on %s (median of 7):\n", properties.deviceName);
  for (std::size_t i = 0; i < medians.size(); ++i)
    std::printf("  %-32s %7.2f ms  %5.2fx the blit\n", cases[i].name, medians[i], medians[i] / blit);
  std::printf("  bicubic %.2fx the blit (goal <= 8x); 7-fetch %.2fx the 9-fetch (goal <= 0.75x); FSR 1 %.2fx bicubic "
              "(goal <= 3x)\n",
              medians[2] / blit, medians[3] / medians[2], medians[4] / medians[2]);

  vkDeviceWaitIdle(device);
  o.scalePipeline = nine;
  vkDestroyPipeline(device, fast, nullptr);
  vkDestroyShaderModule(device, fastModule, nullptr);
  vkDestroyQueryPool(device, pool, nullptr);
  hdr_offscreen::Destroy(device, picture);
  hdr_offscreen::Destroy(device, target);
  video::DestroyPostProcessing();
  return 0;
}
