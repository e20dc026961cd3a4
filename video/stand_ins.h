// Least forms of the swapchain and of the present thread's shared records, for video
// start-up, the pump and shutdown to call until those are built: no swapchain is ever made,
// so the pump keeps trying, and the present thread has nothing to wait on.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace video {

// Makes the swapchain for the window's surface; false when none was made.
bool CreateSwapchain();
// The swapchain's size (0 by 0 without one), its format and its description for the
// "Present" fact (empty without one).
VkExtent2D SwapchainExtent();
VkFormat SwapchainFormat();
std::string SwapchainDescription();
// Whether HDR output is in force on the swapchain.
bool HdrOutputInForce();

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

// Body of "dfmnw-present".
void PresentThreadMain();

}  // namespace video
