/*
 * Builds one Vulkan instance, device, queue and command pool at the first SharedContext call and
 * lends them to the helpers for buffers, memory types and one-time commands. Set-up stops at its
 * first failure and leaves the reason in the context, which RequireDevice turns into a test
 * failure. The validation layer reports through a callback into a list guarded by a mutex, and
 * TakeValidationErrors empties that list for the test that asks. Commands go from BeginCommands
 * through the caller's recording to SubmitCommands, which waits on a fence. The helpers use the
 * context's handles without looking at its ready flag, so RequireDevice has to pass first.
 */
#include "tests/gpu/vulkan_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vk_harness {
namespace {

// The layer calls back on the thread whose Vulkan call caused the message, so two threads may want
// to append at once.
std::mutex g_errorsMutex;
// Grows until TakeValidationErrors swaps it out; messages from instance creation wait here for the
// first call too.
std::vector<std::string> g_errors;

// The match is on the exact message name, and a message without a name is not tolerated, so it is
// recorded. The list is a global vector filled during static initialization, so SharedContext must
// not be called from another global's initializer: the list could still be empty then.
bool Tolerated(const VkDebugUtilsMessengerCallbackDataEXT* data) {
  if (data == nullptr || data->pMessageIdName == nullptr) return false;
  for (const ToleratedWarning& w : kToleratedWarnings)
    if (std::strcmp(w.name, data->pMessageIdName) == 0) return true;
  return false;
}

// The tolerated list is consulted for warnings alone: an error is recorded even if its name is in
// the list. Null data or null text still leaves an entry, with "(no text)", so a report can't
// vanish for want of a message.
VKAPI_ATTR VkBool32 VKAPI_CALL OnValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                   void*) {
  const bool error = severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  const bool warning = severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
  if (error || (warning && !Tolerated(data))) {
    std::lock_guard<std::mutex> lock(g_errorsMutex);
    g_errors.push_back(std::string(error ? "error: " : "warning: ") +
                       (data && data->pMessage ? data->pMessage : "(no text)"));
  }
  // VK_FALSE lets the Vulkan call that raised the message go on; VK_TRUE would make it fail with a
  // validation error.
  return VK_FALSE;
}

