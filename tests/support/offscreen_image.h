#pragma once
// A colour image on the harness's Vulkan device (tests/gpu/vulkan_harness.*) standing in for a
// swapchain image or a render target, and a layout barrier for it. Link vulkan_harness.cpp and
// vk_video.
#include <vulkan/vulkan.h>

#include "tests/gpu/vulkan_harness.h"
#include "video/hdr_output.h"

namespace test_support {

struct OffscreenImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

// False when a step failed; DestroyOffscreenImage takes back what was made either way.
inline bool MakeOffscreenImage(OffscreenImage& out, VkFormat format, VkExtent2D extent, VkImageUsageFlags usage) {
  const VkDevice device = vk_harness::SharedContext().device;
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {extent.width, extent.height, 1};
  info.mipLevels = info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.usage = usage;
  if (vkCreateImage(device, &info, nullptr, &out.image) != VK_SUCCESS) return false;
  VkMemoryRequirements needs{};
  vkGetImageMemoryRequirements(device, out.image, &needs);
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = vk_harness::MemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (vkAllocateMemory(device, &allocate, nullptr, &out.memory) != VK_SUCCESS) return false;
  if (vkBindImageMemory(device, out.image, out.memory, 0) != VK_SUCCESS) return false;
  VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  view.image = out.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = format;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  return vkCreateImageView(device, &view, nullptr, &out.view) == VK_SUCCESS;
}

inline void DestroyOffscreenImage(OffscreenImage& image) {
  const VkDevice device = vk_harness::SharedContext().device;
  if (image.view != VK_NULL_HANDLE) vkDestroyImageView(device, image.view, nullptr);
  if (image.image != VK_NULL_HANDLE) vkDestroyImage(device, image.image, nullptr);
  if (image.memory != VK_NULL_HANDLE) vkFreeMemory(device, image.memory, nullptr);
  image = OffscreenImage{};
}

// By default everything before waits for all that was written.
inline void Barrier(VkCommandBuffer c, VkImage image, VkImageLayout from, VkImageLayout to,
                    VkAccessFlags src = VK_ACCESS_MEMORY_WRITE_BIT,
                    VkAccessFlags dst = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
                    VkPipelineStageFlags srcStage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                    VkPipelineStageFlags dstStage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT) {
  video::ImageBarrier(c, image, from, to, src, dst, srcStage, dstStage);
}

}  // namespace test_support
