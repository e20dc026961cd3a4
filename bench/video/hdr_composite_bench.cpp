// HDR's composite and frame-average limiter for one 1920x1080 frame, offscreen, from GPU
// timestamps, against vkCmdBlitImage of the same extent in the same run (goal: at most 3x).
// On a CPU rasteriser only the ratio means anything. Run it with lavapipe as the only driver
// (VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.json).
#include <algorithm>
#include <cstdio>
#include <vector>

#include "tests/gpu/harness_video_context.h"
#include "tests/video/hdr_offscreen.h"
#include "video/hdr_output.h"
#include "video/testing.h"

namespace {

constexpr VkExtent2D kExtent{1920, 1080};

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
  if (!video::PrepareHdrObjects(kExtent, VK_FORMAT_A2B10G10R10_UNORM_PACK32)) return 1;
  video::Hdr().peak = 3;

  hdr_offscreen::Image output;
  if (!hdr_offscreen::Make(device, output, VK_FORMAT_A2B10G10R10_UNORM_PACK32, kExtent,
                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT))
    return 1;
  const VkImage out = output.image;
  const VkImageView view = output.view;

  VkQueryPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  poolInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
  poolInfo.queryCount = 4;
  VkQueryPool pool = VK_NULL_HANDLE;
  vkCreateQueryPool(device, &poolInfo, nullptr, &pool);
  VkPhysicalDeviceProperties properties{};
  vkGetPhysicalDeviceProperties(harness.physical, &properties);

  const video::HdrObjects& hdr = video::Hdr();
  std::vector<double> composite, blit;
  for (int round = 0; round < 12; ++round) {
    vk_harness::SubmitOnce([&](VkCommandBuffer c) {
      vkCmdResetQueryPool(c, pool, 0, 4);
      Barrier(c, hdr.scene.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
      Barrier(c, hdr.ui.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
      vkCmdWriteTimestamp(c, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, pool, 0);
      video::RecordHdrComposite(c, out, view);
      vkCmdWriteTimestamp(c, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, 1);
      Barrier(c, hdr.scene.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      Barrier(c, out, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      vkCmdWriteTimestamp(c, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, pool, 2);
      const VkImageBlit region{{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                               {{0, 0, 0}, {static_cast<int32_t>(kExtent.width), static_cast<int32_t>(kExtent.height), 1}},
                               {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                               {{0, 0, 0}, {static_cast<int32_t>(kExtent.width), static_cast<int32_t>(kExtent.height), 1}}};
      vkCmdBlitImage(c, hdr.scene.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     1, &region, VK_FILTER_NEAREST);
      vkCmdWriteTimestamp(c, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, 3);
    });
    uint64_t ticks[4] = {};
    vkGetQueryPoolResults(device, pool, 0, 4, sizeof ticks, ticks, sizeof ticks[0],
                          VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    if (round < 2) continue;  // warm-up
    composite.push_back((ticks[1] - ticks[0]) * properties.limits.timestampPeriod / 1e6);
    blit.push_back((ticks[3] - ticks[2]) * properties.limits.timestampPeriod / 1e6);
  }
  std::sort(composite.begin(), composite.end());
  std::sort(blit.begin(), blit.end());
  const double c = composite[composite.size() / 2], b = blit[blit.size() / 2];
  std::printf("HDR composite and limiter, 1920x1080 on %s: %.2f ms, vkCmdBlitImage %.2f ms (%.2fx the blit, goal <= 3x)\n",
              properties.deviceName, c, b, c / b);

  vkDeviceWaitIdle(device);
  vkDestroyQueryPool(device, pool, nullptr);
  hdr_offscreen::Destroy(device, output);
  video::DestroyHdrObjects();
  return 0;
}
