// Least forms of the present thread's shared records, for the swapchain, the pump and
// shutdown to call until the present thread is built: nothing is ever queued, and the present
// thread has nothing to wait on. And what the command processor calls at each swap: the
// first front buffer's line (the frame road adds the rest).
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "video/refresh_grid.h"

namespace video {

// What the present thread waits on: the swapchain and its generation.
struct PresentWaitTarget {
  std::mutex mutex;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  uint64_t generation = 0;  // current; 0 when none
  uint64_t counter = 0;
};
PresentWaitTarget& PresentTarget();
// Under the target's mutex: no swapchain, so the present thread waits on nothing more.
void ClearPresentWaitTarget();

// The presents the present thread is to time.
struct PresentQueue {
  std::mutex mutex;
};
PresentQueue& Presents();
// Under the queue's mutex: drops the queued presents of a swapchain generation.
void DropPresentsOfGeneration(uint64_t generation);

// Body of "dfmnw-present".
void PresentThreadMain();

// The front buffer of a swap the renderer couldn't capture, with texture fetch constant 0.
// The first call prints the "[video] first front buffer" line.
void NoteFrontBuffer(const uint32_t* fetch, uint32_t width, uint32_t height);

}  // namespace video