// Asked before the instance is made, because vkCreateInstance fails as a whole when a requested
// layer is absent, which would hide the real reason. With no layers at all the vector is empty and
// the answer is false.
bool LayerInstalled(const char* name) {
  uint32_t count = 0;
  vkEnumerateInstanceLayerProperties(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateInstanceLayerProperties(&count, layers.data());
  for (const VkLayerProperties& layer : layers)
    if (std::strcmp(layer.layerName, name) == 0) return true;
  return false;
}

// An early return still completes the constructor, so the destructor runs after a partial set-up
// too. That is why a failed step stores its reason in missing, leaves ready false, and has its
// handle at null.
struct Owner {
  Context context;

  Owner() {
    // The loader complains on standard error without a runtime folder.
    if (!std::getenv("XDG_RUNTIME_DIR")) setenv("XDG_RUNTIME_DIR", "/tmp", 0);
    // The variable above is set before LayerInstalled, which makes the first call into the loader.
    Context& c = context;
    const char* layer = "VK_LAYER_KHRONOS_validation";
    const char* extension = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
    c.validation = LayerInstalled(layer);
    if (!c.validation) {
      c.missing = "the Khronos validation layer (VK_LAYER_KHRONOS_validation) is not installed";
      return;
    }

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    // Version 1.2 has vkGetPhysicalDeviceFeatures2 and host query reset in its core, so neither
    // needs an extension below. Dynamic rendering and push descriptors aren't in it and are
    // enabled by extension.
    app.apiVersion = VK_API_VERSION_1_2;
    VkDebugUtilsMessengerCreateInfoEXT messengerInfo{};
    messengerInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    messengerInfo.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messengerInfo.pfnUserCallback = OnValidationMessage;
    VkInstanceCreateInfo instanceInfo{};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &app;
    if (c.validation) {
      instanceInfo.enabledLayerCount = 1;
      instanceInfo.ppEnabledLayerNames = &layer;
      instanceInfo.enabledExtensionCount = 1;
      instanceInfo.ppEnabledExtensionNames = &extension;
      instanceInfo.pNext = &messengerInfo;  // also covers instance creation itself
    }
    if (VkResult r = vkCreateInstance(&instanceInfo, nullptr, &c.instance); r != VK_SUCCESS) {
      // The destructor tests this handle, so it must be null after a failure, whatever the call
      // left in it.
      c.instance = VK_NULL_HANDLE;
      c.missing = "vkCreateInstance failed (" + std::to_string(r) + "): no Vulkan loader or driver";
      return;
    }
    if (c.validation) {
      // The loader doesn't export extension functions for direct linking, so this one is looked up
      // through the instance. If it isn't found, messenger stays null and the destructor skips it.
      auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(c.instance, "vkCreateDebugUtilsMessengerEXT"));
      if (create) create(c.instance, &messengerInfo, nullptr, &c.messenger);
    }
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(c.instance, &count, nullptr);
    if (count == 0) {
      c.missing = "no Vulkan device was found (is a driver such as lavapipe installed?)";
      return;
    }
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(c.instance, &count, devices.data());
    // The first device reported is taken, and a later one isn't tried if this one lacks a suitable
    // queue family. On a machine with several devices the loader's order decides.
    c.physical = devices[0];
    uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(c.physical, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(c.physical, &families, props.data());
    // The value families, one past the last index, stands for "none found": with 3 families the
    // valid indices are 0 to 2, and a 3 left after the loop ends set-up.
    uint32_t family = families;
    // Both bits must be in one family, since the context has a single queue for draws and
    // dispatches; a compute-only family is passed over.
    const VkQueueFlags wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
    for (uint32_t i = 0; i < families; ++i)
      if ((props[i].queueFlags & wanted) == wanted) {
        family = i;
        break;
      }
    if (family == families) {
      c.missing = "the Vulkan device has no queue family with graphics and compute";
      return;
    }
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queueInfo.queueFamilyIndex = family;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    // The renderer binds its textures as a push-descriptor set.
    uint32_t extensionCount = 0;
    vkEnumerateDeviceExtensionProperties(c.physical, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> extensions(extensionCount);
    vkEnumerateDeviceExtensionProperties(c.physical, nullptr, &extensionCount, extensions.data());
    // Video output's passes draw with dynamic rendering.
    const char* pushDescriptor = VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME;
    const char* dynamicRendering = VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME;
    const char* memoryHost = VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME;
    // Only a value starting with '1' counts. It is applied after the scan and before the enabled
    // list is filled, so the extension is really left off the device and not just hidden by the
    // flag.
    const char* noPush = std::getenv("VANTREL_HARNESS_NO_PUSH_DESCRIPTOR");
    for (const VkExtensionProperties& e : extensions) {
      if (std::strcmp(e.extensionName, pushDescriptor) == 0) c.pushDescriptors = true;
      if (std::strcmp(e.extensionName, dynamicRendering) == 0) c.dynamicRendering = true;
      if (std::strcmp(e.extensionName, memoryHost) == 0) c.externalMemoryHost = true;
    }
    if (noPush != nullptr && noPush[0] == '1') c.pushDescriptors = false;
    std::vector<const char*> enabled;
    if (c.pushDescriptors) enabled.push_back(pushDescriptor);
    if (c.dynamicRendering) enabled.push_back(dynamicRendering);
    if (c.externalMemoryHost) enabled.push_back(memoryHost);
    // What the renderer asks of video output's device: host query reset, precise occlusion
    // queries, sampler anisotropy and the core features video output enables for pipelines,
    // where the device has them.
    VkPhysicalDeviceHostQueryResetFeatures resetOffered{};
    resetOffered.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES;
    VkPhysicalDeviceFeatures2 offered{};
    offered.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    offered.pNext = &resetOffered;
    vkGetPhysicalDeviceFeatures2(c.physical, &offered);
    // Each feature is copied from what the device offers, because vkCreateDevice fails if asked
    // for one the device lacks. The rest stay off, and a test that needs another feature must have
    // it added here.
    VkPhysicalDeviceFeatures features{};
    features.occlusionQueryPrecise = offered.features.occlusionQueryPrecise;
    features.samplerAnisotropy = offered.features.samplerAnisotropy;
    features.independentBlend = offered.features.independentBlend;
    features.dualSrcBlend = offered.features.dualSrcBlend;
    features.depthClamp = offered.features.depthClamp;
    features.vertexPipelineStoresAndAtomics = offered.features.vertexPipelineStoresAndAtomics;
    features.fragmentStoresAndAtomics = offered.features.fragmentStoresAndAtomics;
    features.shaderInt16 = offered.features.shaderInt16;
    c.occlusionQueryPrecise = offered.features.occlusionQueryPrecise == VK_TRUE;
    c.hostQueryReset = resetOffered.hostQueryReset == VK_TRUE;
    VkPhysicalDeviceDynamicRenderingFeaturesKHR renderingFeatures{};
    renderingFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES_KHR;
    renderingFeatures.dynamicRendering = VK_TRUE;
    VkPhysicalDeviceHostQueryResetFeatures resetFeatures{};
    resetFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES;
    resetFeatures.hostQueryReset = VK_TRUE;
    // The chain has four shapes: host query reset then dynamic rendering when both are present,
    // either one alone, or null. A structure goes in only when its feature or extension was found.
    resetFeatures.pNext = c.dynamicRendering ? &renderingFeatures : nullptr;
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.pNext = c.hostQueryReset ? static_cast<void*>(&resetFeatures)
                                        : (c.dynamicRendering ? static_cast<void*>(&renderingFeatures) : nullptr);
    // The core features go by this pointer, so the pNext chain must not also hold a
    // VkPhysicalDeviceFeatures2: Vulkan allows one or the other.
    deviceInfo.pEnabledFeatures = &features;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
    deviceInfo.ppEnabledExtensionNames = enabled.data();
    if (VkResult r = vkCreateDevice(c.physical, &deviceInfo, nullptr, &c.device); r != VK_SUCCESS) {
      c.device = VK_NULL_HANDLE;
      c.missing = "vkCreateDevice failed (" + std::to_string(r) + ")";
      return;
    }
    vkGetDeviceQueue(c.device, family, 0, &c.queue);
    if (c.pushDescriptors)
      c.cmdPushDescriptorSet =
          reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(c.device, "vkCmdPushDescriptorSetKHR"));
    // Set again from the pointer, so that a true flag means cmdPushDescriptorSet can be called,
    // even if the extension was listed but its function wasn't found.
    c.pushDescriptors = c.cmdPushDescriptorSet != nullptr;
    c.family = family;
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = family;
    if (vkCreateCommandPool(c.device, &poolInfo, nullptr, &c.commandPool) != VK_SUCCESS) {
      c.missing = "vkCreateCommandPool failed";
      return;
    }
    // Set last, once the command pool exists, so ready implies that the handles the helpers use
    // are valid.
    c.ready = true;
  }

  // Children go before their parents: pool, device, messenger, instance. The messenger outlives
  // the device, so messages about the device's destruction still reach the callback.
  ~Owner() {
    Context& c = context;
    if (c.commandPool) vkDestroyCommandPool(c.device, c.commandPool, nullptr);
    if (c.device) vkDestroyDevice(c.device, nullptr);
    if (c.messenger) {
      auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(c.instance, "vkDestroyDebugUtilsMessengerEXT"));
      if (destroy) destroy(c.instance, c.messenger, nullptr);
    }
    if (c.instance) vkDestroyInstance(c.instance, nullptr);
  }
};

}  // namespace

