#pragma once
// The harness's device as video output's context, for tests that run video or renderer code
// without a window: video::UseVulkanContextForTesting(vk_harness::VideoContext()).
#include "tests/gpu/vulkan_harness.h"
#include "video/vulkan_context.h"

namespace vk_harness {

inline video::VulkanContext VideoContext() {
  const Context& c = SharedContext();
  video::VulkanContext context;
  context.instance = c.instance;
  context.physicalDevice = c.physical;
  context.device = c.device;
  context.queueFamily = c.family;
  context.queue = c.queue;
  // Null unless the harness's device enabled dynamic rendering.
  context.cmdBeginRendering = reinterpret_cast<PFN_vkCmdBeginRenderingKHR>(
      vkGetDeviceProcAddr(c.device, "vkCmdBeginRenderingKHR"));
  context.cmdEndRendering = reinterpret_cast<PFN_vkCmdEndRenderingKHR>(
      vkGetDeviceProcAddr(c.device, "vkCmdEndRenderingKHR"));
  return context;
}

}  // namespace vk_harness
