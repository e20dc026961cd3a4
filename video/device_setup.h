// The Vulkan devices as video start-up finds them, and the logical device it makes on the
// chosen one: its extensions, features, occlusion queries and present timing.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "video/gpu_choice.h"
#include "video/startup_rules.h"

namespace video::detail {

// Every device in the loader's order, with the first graphics family of each that can
// present to the surface (none: it can't present).
struct DeviceList {
  std::vector<VkPhysicalDevice> devices;
  std::vector<GpuInfo> gpus;
  std::vector<std::optional<uint32_t>> families;
};
DeviceList ListDevices(VkInstance instance, VkSurfaceKHR surface);

// What the device was made with.
struct DeviceSetup {
  VkDevice device = VK_NULL_HANDLE;
  PresentTimingFacts timing;  // `usable` is for the caller to settle
  bool timingRequested = false;
  bool hdrMetadata = false;
  bool externalMemoryHost = false;
  bool hostQueryReset = false;
  bool occlusionQueries = false;
  uint32_t shadingRateWidth = 0;  // 0 by 0: off
  uint32_t shadingRateHeight = 0;
};
// The device with one queue of `family`; false after the "vkCreateDevice" line when it can't
// be made.
bool CreateDevice(VkPhysicalDevice physical, uint32_t family,
                  const VkPhysicalDeviceProperties& properties, DeviceSetup* setup);

// The instance extensions the loader offers.
std::vector<std::string> InstanceExtensionNames();
// Whether the list holds the name.
bool Listed(const std::vector<std::string>& names, const char* name);
// Whether the switch's value is set and begins with that character.
bool BeginsWith(const char* value, char first);
// Vulkan 1.2 devices only.
VkPhysicalDeviceDriverProperties DriverProperties(VkPhysicalDevice device);

}  // namespace video::detail
