// The window's swapchain and what lives with it: the choice of HDR10 or standard range, the
// present mode, the image count, the per-image views and semaphores, and under HDR the
// offscreen targets and the composite. CreateSwapchain is called by video start-up and by the
// pump for each rebuild (after it waited the queue idle and called DestroySwapchain). Main
// thread; the present thread sees the handle only through the present-wait target.
#pragma once

#include <vulkan/vulkan.h>

#include <string>
#include <vector>

#include "video/swapchain_choice.h"

namespace video {

struct SwapchainRecord {
  VkSwapchainKHR handle = VK_NULL_HANDLE;
  VkExtent2D extent{0, 0};
  VkSurfaceFormatKHR format{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
  std::vector<VkImage> images;
  std::vector<VkImageView> views;
  std::vector<VkSemaphore> semaphores;  // one an image, for the pump's submission and present
  bool transferSource = false;          // captures can read the images back

  // HDR composite and HDR10 (PQ): set and cleared together.
  bool hdrComposite = false;
  bool hdr10 = false;
  HdrLatches latches;
  float highlightScale = 1;
  float framePeak = 1;  // the highlight scale after the frame-average limiter

  std::string modeText = "Standard range";
  std::string description;
  const char* rebuildReason = nullptr;  // set by the pump before a rebuild
  bool formatLogged = false;
  VkSurfaceFormatKHR lastLoggedFormat{};
  int lastPresentKey = -1;
  int lastAutoChoice = -2;
  SizeLog sizes;
  bool madeBefore = false;
  uint64_t generation = 0;
};

SwapchainRecord& Swapchain();

// True when a swapchain was made; false while minimised or when a call failed (the pump tries
// again).
bool CreateSwapchain();
// The caller has waited the queue idle.
void DestroySwapchain();

// From any thread: the swapchain's size (0 by 0 without one) and format.
VkExtent2D SwapchainExtent();
VkFormat SwapchainFormat();
// Main thread: the description for the "Present" fact (empty without a swapchain).
std::string SwapchainDescription();
bool IsHdrOutput();
// "HDR10 (PQ), up to 600 nits" or "Standard range", for the settings menu.
std::string HdrModeText();

// The HDR objects failed: standard range for the rest of the run.
void TurnToStandardRange(SwapchainRecord& record, std::span<const VkSurfaceFormatKHR> formats);

// A failing call of this swapchain's making: its "[video] %s failed: %d" line once a run for
// each call and result (the pump retries every 16 ms); false.
bool CheckSwapchainCall(VkResult result, const char* what);

}  // namespace video
