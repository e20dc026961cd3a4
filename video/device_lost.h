#pragma once
// A lost Vulkan device can't be recovered: after its failed line the run ends as a quit does
// (the settings saved, the crash report discarded, the log drained), but with exit code 1, so
// a lost device is never reported as a normal quit. Every video and renderer road that meets
// VK_ERROR_DEVICE_LOST ends here.

#include <vulkan/vulkan.h>

namespace video {

[[noreturn]] void EndOnLostDevice();

// Ends the run when `result` is VK_ERROR_DEVICE_LOST; returns otherwise.
void EndIfDeviceLost(VkResult result);

}  // namespace video
