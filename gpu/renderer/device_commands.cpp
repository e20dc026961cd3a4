/*
 * Resolves Vulkan entry points by name into one process-wide table, which the renderer then calls
 * through Vk(). LoadDeviceCommands clears that table and hands it to a replacement loader when one
 * is set, otherwise to LoadRealDeviceCommands. The real loader asks the instance for commands that
 * take a physical device and the device for the rest. A replacement has to be set before
 * LoadDeviceCommands runs, because setting it leaves an already filled table as it was. The table
 * and the loader pointer are plain globals without a lock.
 */
#include "gpu/renderer/device_commands.h"

#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

// Every entry is null until LoadDeviceCommands has run, so set-up has to come before the first
// call made through Vk().
DeviceCommands g_commands;
// Null selects LoadRealDeviceCommands. Reloading the table does not reset this pointer, so a
// replacement stays in force for later loads.
DeviceCommandLoader g_loader = nullptr;

// T is deduced from the table's field, so the cast always suits the field. The compiler cannot
// tell whether the name belongs to that field, so the two have to be kept in step by hand.
template <typename T>
void Device(T& entry, VkDevice device, const char* name) {
  // Vulkan answers null for a device command it does not offer, such as one from an extension that
  // was not enabled. The null is stored without a message, so code using an optional entry has to
  // know whether it is there.
  entry = reinterpret_cast<T>(vkGetDeviceProcAddr(device, name));
}

// The same for commands dispatched on the instance or a physical device, which vkGetDeviceProcAddr
// does not return.
template <typename T>
void Instance(T& entry, VkInstance instance, const char* name) {
  entry = reinterpret_cast<T>(vkGetInstanceProcAddr(instance, name));
}

}  // namespace

// Hands out the table itself, not a copy, so a kept reference also sees what a later load puts in.
DeviceCommands& Vk() { return g_commands; }

