#pragma once
// What the renderer calls of video output's hand-over: the picture handed over, an image
// withdrawn before it is destroyed, and the queue waited idle. Video output's own functions,
// unless a test has put recording fakes in their place (before the renderer's first capture).

#include <vulkan/vulkan.h>

#include <cstdint>

namespace gpu::renderer {

struct VideoCalls {
  void (*submitFrontImage)(VkImage image, uint32_t width, uint32_t height, uint32_t guestWidth, uint32_t guestHeight,
                           float inBetweenTime, float shift, uint64_t readyTime, VkImage floatImage,
                           VkImageView floatView);
  void (*forgetImage)(VkImage image);
  void (*waitQueueIdle)();
};
VideoCalls& Video();

}  // namespace gpu::renderer
