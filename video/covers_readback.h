#pragma once
// The covers picture check's side of a frame slot: a 1/8-size copy of the target blitted after
// the picture draw and copied into a mapped buffer, and its analysis when the slot comes round
// again (after its fence). Only with DFMNW_LOG_COVERS=1. Main-loop thread.

#include <vulkan/vulkan.h>

#include <cstdint>

#include "video/hdr_output.h"

namespace video {

struct FrameSlot;

struct CoversSlot {
  HdrTarget small;  // the target's format, transfer source and destination
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory bufferMemory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  VkExtent2D size{0, 0};
  VkFormat format = VK_FORMAT_UNDEFINED;
  bool ready = false;
  std::uint32_t swapchainWidth = 0, swapchainHeight = 0;
  std::uint64_t number = 0;
  double seconds = 0;
  float betweenTime = 0;
};

// DFMNW_LOG_COVERS is on (the game patches' switch).
bool CoversCheckOn();

// After the picture draw, the rendering ended: the target (colour-attachment layout, left so)
// copied small into the slot's buffer. Nothing when the swapchain can't be read back or is
// under 128 pixels on a side.
void RecordCoversReadback(VkCommandBuffer commands, VkImage target, VkFormat format, VkExtent2D extent,
                          bool readable, float betweenTime, FrameSlot& slot);
// The slot's copy searched and a new finding logged; after the slot's fence.
void AnalyseCoversReadback(FrameSlot& slot);
void DestroyCoversReadback(FrameSlot& slot);

}  // namespace video
