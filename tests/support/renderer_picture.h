/*
 * Creates a one-colour Vulkan image on the video context's device and later destroys it.
 * MakeRendererPicture allocates the image, then clears it through RecordOnce, which returns only
 * once the queue is idle, so the picture is ready for use on return. Each function dereferences
 * GetVulkanContext, so the context must exist first.
 */
#pragma once
// A picture as the renderer hands it to video output: an R8G8B8A8 image on the shared device,
// kept in the general layout, here filled with one colour.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <mutex>

#include "video/hand_over.h"
#include "video/hdr_output.h"
#include "video/video_state.h"
#include "video/vulkan_context.h"

namespace test_support {

// Plain handles with no destructor: the holder passes them to DestroyRendererPicture once, and a
// copy refers to the same image.
struct RendererPicture {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
};

// Commands recorded by `record`, submitted on the shared queue and waited for.
template <typename Record>
inline void RecordOnce(Record record) {
  const video::VulkanContext& c = *video::GetVulkanContext();
  VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  poolInfo.queueFamilyIndex = c.queueFamily;
  VkCommandPool pool = VK_NULL_HANDLE;
  vkCreateCommandPool(c.device, &poolInfo, nullptr, &pool);
  VkCommandBufferAllocateInfo commandInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  commandInfo.commandPool = pool;
  commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  commandInfo.commandBufferCount = 1;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  vkAllocateCommandBuffers(c.device, &commandInfo, &commands);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkBeginCommandBuffer(commands, &begin);
  record(commands);
  vkEndCommandBuffer(commands);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands;
  {
    // Vulkan requires access to a queue to be serialised between threads, for the idle wait as
    // well as the submit, so the lock covers both.
    std::lock_guard lock(video::QueueMutex());
    vkQueueSubmit(c.queue, 1, &submit, VK_NULL_HANDLE);
    vkQueueWaitIdle(c.queue);
  }
  // Also frees the command buffer, which is allowed only because the queue has finished with it.
  vkDestroyCommandPool(c.device, pool, nullptr);
}

inline RendererPicture MakeRendererPicture(std::uint32_t width, std::uint32_t height, VkClearColorValue colour) {
  const video::VulkanContext& c = *video::GetVulkanContext();
  RendererPicture picture;
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  // UNORM takes the clear colour from the float32 values: 0.2 is stored as 51, 1.0 as 255.
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {width, height, 1};
  info.mipLevels = info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  // On failure both handles are null.
  if (vkCreateImage(c.device, &info, nullptr, &picture.image) != VK_SUCCESS) return {};
  VkMemoryRequirements needs{};
  vkGetImageMemoryRequirements(c.device, picture.image, &needs);
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = static_cast<std::uint32_t>(video::FindMemoryType(needs.memoryTypeBits, 1));
  vkAllocateMemory(c.device, &allocate, nullptr, &picture.memory);
  vkBindImageMemory(c.device, picture.image, picture.memory, 0);

  RecordOnce([&](VkCommandBuffer commands) {
    // UNDEFINED matches the zero-initialised initialLayout and lets the old contents go, since the
    // clear overwrites every pixel.
    video::ImageBarrier(commands, picture.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                        VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(commands, picture.image, VK_IMAGE_LAYOUT_GENERAL, &colour, 1, &range);
  });
  return picture;
}

// As the renderer does before it destroys a picture it handed over.
inline void DestroyRendererPicture(RendererPicture& picture) {
  const video::VulkanContext& c = *video::GetVulkanContext();
  // Forgotten while the handle is still valid; submitted commands must then finish before the
  // image is destroyed, and its memory goes last.
  video::ForgetImage(picture.image);
  video::WaitQueueIdle();
  vkDestroyImage(c.device, picture.image, nullptr);
  vkFreeMemory(c.device, picture.memory, nullptr);
  picture = {};
}

}  // namespace test_support
