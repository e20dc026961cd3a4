// HDR's composite and frame-average limiter for one 1920x1080 frame, offscreen, from GPU
// timestamps, against a copy pass of the same extent in the same run (goal: at most 3x). On a
// CPU rasteriser only the ratio means anything.
//
// The copy pass is the reference the goal is measured against: a full-screen draw through the
// composite's own layout into the same 10-bit target, reading one scene texel a pixel and
// writing it, so the ratio is the composite's own work (its reads of the scene, the UI and the
// limiter's grid, the highlight and the PQ encode) over what any pass that writes every output
// pixel from the scene costs. vkCmdCopyImage of the same extent, the nearest vkCmdBlitImage with
// the same format change, the composite without the limiter's dispatches and the limiter alone are
// printed beside it.
// The blit is no yardstick on lavapipe: its timestamps close before its pixels are written (about
// 0.1-0.3 ms for 1920x1080 while the process spends about as much CPU time on it as on the copy
// pass). Each case also gives the process's CPU time a round, the steadier figure of a CPU
// rasteriser's work on a busy machine. The scene holds detail everywhere and the UI a
// translucent panel over a quarter of it; the checksums of the last frame's output and of the
// limiter's state let two builds be compared byte for byte.
// Run it with lavapipe as the only driver (VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.json).
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/video/pass_timing.h"
#include "tests/gpu/harness_video_context.h"
#include "tests/video/hdr_offscreen.h"
#include "video/hdr_output.h"
#include "video/hdr_shaders.h"
#include "video/post_chain.h"
#include "video/post_shaders.h"
#include "video/post_processing.h"
#include "video/testing.h"

namespace {

constexpr VkExtent2D kExtent{1920, 1080};

using hdr_offscreen::Barrier;

// One texel read and one write a pixel, through the composite's set layout.
const char* const kCopyFs = R"(#version 460
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform sampler2D sceneTex;
void main() { color = texelFetch(sceneTex, ivec2(gl_FragCoord.xy), 0); }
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
  const VkFormat format = VK_FORMAT_A2B10G10R10_UNORM_PACK32;
  if (!video::PrepareHdrObjects(kExtent, format)) return 1;
  video::Hdr().peak = 3;
  video::HdrObjects& hdr = video::Hdr();

  const VkShaderModule vertex = video::CompilePostShader(video::kFullscreenVs, 0);
  const VkShaderModule copyModule = video::CompilePostShader(kCopyFs, 1);
  const VkPipeline copy = vertex == VK_NULL_HANDLE || copyModule == VK_NULL_HANDLE
                              ? VK_NULL_HANDLE
                              : video::MakeFullscreenPipeline(vertex, copyModule, hdr.composite.layout, format);
  if (copy == VK_NULL_HANDLE) return 1;

