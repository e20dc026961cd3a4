#pragma once
// The Vulkan entry points the renderer calls, in one table loaded at set-up: the device's
// through vkGetDeviceProcAddr (no loader trampolines), the physical device's through
// vkGetInstanceProcAddr. Tests put their own loader in place to wrap entries (counting
// recorded commands, injecting results) or to stand in for the whole device and queue.

#include <vulkan/vulkan.h>

namespace video {
struct VulkanContext;
}

namespace gpu::renderer {

struct DeviceCommands {
  PFN_vkGetPhysicalDeviceProperties2 getPhysicalDeviceProperties2 = nullptr;
  PFN_vkGetPhysicalDeviceFeatures getPhysicalDeviceFeatures = nullptr;
  PFN_vkGetPhysicalDeviceMemoryProperties getPhysicalDeviceMemoryProperties = nullptr;
  PFN_vkGetPhysicalDeviceMemoryProperties2 getPhysicalDeviceMemoryProperties2 = nullptr;
  PFN_vkEnumerateDeviceExtensionProperties enumerateDeviceExtensionProperties = nullptr;
  PFN_vkGetDeviceProcAddr getDeviceProcAddr = nullptr;

  PFN_vkCreateCommandPool createCommandPool = nullptr;
  PFN_vkAllocateCommandBuffers allocateCommandBuffers = nullptr;
  PFN_vkCreateFence createFence = nullptr;
  PFN_vkResetFences resetFences = nullptr;
  PFN_vkGetFenceStatus getFenceStatus = nullptr;
  PFN_vkWaitForFences waitForFences = nullptr;
  PFN_vkResetCommandBuffer resetCommandBuffer = nullptr;
  PFN_vkBeginCommandBuffer beginCommandBuffer = nullptr;
  PFN_vkEndCommandBuffer endCommandBuffer = nullptr;
  PFN_vkQueueSubmit queueSubmit = nullptr;
  PFN_vkCreateQueryPool createQueryPool = nullptr;
  PFN_vkDestroyQueryPool destroyQueryPool = nullptr;
  PFN_vkGetQueryPoolResults getQueryPoolResults = nullptr;
  PFN_vkCmdResetQueryPool cmdResetQueryPool = nullptr;
  PFN_vkCmdWriteTimestamp cmdWriteTimestamp = nullptr;
  PFN_vkCmdCopyQueryPoolResults cmdCopyQueryPoolResults = nullptr;
  PFN_vkCreateEvent createEvent = nullptr;
  PFN_vkGetEventStatus getEventStatus = nullptr;
  PFN_vkResetEvent resetEvent = nullptr;
  PFN_vkCmdSetEvent cmdSetEvent = nullptr;
  PFN_vkCmdPipelineBarrier cmdPipelineBarrier = nullptr;
  PFN_vkCreateSampler createSampler = nullptr;
  PFN_vkCreateBuffer createBuffer = nullptr;
  PFN_vkDestroyBuffer destroyBuffer = nullptr;
  PFN_vkGetBufferMemoryRequirements getBufferMemoryRequirements = nullptr;
  PFN_vkAllocateMemory allocateMemory = nullptr;
  PFN_vkFreeMemory freeMemory = nullptr;
  PFN_vkMapMemory mapMemory = nullptr;
  PFN_vkBindBufferMemory bindBufferMemory = nullptr;
  PFN_vkCreateDescriptorSetLayout createDescriptorSetLayout = nullptr;
  PFN_vkCreateDescriptorPool createDescriptorPool = nullptr;
  PFN_vkAllocateDescriptorSets allocateDescriptorSets = nullptr;
  PFN_vkUpdateDescriptorSets updateDescriptorSets = nullptr;
  PFN_vkCreatePipelineCache createPipelineCache = nullptr;
  PFN_vkGetPipelineCacheData getPipelineCacheData = nullptr;
  PFN_vkCreatePipelineLayout createPipelineLayout = nullptr;
  PFN_vkCreateShaderModule createShaderModule = nullptr;
  PFN_vkDestroyShaderModule destroyShaderModule = nullptr;
  PFN_vkCreateComputePipelines createComputePipelines = nullptr;
  PFN_vkDestroyPipeline destroyPipeline = nullptr;
  PFN_vkDestroyPipelineLayout destroyPipelineLayout = nullptr;
  PFN_vkDestroyDescriptorSetLayout destroyDescriptorSetLayout = nullptr;
  PFN_vkCreateGraphicsPipelines createGraphicsPipelines = nullptr;
  PFN_vkCmdPushDescriptorSetKHR cmdPushDescriptorSet = nullptr;  // null without VK_KHR_push_descriptor
  // Images and the commands on them.
  PFN_vkGetPhysicalDeviceFormatProperties getPhysicalDeviceFormatProperties = nullptr;
  PFN_vkGetPhysicalDeviceImageFormatProperties getPhysicalDeviceImageFormatProperties = nullptr;
  PFN_vkCreateImage createImage = nullptr;
  PFN_vkDestroyImage destroyImage = nullptr;
  PFN_vkGetImageMemoryRequirements getImageMemoryRequirements = nullptr;
  PFN_vkGetImageMemoryRequirements2 getImageMemoryRequirements2 = nullptr;
  PFN_vkBindImageMemory bindImageMemory = nullptr;
  PFN_vkCreateImageView createImageView = nullptr;
  PFN_vkDestroyImageView destroyImageView = nullptr;
  PFN_vkCmdClearColorImage cmdClearColorImage = nullptr;
  PFN_vkCmdClearDepthStencilImage cmdClearDepthStencilImage = nullptr;
  PFN_vkCmdClearAttachments cmdClearAttachments = nullptr;
  PFN_vkCmdBeginQuery cmdBeginQuery = nullptr;
  PFN_vkCmdEndQuery cmdEndQuery = nullptr;
  PFN_vkCmdCopyImage cmdCopyImage = nullptr;
  // Draws and their state.
  PFN_vkCmdBindPipeline cmdBindPipeline = nullptr;
  PFN_vkCmdSetViewport cmdSetViewport = nullptr;
  PFN_vkCmdSetScissor cmdSetScissor = nullptr;
  PFN_vkCmdSetStencilCompareMask cmdSetStencilCompareMask = nullptr;
  PFN_vkCmdSetStencilWriteMask cmdSetStencilWriteMask = nullptr;
  PFN_vkCmdSetStencilReference cmdSetStencilReference = nullptr;
  PFN_vkCmdSetBlendConstants cmdSetBlendConstants = nullptr;
  PFN_vkCmdSetDepthBias cmdSetDepthBias = nullptr;
  PFN_vkCmdBindDescriptorSets cmdBindDescriptorSets = nullptr;
  PFN_vkCmdPushConstants cmdPushConstants = nullptr;
  PFN_vkCmdBindIndexBuffer cmdBindIndexBuffer = nullptr;
  PFN_vkCmdDraw cmdDraw = nullptr;
  PFN_vkCmdDrawIndexed cmdDrawIndexed = nullptr;
  // Compute dispatches and copies of the resolve and the front-buffer capture.
  PFN_vkCmdDispatch cmdDispatch = nullptr;
  PFN_vkCmdFillBuffer cmdFillBuffer = nullptr;
  PFN_vkCmdCopyImageToBuffer cmdCopyImageToBuffer = nullptr;
  PFN_vkCmdCopyBufferToImage cmdCopyBufferToImage = nullptr;
  // The shadow-map readback.
  PFN_vkCmdCopyBuffer cmdCopyBuffer = nullptr;
  PFN_vkUnmapMemory unmapMemory = nullptr;
  PFN_vkInvalidateMappedMemoryRanges invalidateMappedMemoryRanges = nullptr;
  // The scaled-resolve memory's page table.
  PFN_vkCmdUpdateBuffer cmdUpdateBuffer = nullptr;
};

// The table in use; filled by LoadDeviceCommands.
DeviceCommands& Vk();

// Fills the table from the context's instance and device.
void LoadRealDeviceCommands(const video::VulkanContext& context, DeviceCommands& commands);

// What set-up calls to fill the table; null puts LoadRealDeviceCommands back.
using DeviceCommandLoader = void (*)(const video::VulkanContext& context, DeviceCommands& commands);
void SetDeviceCommandLoaderForTesting(DeviceCommandLoader loader);
void LoadDeviceCommands(const video::VulkanContext& context);

}  // namespace gpu::renderer
