/*
 * Fills a backend record from the shared Vulkan context and renders caller-recorded commands to
 * pixels on the CPU. RenderUi does a whole round trip per call: it makes a target and a readback
 * buffer, clears and draws in one submission, copies the image out, reorders the bytes to RGB and
 * destroys both. Nothing is kept between calls except the shared context.
 */
#pragma once
// The UI on the harness's Vulkan device, for the renderer's tests and benchmark: the backend
// record of that device and an offscreen colour image standing in for a swapchain image.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gpu/vulkan_harness.h"
#include "tests/support/offscreen_image.h"
#include "ui/backend_info.h"

namespace ui_harness {

// The mutex is stored as a bare pointer, so the caller keeps it alive as long as the record is in
// use. A pipeline drawn inside RenderUi must be built for the format passed there, so give both
// functions the same one.
inline ui::BackendInfo HarnessBackend(std::mutex* queue_mutex, VkFormat format) {
  const vk_harness::Context& c = vk_harness::SharedContext();
  ui::BackendInfo info;
  info.instance = c.instance;
  info.physical_device = c.physical;
  info.device = c.device;
  info.queue_family = c.family;
  info.queue = c.queue;
  info.queue_mutex = queue_mutex;
  info.api_version = VK_API_VERSION_1_2;
  info.color_format = format;
  return info;
}

using Target = test_support::OffscreenImage;
using test_support::Barrier;

inline bool MakeTarget(Target& t, VkFormat format, VkExtent2D extent, VkImageUsageFlags usage) {
  return test_support::MakeOffscreenImage(t, format, extent, usage);
}

inline void DestroyTarget(Target& t) { test_support::DestroyOffscreenImage(t); }

// Records into a cleared target of that format and size, inside dynamic rendering; its RGB
// bytes read back.
inline std::vector<uint8_t> RenderUi(VkFormat format, VkExtent2D extent,
                                     const std::function<void(VkCommandBuffer)>& record) {
  const uint32_t width = extent.width, height = extent.height;
  const vk_harness::Context& c = vk_harness::SharedContext();
  // Dynamic rendering is not core in Vulkan 1.2, the version HarnessBackend reports, so the KHR
  // entry points are fetched from the device.
  auto begin = reinterpret_cast<PFN_vkCmdBeginRenderingKHR>(vkGetDeviceProcAddr(c.device, "vkCmdBeginRenderingKHR"));
  auto end = reinterpret_cast<PFN_vkCmdEndRenderingKHR>(vkGetDeviceProcAddr(c.device, "vkCmdEndRenderingKHR"));
  Target target;
  EXPECT_TRUE(MakeTarget(target, format, extent,
                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT));
  // Four bytes per pixel: the format must be a 32-bit one.
  vk_harness::Buffer readback = vk_harness::CreateBuffer(width * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  const bool submitted = vk_harness::SubmitOnce([&](VkCommandBuffer commands) {
    // UNDEFINED lets the old contents go, which is fine because the load op clears them.
    Barrier(commands, target.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    attachment.imageView = target.view;
    attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.clearValue.color = {{0.02f, 0.025f, 0.035f, 1.0f}};
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, extent};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &attachment;
    begin(commands, &rendering);
    // The callback runs inside an open rendering instance, so it may not begin another or record
    // copies.
    record(commands);
    end(commands);
    Barrier(commands, target.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // Zero row length and image height mean tightly packed rows, which the index arithmetic below
    // depends on.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(commands, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &copy);
  });
  EXPECT_TRUE(submitted);
  std::vector<uint8_t> rgb(width * height * 3);
  const auto* bytes = static_cast<const uint8_t*>(readback.mapped);
  // Any other format is read as red first. For BGRA, pixel 1 takes red from byte 6, green from 5
  // and blue from 4; alpha is dropped.
  const bool bgra = format == VK_FORMAT_B8G8R8A8_UNORM;
  for (uint32_t i = 0; i < width * height; ++i) {
    rgb[i * 3 + 0] = bytes[i * 4 + (bgra ? 2 : 0)];
    rgb[i * 3 + 1] = bytes[i * 4 + 1];
    rgb[i * 3 + 2] = bytes[i * 4 + (bgra ? 0 : 2)];
  }
  vk_harness::DestroyBuffer(readback);
  DestroyTarget(target);
  return rgb;
}

}  // namespace ui_harness