// A function-local static is built once even if threads race to it. A failed set-up isn't tried
// again: later calls return the same context with ready false and the same reason.
Context& SharedContext() {
  static Owner owner;
  return owner.context;
}

const std::vector<ToleratedWarning> kToleratedWarnings = {
    {"UNASSIGNED-CoreValidation-Shader-InputNotProduced",
     "the draws bind four colour targets whatever the pixel shader writes (as the renderer does); "
     "a target it doesn't write is never read back"},
    {"UNASSIGNED-CoreValidation-DrawState-InvalidImageLayout",
     "a performance hint: the renderer keeps every image in the general layout after its first barrier, "
     "and its tests read images back in it"},
};

// FAIL() returns from this function alone, and needs it to be void; the test body would still run
// if the caller didn't check for the failure.
void RequireDevice() {
  const Context& c = SharedContext();
  if (c.ready) return;
  FAIL() << c.missing << "; the graphics tests need a Vulkan device with the validation layer";
}

// The swap leaves the shared list empty under the same lock, so a message is handed out once.
// Messages a test doesn't take turn up in the next call, perhaps another test's.
std::vector<std::string> TakeValidationErrors() {
  std::lock_guard<std::mutex> lock(g_errorsMutex);
  std::vector<std::string> errors;
  errors.swap(g_errors);
  return errors;
}

