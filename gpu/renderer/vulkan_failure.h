#pragma once
// The renderer's answers to a failed Vulkan call: "[renderer] <call> failed: <result>" on
// standard error, then an abort (the crash report tells the rest). A lost device can't be
// recovered but isn't a crash: the run ends as a quit does, settings saved, with exit code 1.

#include <vulkan/vulkan.h>

namespace gpu::renderer {

[[noreturn]] void FailVulkan(const char* what, VkResult result);
// Aborts unless the result is VK_SUCCESS.
inline void CheckVulkan(const char* what, VkResult result) {
  if (result != VK_SUCCESS) FailVulkan(what, result);
}
// For calls that may answer "not yet" (VK_NOT_READY, VK_TIMEOUT): true when signalled, false
// for not yet; any error ends the run (a lost device through the quit road).
bool PollSignalled(const char* what, VkResult result);

}  // namespace gpu::renderer
