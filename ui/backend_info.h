// What video output hands the UI to draw with: its device, its one graphics queue and the
// queue's mutex, shared with every other submitter.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <mutex>

namespace ui {

struct BackendInfo {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  VkQueue queue = VK_NULL_HANDLE;
  std::mutex* queue_mutex = nullptr;
  uint32_t api_version = 0;
  VkFormat color_format = VK_FORMAT_UNDEFINED;
};

// Prints "[ui] Vulkan error %d" for every non-zero result; true for VK_SUCCESS.
bool CheckVulkanResult(VkResult result);

}  // namespace ui