// Takes the lowest allowed index with all the wanted properties. With typeBits 0b0110 and the
// properties on types 0 and 2, type 0 is skipped for its clear bit, type 1 for its flags, and 2 is
// returned. If no allowed type had them, the second loop would return 1, so the result alone
// doesn't prove the properties. Zero bits give 0.
uint32_t MemoryType(uint32_t typeBits, VkMemoryPropertyFlags wanted) {
  VkPhysicalDeviceMemoryProperties props;
  vkGetPhysicalDeviceMemoryProperties(SharedContext().physical, &props);
  for (uint32_t type = 0; type < props.memoryTypeCount; ++type)
    if ((typeBits >> type & 1) && (props.memoryTypes[type].propertyFlags & wanted) == wanted) return type;
  for (uint32_t type = 0; type < props.memoryTypeCount; ++type)
    if (typeBits >> type & 1) return type;
  return 0;
}

// The size must not be zero, which Vulkan forbids for a buffer. The caller owns the result and
// hands it to DestroyBuffer.
Buffer CreateBuffer(VkDeviceSize size, VkBufferUsageFlags usage) {
  const Context& c = SharedContext();
  Buffer b;
  b.size = size;
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  vkCreateBuffer(c.device, &info, nullptr, &b.buffer);
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(c.device, b.buffer, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  // The driver may ask for more than the buffer's size, for alignment or padding, so its figure is
  // allocated while only size bytes are cleared.
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex =
      MemoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  vkAllocateMemory(c.device, &alloc, nullptr, &b.memory);
  vkBindBufferMemory(c.device, b.buffer, b.memory, 0);
  vkMapMemory(c.device, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped);
  std::memset(b.mapped, 0, size);
  return b;
}

// The GPU must be done with the buffer. Freeing the memory also unmaps it, and the reset to null
// handles makes a second call on the same object do nothing.
void DestroyBuffer(Buffer& b) {
  const Context& c = SharedContext();
  if (b.buffer) vkDestroyBuffer(c.device, b.buffer, nullptr);
  if (b.memory) vkFreeMemory(c.device, b.memory, nullptr);
  b = Buffer{};
}

// Returns a buffer already in the recording state, or null when allocation fails, which SubmitOnce
// checks before recording. Pass it to SubmitCommands even if nothing was recorded, as that is what
// frees it.
VkCommandBuffer BeginCommands() {
  const Context& c = SharedContext();
  VkCommandBufferAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  info.commandPool = c.commandPool;
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = 1;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  if (vkAllocateCommandBuffers(c.device, &info, &commands) != VK_SUCCESS) return VK_NULL_HANDLE;
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(commands, &begin);
  return commands;
}

// Takes over the command buffer: it is freed whether or not the submission succeeds, so the caller
// must not use it again. Having waited, the caller can read mapped results straight away when this
// returns true.
bool SubmitCommands(VkCommandBuffer commands) {
  const Context& c = SharedContext();
  vkEndCommandBuffer(commands);
  VkFenceCreateInfo fenceInfo{};
  fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence = VK_NULL_HANDLE;
  vkCreateFence(c.device, &fenceInfo, nullptr, &fence);
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands;
  // The wait is skipped after a failed submission, as nothing would signal the fence. The limit is
  // 120 seconds in nanoseconds, and a timeout isn't VK_SUCCESS, so it gives false.
  bool ok = vkQueueSubmit(c.queue, 1, &submit, fence) == VK_SUCCESS;
  // Generous: lavapipe on a loaded machine.
  if (ok) ok = vkWaitForFences(c.device, 1, &fence, VK_TRUE, 120ull * 1000 * 1000 * 1000) == VK_SUCCESS;
  vkDestroyFence(c.device, fence, nullptr);
  vkFreeCommandBuffers(c.device, c.commandPool, 1, &commands);
  return ok;
}

}  // namespace vk_harness