// Writes only to the table it is given, so a replacement loader can call it first and then wrap
// single entries.
void LoadRealDeviceCommands(const video::VulkanContext& context, DeviceCommands& c) {
  const VkInstance instance = context.instance;
  const VkDevice device = context.device;
  // The names ending in 2 without a suffix are core from Vulkan 1.1.
  Instance(c.getPhysicalDeviceProperties2, instance, "vkGetPhysicalDeviceProperties2");
  Instance(c.getPhysicalDeviceFeatures, instance, "vkGetPhysicalDeviceFeatures");
  Instance(c.getPhysicalDeviceMemoryProperties, instance, "vkGetPhysicalDeviceMemoryProperties");
  Instance(c.getPhysicalDeviceMemoryProperties2, instance, "vkGetPhysicalDeviceMemoryProperties2");
  Instance(c.enumerateDeviceExtensionProperties, instance, "vkEnumerateDeviceExtensionProperties");
  Instance(c.getDeviceProcAddr, instance, "vkGetDeviceProcAddr");
  Device(c.createCommandPool, device, "vkCreateCommandPool");
  Device(c.allocateCommandBuffers, device, "vkAllocateCommandBuffers");
  Device(c.createFence, device, "vkCreateFence");
  Device(c.resetFences, device, "vkResetFences");
  Device(c.getFenceStatus, device, "vkGetFenceStatus");
  Device(c.waitForFences, device, "vkWaitForFences");
  Device(c.resetCommandBuffer, device, "vkResetCommandBuffer");
  Device(c.beginCommandBuffer, device, "vkBeginCommandBuffer");
  Device(c.endCommandBuffer, device, "vkEndCommandBuffer");
  Device(c.queueSubmit, device, "vkQueueSubmit");
  Device(c.createQueryPool, device, "vkCreateQueryPool");
  Device(c.destroyQueryPool, device, "vkDestroyQueryPool");
  Device(c.getQueryPoolResults, device, "vkGetQueryPoolResults");
  Device(c.cmdResetQueryPool, device, "vkCmdResetQueryPool");
  Device(c.cmdWriteTimestamp, device, "vkCmdWriteTimestamp");
  Device(c.cmdCopyQueryPoolResults, device, "vkCmdCopyQueryPoolResults");
  Device(c.createEvent, device, "vkCreateEvent");
  Device(c.getEventStatus, device, "vkGetEventStatus");
  Device(c.resetEvent, device, "vkResetEvent");
  Device(c.cmdSetEvent, device, "vkCmdSetEvent");
  Device(c.cmdPipelineBarrier, device, "vkCmdPipelineBarrier");
  Device(c.createSampler, device, "vkCreateSampler");
  Device(c.createBuffer, device, "vkCreateBuffer");
  Device(c.destroyBuffer, device, "vkDestroyBuffer");
  Device(c.getBufferMemoryRequirements, device, "vkGetBufferMemoryRequirements");
  Device(c.allocateMemory, device, "vkAllocateMemory");
  Device(c.freeMemory, device, "vkFreeMemory");
  Device(c.mapMemory, device, "vkMapMemory");
  Device(c.bindBufferMemory, device, "vkBindBufferMemory");
  Device(c.createDescriptorSetLayout, device, "vkCreateDescriptorSetLayout");
  Device(c.createDescriptorPool, device, "vkCreateDescriptorPool");
  Device(c.allocateDescriptorSets, device, "vkAllocateDescriptorSets");
  Device(c.updateDescriptorSets, device, "vkUpdateDescriptorSets");
  Device(c.createPipelineCache, device, "vkCreatePipelineCache");
  Device(c.getPipelineCacheData, device, "vkGetPipelineCacheData");
  Device(c.createPipelineLayout, device, "vkCreatePipelineLayout");
  Device(c.createShaderModule, device, "vkCreateShaderModule");
  Device(c.destroyShaderModule, device, "vkDestroyShaderModule");
  Device(c.createComputePipelines, device, "vkCreateComputePipelines");
  Device(c.destroyPipeline, device, "vkDestroyPipeline");
  Device(c.destroyPipelineLayout, device, "vkDestroyPipelineLayout");
  Device(c.destroyDescriptorSetLayout, device, "vkDestroyDescriptorSetLayout");
  Device(c.createGraphicsPipelines, device, "vkCreateGraphicsPipelines");
  // The extension's suffixed name is looked up here. The draw path pushes its textures through
  // this entry, so textured draws depend on VK_KHR_push_descriptor being enabled.
  Device(c.cmdPushDescriptorSet, device, "vkCmdPushDescriptorSetKHR");
  // These two take a physical device, hence the instance look-up in the middle of the device's
  // commands.
  Instance(c.getPhysicalDeviceFormatProperties, instance, "vkGetPhysicalDeviceFormatProperties");
  Instance(c.getPhysicalDeviceImageFormatProperties, instance, "vkGetPhysicalDeviceImageFormatProperties");
  Device(c.createImage, device, "vkCreateImage");
  Device(c.destroyImage, device, "vkDestroyImage");
  Device(c.getImageMemoryRequirements, device, "vkGetImageMemoryRequirements");
  Device(c.getImageMemoryRequirements2, device, "vkGetImageMemoryRequirements2");
  Device(c.bindImageMemory, device, "vkBindImageMemory");
  Device(c.createImageView, device, "vkCreateImageView");
  Device(c.destroyImageView, device, "vkDestroyImageView");
  Device(c.cmdClearColorImage, device, "vkCmdClearColorImage");
  Device(c.cmdClearDepthStencilImage, device, "vkCmdClearDepthStencilImage");
  Device(c.cmdClearAttachments, device, "vkCmdClearAttachments");
  Device(c.cmdBeginQuery, device, "vkCmdBeginQuery");
  Device(c.cmdEndQuery, device, "vkCmdEndQuery");
  Device(c.cmdCopyImage, device, "vkCmdCopyImage");
  Device(c.cmdBindPipeline, device, "vkCmdBindPipeline");
  Device(c.cmdSetViewport, device, "vkCmdSetViewport");
  Device(c.cmdSetScissor, device, "vkCmdSetScissor");
  Device(c.cmdSetStencilCompareMask, device, "vkCmdSetStencilCompareMask");
  Device(c.cmdSetStencilWriteMask, device, "vkCmdSetStencilWriteMask");
  Device(c.cmdSetStencilReference, device, "vkCmdSetStencilReference");
  Device(c.cmdSetBlendConstants, device, "vkCmdSetBlendConstants");
  Device(c.cmdSetDepthBias, device, "vkCmdSetDepthBias");
  Device(c.cmdBindDescriptorSets, device, "vkCmdBindDescriptorSets");
  Device(c.cmdPushConstants, device, "vkCmdPushConstants");
  Device(c.cmdBindIndexBuffer, device, "vkCmdBindIndexBuffer");
  Device(c.cmdDraw, device, "vkCmdDraw");
  Device(c.cmdDrawIndexed, device, "vkCmdDrawIndexed");
  Device(c.cmdDispatch, device, "vkCmdDispatch");
  Device(c.cmdFillBuffer, device, "vkCmdFillBuffer");
  Device(c.cmdCopyImageToBuffer, device, "vkCmdCopyImageToBuffer");
  Device(c.cmdCopyBufferToImage, device, "vkCmdCopyBufferToImage");
  Device(c.cmdCopyBuffer, device, "vkCmdCopyBuffer");
  Device(c.unmapMemory, device, "vkUnmapMemory");
  Device(c.invalidateMappedMemoryRanges, device, "vkInvalidateMappedMemoryRanges");
  Device(c.cmdUpdateBuffer, device, "vkCmdUpdateBuffer");
}

// Takes effect at the next LoadDeviceCommands.
void SetDeviceCommandLoaderForTesting(DeviceCommandLoader loader) { g_loader = loader; }

void LoadDeviceCommands(const video::VulkanContext& context) {
  // Cleared first, so an entry the loader does not fill is null and not a pointer left from an
  // earlier device.
  g_commands = DeviceCommands{};
  if (g_loader != nullptr)
    g_loader(context, g_commands);
  else
    LoadRealDeviceCommands(context, g_commands);
}

}  // namespace gpu::renderer
