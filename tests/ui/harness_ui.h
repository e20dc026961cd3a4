#pragma once
// The UI on the harness's Vulkan device, for the renderer's tests and benchmark: the backend
// record of that device and an offscreen colour image standing in for a swapchain image.
#include <vulkan/vulkan.h>

#include <mutex>

#include "tests/gpu/vulkan_harness.h"
#include "ui/backend_info.h"

namespace ui_harness {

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

struct Target {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

// False when a step failed; DestroyTarget takes back what was made either way.
inline bool MakeTarget(Target& t, VkFormat format, VkExtent2D extent, VkImageUsageFlags usage) {
  const VkDevice device = vk_harness::SharedContext().device;
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {extent.width, extent.height, 1};
  info.mipLevels = info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.usage = usage;
  if (vkCreateImage(device, &info, nullptr, &t.image) != VK_SUCCESS) return false;
  VkMemoryRequirements needs{};
  vkGetImageMemoryRequirements(device, t.image, &needs);
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = vk_harness::MemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (vkAllocateMemory(device, &allocate, nullptr, &t.memory) != VK_SUCCESS) return false;
  if (vkBindImageMemory(device, t.image, t.memory, 0) != VK_SUCCESS) return false;
  VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  view.image = t.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = format;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  return vkCreateImageView(device, &view, nullptr, &t.view) == VK_SUCCESS;
}

inline void DestroyTarget(Target& t) {
  const VkDevice device = vk_harness::SharedContext().device;
  if (t.view != VK_NULL_HANDLE) vkDestroyImageView(device, t.view, nullptr);
  if (t.image != VK_NULL_HANDLE) vkDestroyImage(device, t.image, nullptr);
  if (t.memory != VK_NULL_HANDLE) vkFreeMemory(device, t.memory, nullptr);
  t = Target{};
}

inline void Barrier(VkCommandBuffer c, VkImage image, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &barrier);
}

}  // namespace ui_harness
