#pragma once
// What a frame needs of the post-processing chain before the chain itself: the still-picture
// image a host-memory picture is uploaded into, the frame slots' staging buffers, the image
// barrier, and the answer whether the chain's pipelines can run. The chain isn't built yet, so
// every picture takes the blit fall-back. Main thread.

#include <vulkan/vulkan.h>

#include <cstdint>

#include "video/hdr_output.h"
#include "video/video_state.h"

namespace video {

// False: the chain can't run and the frame blits its picture.
bool BuildScalePipelines();

// The still-picture image (B8G8R8A8_UNORM) at this size, made again after the queue went idle
// when the size changed; null when it can't be made.
const HdrTarget& EnsureStillImage(std::uint32_t width, std::uint32_t height);
// The still-picture image as it is, and the size it was made for (0 by 0: none).
const HdrTarget& StillImage();
VkExtent2D StillImageSize();

// The slot's staging buffer holding at least `bytes`; it only grows. False when it can't be
// made (the slot then has none).
bool ReserveStagingBuffer(FrameSlot& slot, VkDeviceSize bytes);

inline void RecordImageBarrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                               VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                               VkPipelineStageFlags dstStage) {
  ImageBarrier(commands, image, from, to, srcAccess, dstAccess, srcStage, dstStage);
}

// Frees the still-picture image and the slots' staging buffers (shutdown).
void DestroyPostProcessing();

}  // namespace video
