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
  // As video output fills them for the renderer (without DFMNW_OCCLUSION turning queries off).
  context.occlusionQueries = c.occlusionQueryPrecise;
  if (c.hostQueryReset)
    context.resetQueryPool = reinterpret_cast<PFN_vkResetQueryPool>(vkGetDeviceProcAddr(c.device, "vkResetQueryPool"));
  if (c.externalMemoryHost)
    context.getMemoryHostPointerProperties = reinterpret_cast<PFN_vkGetMemoryHostPointerPropertiesEXT>(
        vkGetDeviceProcAddr(c.device, "vkGetMemoryHostPointerPropertiesEXT"));
  context.intelIntegrated = false;
  return context;
}

}  // namespace vk_harness
