#pragma once
// Copies of a rectangle of a colour image into host memory, and their conversion into a
// capture. The presenter records one readback for each copy a frame's capture requests need,
// after the picture is drawn and before the UI goes over it, and converts them once the frame's
// fence has signalled.

#include <vulkan/vulkan.h>

#include <cstdint>

#include "video/frame_capture.h"

namespace video {

// A buffer of width × height texels of 4 bytes (8 for R16G16B16A16_SFLOAT), rows packed, and the format they were copied
// from. An empty readback has no buffer.
struct Readback {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;
};

// Records the copy of `rect` of `image` (in `layout`, moved to transfer-source layout and back)
// into a new host-visible buffer, with the barrier that makes it visible to host reads. False,
// with nothing recorded, when the buffer or its memory can't be made.
bool RecordReadback(VkCommandBuffer commands, VkImage image, VkImageLayout layout, VkFormat format,
                    VkRect2D rect, Readback& out);

// The readback as red, green, blue bytes; empty for formats other than the four 8-bit RGBA and
// BGRA ones, or when the memory can't be mapped. The buffer and its memory are freed either way.
CapturedFrame ReadbackToRgb(Readback& readback);

std::uint32_t ReadbackTexelBytes(VkFormat format);
// A host-visible, coherent transfer-destination buffer with its memory bound; on false the
// caller frees what was made.
bool MakeHostBuffer(VkDeviceSize bytes, VkBuffer& buffer, VkDeviceMemory& memory);
void FreeReadback(Readback& readback);

}  // namespace video
