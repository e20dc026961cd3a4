// The one Vulkan device of the program, which video output opens and the renderer borrows,
// and the mutex that every use of its one queue holds.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <mutex>

namespace video {

// Filled once by video start-up, right after its first swapchain attempt; never changed or
// destroyed afterwards.
struct VulkanContext {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  uint32_t queueFamily = 0;
  VkQueue queue = VK_NULL_HANDLE;  // queue 0 of queueFamily, the program's only queue
  std::mutex* queueMutex = nullptr;
  // Null when VK_EXT_external_memory_host is not enabled.
  PFN_vkGetMemoryHostPointerPropertiesEXT getMemoryHostPointerProperties = nullptr;
  PFN_vkCmdBeginRenderingKHR cmdBeginRendering = nullptr;
  PFN_vkCmdEndRenderingKHR cmdEndRendering = nullptr;
  uint32_t shadingRateWidth = 0;  // 0 by 0: off
  uint32_t shadingRateHeight = 0;
  bool occlusionQueries = false;  // precise occlusion queries counted on the GPU
  // Null when query pools must be reset in command buffers.
  PFN_vkResetQueryPool resetQueryPool = nullptr;
  bool intelIntegrated = false;
};

// The context once it is filled; null before, and when start-up failed.
const VulkanContext* GetVulkanContext();

// The queue mutex: held by every vkQueueSubmit, vkQueuePresentKHR and vkQueueWaitIdle.
std::mutex& QueueMutex();

namespace detail {
// The queue as soon as it exists, before the context is filled (suspensions wait on it).
// Called with the queue mutex held.
VkQueue QueueLocked();
void SetQueueLocked(VkQueue queue);
// Fills the context and then sets its ready flag.
void PublishVulkanContext(const VulkanContext& context);
}  // namespace detail

}  // namespace video
