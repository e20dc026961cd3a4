#pragma once
// A Vulkan device for the shader run tests (lavapipe in CI), with the Khronos validation layer;
// its errors and warnings are collected so that tests fail on them. A machine without a device
// or without the layer fails every device test: none passes by skipping.

#include <vulkan/vulkan.h>

#include <string>
#include <vector>

namespace vk_harness {

struct Context {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t family = 0;  // a queue family with graphics and compute
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkCommandPool commandPool = VK_NULL_HANDLE;
  bool validation = false;  // the validation layer is active
  bool pushDescriptors = false;  // VK_KHR_push_descriptor is enabled
  PFN_vkCmdPushDescriptorSetKHR cmdPushDescriptorSet = nullptr;
  bool dynamicRendering = false;  // VK_KHR_dynamic_rendering is enabled
  bool hostQueryReset = false;     // the hostQueryReset feature is enabled
  bool externalMemoryHost = false;  // VK_EXT_external_memory_host is enabled
  bool occlusionQueryPrecise = false;
  bool ready = false;
  std::string missing;  // why the device isn't ready
};

// Created at the first call, destroyed at exit. VANTREL_HARNESS_NO_PUSH_DESCRIPTOR=1 makes a
// device without VK_KHR_push_descriptor, as a driver that lacks it would.
Context& SharedContext();

// For a test's SetUp: fails the test when the device isn't ready; the caller returns when the
// test has failed.
void RequireDevice();

// Validation errors and warnings reported since the last call, but for those of
// kToleratedWarnings.
std::vector<std::string> TakeValidationErrors();

// Warnings the layer gives for what these tests do on purpose, by message name, with the reason.
struct ToleratedWarning {
  const char* name;
  const char* reason;
};
extern const std::vector<ToleratedWarning> kToleratedWarnings;

struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  VkDeviceSize size = 0;
};

// Host-visible, coherent, mapped and zero-filled.
Buffer CreateBuffer(VkDeviceSize size, VkBufferUsageFlags usage);
void DestroyBuffer(Buffer& buffer);

// A memory type among the bits with the wanted properties (any type when none has them).
uint32_t MemoryType(uint32_t typeBits, VkMemoryPropertyFlags wanted);

// Records through the callback into a one-time command buffer, submits it and waits.
template <typename Record>
bool SubmitOnce(Record&& record);

bool SubmitCommands(VkCommandBuffer commands);
VkCommandBuffer BeginCommands();

template <typename Record>
bool SubmitOnce(Record&& record) {
  VkCommandBuffer commands = BeginCommands();
  if (commands == VK_NULL_HANDLE) return false;
  record(commands);
  return SubmitCommands(commands);
}

}  // namespace vk_harness
