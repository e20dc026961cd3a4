// Readbacks of a colour image (see capture_readback.h).

#include "video/capture_readback.h"

#include "video/hdr_output.h"
#include "video/vulkan_context.h"

namespace video {
namespace {

// Null handles are skipped and the readback is reset at the end, so freeing the same one twice
// does nothing the second time.
void Free(VkDevice device, Readback& readback) {
  if (readback.buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, readback.buffer, nullptr);
  if (readback.memory != VK_NULL_HANDLE) vkFreeMemory(device, readback.memory, nullptr);
  readback = Readback{};
}

}  // namespace

// RecordReadback sizes its buffer from this. Every format but the half-float one counts as 4
// bytes, so a format with another texel size needs a case here before it is read back, or the copy
// would run past the buffer.
std::uint32_t ReadbackTexelBytes(VkFormat format) { return format == VK_FORMAT_R16G16B16A16_SFLOAT ? 8 : 4; }

// The context is used without a null check, so callers make sure it exists first. Both handles
// must come in null: when the buffer can't be created, `memory` is left as it was, and the
// caller's clean-up looks at it.
bool MakeHostBuffer(VkDeviceSize bytes, VkBuffer& buffer, VkDeviceMemory& memory) {
  const VkDevice device = GetVulkanContext()->device;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = bytes;
  info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS) {
    buffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements needs{};
  vkGetBufferMemoryRequirements(device, buffer, &needs);
  // Coherent memory lets the mapped bytes be read without invalidating the range first.
  const int type = FindMemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                            VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = static_cast<uint32_t>(type);
  // The negative type is tested first, so the index cast from it never reaches the allocation.
  if (type < 0 || vkAllocateMemory(device, &allocate, nullptr, &memory) != VK_SUCCESS) {
    memory = VK_NULL_HANDLE;
    return false;
  }
  return vkBindBufferMemory(device, buffer, memory, 0) == VK_SUCCESS;
}

void FreeReadback(Readback& readback) {
  if (const VulkanContext* context = GetVulkanContext()) Free(context->device, readback);
}

bool RecordReadback(VkCommandBuffer commands, VkImage image, VkImageLayout layout, VkFormat format,
                    VkRect2D rect, Readback& out) {
  // Emptied before the first check, so every false return leaves a readback without a buffer,
  // which is how AnswerFrameCaptures tells that there is nothing to convert.
  out = Readback{};
  const VulkanContext* context = GetVulkanContext();
  if (context == nullptr || rect.extent.width == 0 || rect.extent.height == 0) return false;
  Readback made;
  // The cast to VkDeviceSize comes first so that the whole product is 64-bit. A 640 × 360
  // rectangle takes 640 * 360 * 4 = 921600 bytes, or 1843200 in the half-float format.
  if (!MakeHostBuffer(VkDeviceSize(rect.extent.width) * rect.extent.height * ReadbackTexelBytes(format), made.buffer,
                      made.memory)) {
    // The buffer may exist without its memory here; freeing checks each handle on its own.
    FreeReadback(made);
    return false;
  }
  made.width = rect.extent.width;
  made.height = rect.extent.height;
  made.format = format;

  constexpr VkPipelineStageFlags kAll = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  // The function isn't told what wrote the image last, so the barrier waits for all earlier
  // commands and any memory write.
  ImageBarrier(commands, image, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_MEMORY_WRITE_BIT,
               VK_ACCESS_TRANSFER_READ_BIT, kAll, VK_PIPELINE_STAGE_TRANSFER_BIT);
  // Row length and image height stay 0, which means tightly packed rows; ReadbackToRgb relies on
  // that when it steps through the texels with one index. The rectangle must lie inside the image.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageOffset = {rect.offset.x, rect.offset.y, 0};
  region.imageExtent = {rect.extent.width, rect.extent.height, 1};
  vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, made.buffer, 1, &region);
  // Going back to the caller's layout lets several readbacks of one image be recorded in a row,
  // each starting from the same `layout`.
  ImageBarrier(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, layout, VK_ACCESS_TRANSFER_READ_BIT,
               VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, kAll);
  // The fence alone doesn't make the transfer's writes visible to the CPU; this barrier to the
  // host stage does.
  VkBufferMemoryBarrier host{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
  host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  host.srcQueueFamilyIndex = host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  host.buffer = made.buffer;
  host.size = VK_WHOLE_SIZE;
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr,
                       1, &host, 0, nullptr);
  out = made;
  return true;
}

// Call it only after the fence of the commands that fill the buffer has signalled: it reads the
// memory and then destroys the buffer.
CapturedFrame ReadbackToRgb(Readback& readback) {
  CapturedFrame frame;
  const VulkanContext* context = GetVulkanContext();
  if (context == nullptr || readback.buffer == VK_NULL_HANDLE) return frame;
  VkDevice device = context->device;
  const bool rgba = readback.format == VK_FORMAT_R8G8B8A8_UNORM || readback.format == VK_FORMAT_R8G8B8A8_SRGB;
  const bool bgra = readback.format == VK_FORMAT_B8G8R8A8_UNORM || readback.format == VK_FORMAT_B8G8R8A8_SRGB;
  void* mapped = nullptr;
  if ((rgba || bgra) && vkMapMemory(device, readback.memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS) {
    const std::size_t texels = std::size_t(readback.width) * readback.height;
    const auto* source = static_cast<const std::uint8_t*>(mapped);
    frame.width = readback.width;
    frame.height = readback.height;
    frame.rgb.resize(texels * 3);
    // Red and blue trade places for BGRA: the bytes 10, 20, 30, 255 become red 30, green 20, blue
    // 10. The fourth byte is dropped.
    const int red = bgra ? 2 : 0, blue = bgra ? 0 : 2;
    for (std::size_t i = 0; i < texels; ++i) {
      frame.rgb[i * 3 + 0] = source[i * 4 + red];
      frame.rgb[i * 3 + 1] = source[i * 4 + 1];
      frame.rgb[i * 3 + 2] = source[i * 4 + blue];
    }
    vkUnmapMemory(device, readback.memory);
  }
  Free(device, readback);
  return frame;
}

}  // namespace video
