/*
 * Reports a failed Vulkan call and ends the run; PollSignalled sorts "not yet" from real errors
 * first.
 */
#include "gpu/renderer/vulkan_failure.h"

#include <cstdio>
#include <cstdlib>

#include "diagnostics/process_end.h"

namespace gpu::renderer {
namespace {

void PrintFailure(const char* what, VkResult result) {
  std::fprintf(stderr, "[renderer] %s failed: %d\n", what, static_cast<int>(result));
  // Flushed here because abort need not flush open streams.
  std::fflush(stderr);
}

}  // namespace

void FailVulkan(const char* what, VkResult result) {
  PrintFailure(what, result);
  if (result == VK_ERROR_DEVICE_LOST) diag::QuitProcess(1);
  std::abort();
}

bool PollSignalled(const char* what, VkResult result) {
  if (result == VK_SUCCESS || result == VK_EVENT_SET) return true;
  if (result == VK_NOT_READY || result == VK_TIMEOUT || result == VK_EVENT_RESET) return false;
  // Needs no return after it, as FailVulkan is noreturn.
  FailVulkan(what, result);
}

}  // namespace gpu::renderer
