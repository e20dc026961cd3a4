#include "video/stand_ins.h"

namespace video {

bool CreateSwapchain() { return false; }
VkExtent2D SwapchainExtent() { return {0, 0}; }
VkFormat SwapchainFormat() { return VK_FORMAT_B8G8R8A8_UNORM; }
std::string SwapchainDescription() { return {}; }
bool HdrOutputInForce() { return false; }

PresentWaitTarget& PresentTarget() {
  static PresentWaitTarget target;
  return target;
}

void ClearPresentWaitTarget() {
  PresentWaitTarget& target = PresentTarget();
  std::lock_guard lock(target.mutex);
  target.swapchain = VK_NULL_HANDLE;
  target.generation = 0;
}

PresentQueue& Presents() {
  static PresentQueue queue;
  return queue;
}

void PresentThreadMain() {}

}  // namespace video