  hdr_offscreen::Image output, source;
  if (!hdr_offscreen::Make(device, output, format, kExtent,
                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                               VK_IMAGE_USAGE_TRANSFER_SRC_BIT) ||
      !hdr_offscreen::Make(device, source, format, kExtent,
                           VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT))
    return 1;
  const VkImage out = output.image;
  const VkImageView view = output.view;
  // Detail everywhere in the scene, bright patches included; a translucent UI panel.
  const VkDeviceSize bytes = VkDeviceSize(kExtent.width) * kExtent.height * 4;
  vk_harness::Buffer pattern = vk_harness::CreateBuffer(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                                                   VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  auto* texels = static_cast<std::uint8_t*>(pattern.mapped);
  for (std::uint32_t y = 0; y < kExtent.height; ++y)
    for (std::uint32_t x = 0; x < kExtent.width; ++x) {
      std::uint8_t* t = texels + (std::size_t(y) * kExtent.width + x) * 4;
      t[0] = static_cast<std::uint8_t>(x * 7 + y);
      t[1] = static_cast<std::uint8_t>((x / 40 + y / 40) % 3 == 0 ? 250 : (x ^ y) & 0x7F);
      t[2] = static_cast<std::uint8_t>(x + y * 3);
      t[3] = 255;
    }
  vk_harness::SubmitOnce([&](VkCommandBuffer c) {
    Barrier(c, source.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
    Barrier(c, hdr.scene.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0},
                                   {kExtent.width, kExtent.height, 1}};
    vkCmdCopyBufferToImage(c, pattern.buffer, hdr.scene.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    Barrier(c, hdr.scene.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    Barrier(c, hdr.ui.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    video::BeginRendering(c, hdr.ui.view, kExtent, true, {{0, 0, 0, 0}});
    const VkClearAttachment panel{VK_IMAGE_ASPECT_COLOR_BIT, 0, {{{0.3f, 0.6f, 0.9f, 0.5f}}}};
    const VkClearRect rect{{{200, 100}, {kExtent.width / 2, kExtent.height / 2}}, 0, 1};
    vkCmdClearAttachments(c, 1, &panel, 1, &rect);
    video::EndRendering(c);
    Barrier(c, hdr.ui.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  });

  VkPhysicalDeviceProperties properties{};
  vkGetPhysicalDeviceProperties(harness.physical, &properties);
  pass_timing::Timer timer;

  const VkRect2D whole{{0, 0}, kExtent};
  const VkViewport viewport{0, 0, static_cast<float>(kExtent.width), static_cast<float>(kExtent.height), 0, 1};
  const VkImageBlit blitRegion{{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                               {{0, 0, 0}, {static_cast<int32_t>(kExtent.width), static_cast<int32_t>(kExtent.height), 1}},
                               {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                               {{0, 0, 0}, {static_cast<int32_t>(kExtent.width), static_cast<int32_t>(kExtent.height), 1}}};
  const VkImageCopy copyRegion{{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                               {0, 0, 0}, {kExtent.width, kExtent.height, 1}};
  // The scene and UI targets (kept shader-read between rounds) as the chain leaves them, in the
  // colour-attachment layout; the composite moves them on to shader-read.
  auto targetsDrawn = [&](VkCommandBuffer c) {
    Barrier(c, hdr.scene.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    Barrier(c, hdr.ui.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  };
  const struct {
    const char* name;
    std::function<void(VkCommandBuffer)> before, timed, after;
  } cases[] = {
      {"copy pass (1 texel a pixel)",
       [&](VkCommandBuffer c) { Barrier(c, out, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL); },
       [&](VkCommandBuffer c) {
         // Every pixel is written, so nothing is loaded or cleared first.
         VkRenderingAttachmentInfoKHR attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
         attachment.imageView = view;
         attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
         attachment.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
         attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
         VkRenderingInfoKHR rendering{VK_STRUCTURE_TYPE_RENDERING_INFO_KHR};
         rendering.renderArea = whole;
         rendering.layerCount = 1;
         rendering.colorAttachmentCount = 1;
         rendering.pColorAttachments = &attachment;
         video::GetVulkanContext()->cmdBeginRendering(c, &rendering);
         vkCmdSetViewport(c, 0, 1, &viewport);
         vkCmdSetScissor(c, 0, 1, &whole);
         vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_GRAPHICS, copy);
         const VkDescriptorImageInfo scene{hdr.composite.nearest, hdr.scene.view,
                                           VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
         VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
         write.descriptorCount = 1;
         write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
         write.pImageInfo = &scene;
         hdr.composite.pushDescriptorSet(c, VK_PIPELINE_BIND_POINT_GRAPHICS, hdr.composite.layout, 0, 1, &write);
         vkCmdDraw(c, 3, 1, 0, 0);
         video::EndRendering(c);
       }},
      {"vkCmdCopyImage (same extent)",
       [&](VkCommandBuffer c) { Barrier(c, out, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL); },
       [&](VkCommandBuffer c) {
         vkCmdCopyImage(c, source.image, VK_IMAGE_LAYOUT_GENERAL, out, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                        &copyRegion);
       }},
      {"vkCmdBlitImage (nearest)",
       [&](VkCommandBuffer c) {
         Barrier(c, hdr.scene.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
         Barrier(c, out, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
       },
       [&](VkCommandBuffer c) {
         vkCmdBlitImage(c, hdr.scene.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out,
                        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blitRegion, VK_FILTER_NEAREST);
       },
       [&](VkCommandBuffer c) {
         Barrier(c, hdr.scene.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
       }},
      {"composite without the limiter",
       [&](VkCommandBuffer c) {
         targetsDrawn(c);
         hdr.limiter.ready = false;
       },
       [&](VkCommandBuffer c) { video::RecordHdrComposite(c, out, view); }},
      {"composite and limiter",
       [&](VkCommandBuffer c) {
         targetsDrawn(c);
         hdr.limiter.ready = true;
       },
       [&](VkCommandBuffer c) { video::RecordHdrComposite(c, out, view); }},
      {"the limiter alone", [&](VkCommandBuffer) { hdr.limiter.ready = true; },
       [&](VkCommandBuffer c) { video::RecordHdrAverage(c); }},
  };
  // The output of the last round read back and summed, with the limiter's state.
  auto checksum = [&] {
    vk_harness::SubmitOnce([&](VkCommandBuffer c) {
      Barrier(c, out, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0},
                                     {kExtent.width, kExtent.height, 1}};
      vkCmdCopyImageToBuffer(c, out, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, pattern.buffer, 1, &region);
    });
    return pass_timing::Checksum(pattern.mapped, bytes) ^
           pass_timing::Checksum(hdr.composite.stateMapped, video::kHdrStateBytes) * 31;
  };
  std::vector<double> medians, cpu;
  std::vector<std::uint64_t> sums;
  for (const auto& k : cases) {
    const pass_timing::Medians m = timer.Rounds(2, 10, k.timed, k.before, k.after);
    medians.push_back(m.gpuMs);
    cpu.push_back(m.cpuMs);
    sums.push_back(&k - cases == 3 || &k - cases == 4 ? checksum() : 0);
  }
  std::printf("HDR composite, 1920x1080 on %s (median of 10; GPU time, then the process's CPU time a round):\n",
              properties.deviceName);
  for (std::size_t i = 0; i < medians.size(); ++i)
    std::printf("  %-32s %7.2f ms  %5.2fx the copy pass | CPU %7.2f ms %5.2fx%s\n", cases[i].name, medians[i],
                medians[i] / medians[0], cpu[i], cpu[i] / cpu[0],
                sums[i] != 0 ? (" (picture " + std::to_string(sums[i]) + ")").c_str() : "");
  std::printf("  composite and limiter %.2fx the copy pass (goal <= 3x; %.2fx vkCmdCopyImage, %.2fx the blit; CPU "
              "%.2fx)\n",
              medians[4] / medians[0], medians[4] / medians[1], medians[4] / medians[2], cpu[4] / cpu[0]);

  vkDeviceWaitIdle(device);
  vkDestroyPipeline(device, copy, nullptr);
  vkDestroyShaderModule(device, copyModule, nullptr);
  vkDestroyShaderModule(device, vertex, nullptr);
  hdr_offscreen::Destroy(device, output);
  hdr_offscreen::Destroy(device, source);
  vk_harness::DestroyBuffer(pattern);
  video::DestroyHdrObjects();
  return 0;
}
