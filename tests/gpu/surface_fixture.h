#pragma once
// What the untile, capture and resolve tests on lavapipe share: the renderer brought up on
// the harness with the real write guard, guest physical memory written by the "CPU" and
// read as the reference reads it, and storage images of the test's own.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gpu/guard/guard.h"
#include "gpu/renderer/guest_memory.h"
#include "platform/crash_handlers.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/gpu/vulkan_harness.h"

namespace surface_fixture {

// Once a process: the guard, its fault handler and the renderer's set-up.
inline bool BringUpRenderer() {
  static const bool ready = [] {
    gpu::guard::Init();
    platform::InstallCrashHandlers(gpu::guard::OnHostFault, nullptr);
    bool up = false;
    renderer_harness::OnCommandProcessor([&] { up = renderer_harness::BringUp(); });
    return up;
  }();
  return ready;
}

// Guest physical memory as the reference reads it (address & 0x1FFFFFFF).
inline uint8_t* Guest() { return gpu::renderer::SharedMemory().physicalHost; }

// Random bytes into [address, address + size).
inline void FillGuest(uint32_t address, uint32_t size, uint32_t seed) {
  std::mt19937 random(seed);
  uint8_t* at = Guest() + (address & 0x1FFFFFFFu);
  for (uint32_t i = 0; i < size; i += 4) {
    const uint32_t word = random();
    std::memcpy(at + i, &word, 4);
  }
}

struct StorageImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  uint32_t width = 0, height = 0;
};

// A 2D storage image in the general layout, cleared to zero.
inline StorageImage MakeStorageImage(VkFormat format, uint32_t width, uint32_t height,
                                     VkImageUsageFlags usage = VK_IMAGE_USAGE_STORAGE_BIT) {
  const VkDevice device = vk_harness::SharedContext().device;
  StorageImage s;
  s.width = width;
  s.height = height;
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, 1};
  info.mipLevels = info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.usage = usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  vkCreateImage(device, &info, nullptr, &s.image);
  VkMemoryRequirements needs{};
  vkGetImageMemoryRequirements(device, s.image, &needs);
  VkMemoryAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = vk_harness::MemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  vkAllocateMemory(device, &allocate, nullptr, &s.memory);
  vkBindImageMemory(device, s.image, s.memory, 0);
  VkImageViewCreateInfo view{};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = s.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = format;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCreateImageView(device, &view, nullptr, &s.view);
  std::lock_guard queue(video::QueueMutex());
  vk_harness::SubmitOnce([&](VkCommandBuffer c) {
    VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = s.image;
    barrier.subresourceRange = view.subresourceRange;
    vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &barrier);
    const VkClearColorValue zero{};
    vkCmdClearColorImage(c, s.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &view.subresourceRange);
    VkMemoryBarrier after{};
  after.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    after.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    after.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &after, 0,
                         nullptr, 0, nullptr);
  });
  return s;
}

// `bytes` into mip 0, layer 0 of a colour image in the general layout, tightly packed.
inline void UploadImage(VkImage image, const void* bytes, size_t size, uint32_t width, uint32_t height) {
  vk_harness::Buffer staging = vk_harness::CreateBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  std::memcpy(staging.mapped, bytes, size);
  {
    std::lock_guard queue(video::QueueMutex());  // the renderer submits under it too
    vk_harness::SubmitOnce([&](VkCommandBuffer c) {
      VkBufferImageCopy region{};
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.imageExtent = {width, height, 1};
      vkCmdCopyBufferToImage(c, staging.buffer, image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    });
  }
  vk_harness::DestroyBuffer(staging);
}

inline void DestroyStorageImage(StorageImage& s) {
  const VkDevice device = vk_harness::SharedContext().device;
  vkDestroyImageView(device, s.view, nullptr);
  vkDestroyImage(device, s.image, nullptr);
  vkFreeMemory(device, s.memory, nullptr);
  s = {};
}

inline std::vector<uint32_t> ImageWords(const StorageImage& s) {
  const std::vector<uint8_t> bytes = renderer_harness::ReadImage(s.image, s.width, s.height, 4);
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

// Fails the test for every validation message since the last call.
inline void ExpectNoValidationMessages() {
  for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
}

}  // namespace surface_fixture
