// The chain's resources a frame needs (see post_processing.h).

#include "video/post_processing.h"

#include "video/hand_over.h"
#include "video/video_output.h"
#include "video/vulkan_context.h"

namespace video {
namespace {

HdrTarget g_still;
VkExtent2D g_still_size{0, 0};

VkDevice Device() { return detail::State().device; }

void FreeStaging(FrameSlot& slot) {
  if (slot.stagingMapped != nullptr) vkUnmapMemory(Device(), slot.stagingMemory);
  if (slot.staging != VK_NULL_HANDLE) vkDestroyBuffer(Device(), slot.staging, nullptr);
  if (slot.stagingMemory != VK_NULL_HANDLE) vkFreeMemory(Device(), slot.stagingMemory, nullptr);
  slot.staging = VK_NULL_HANDLE;
  slot.stagingMemory = VK_NULL_HANDLE;
  slot.stagingMapped = nullptr;
  slot.stagingBytes = 0;
}

}  // namespace

bool BuildScalePipelines() { return false; }

const HdrTarget& EnsureStillImage(std::uint32_t width, std::uint32_t height) {
  if (g_still.image != VK_NULL_HANDLE && g_still_size.width == width && g_still_size.height == height)
    return g_still;
  if (g_still.image != VK_NULL_HANDLE || g_still.memory != VK_NULL_HANDLE) {
    WaitQueueIdle();  // a submitted frame may still read the old image
    DestroyHdrTarget(g_still);
  }
  g_still_size = {0, 0};
  if (CreateHdrTarget(g_still, {width, height},
                      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                      "vkCreateImage")) {
    g_still_size = {width, height};
  } else {
    DestroyHdrTarget(g_still);
  }
  return g_still;
}

const HdrTarget& StillImage() { return g_still; }
VkExtent2D StillImageSize() { return g_still_size; }

bool ReserveStagingBuffer(FrameSlot& slot, VkDeviceSize bytes) {
  if (slot.staging != VK_NULL_HANDLE && slot.stagingBytes >= bytes) return true;
  // The slot's fence has signalled, so its last upload is done with the old buffer.
  FreeStaging(slot);
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = bytes;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (!CheckVulkanResult(vkCreateBuffer(Device(), &info, nullptr, &slot.staging), "vkCreateBuffer")) {
    slot.staging = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements needs{};
  vkGetBufferMemoryRequirements(Device(), slot.staging, &needs);
  const int type =
      FindMemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = static_cast<uint32_t>(type);
  if (type < 0 ||
      !CheckVulkanResult(vkAllocateMemory(Device(), &allocate, nullptr, &slot.stagingMemory), "vkAllocateMemory") ||
      !CheckVulkanResult(vkBindBufferMemory(Device(), slot.staging, slot.stagingMemory, 0), "vkBindBufferMemory") ||
      !CheckVulkanResult(vkMapMemory(Device(), slot.stagingMemory, 0, VK_WHOLE_SIZE, 0, &slot.stagingMapped),
                         "vkMapMemory")) {
    slot.stagingMapped = nullptr;
    FreeStaging(slot);
    return false;
  }
  slot.stagingBytes = bytes;
  return true;
}

void DestroyPostProcessing() {
  DestroyHdrTarget(g_still);
  g_still_size = {0, 0};
  for (FrameSlot& slot : detail::State().slots) {
    FreeStaging(slot);
    if (slot.sourceView != VK_NULL_HANDLE) vkDestroyImageView(Device(), slot.sourceView, nullptr);
    slot.sourceView = VK_NULL_HANDLE;
  }
}

}  // namespace video
