/*
 * Publishes the context with a release store that the getter's acquire load pairs with, so readers
 * get null or complete fields.
 */
#include "video/vulkan_context.h"

#include <atomic>

namespace video {
namespace {
VulkanContext g_context;
std::atomic<bool> g_ready{false};
VkQueue g_queue = VK_NULL_HANDLE;  // under the queue mutex
}  // namespace

const VulkanContext* GetVulkanContext() {
  return g_ready.load(std::memory_order_acquire) ? &g_context : nullptr;
}

std::mutex& QueueMutex() {
  // Built on first call, so it can be locked before the context is published.
  static std::mutex mutex;
  return mutex;
}

namespace detail {

VkQueue QueueLocked() { return g_queue; }
void SetQueueLocked(VkQueue queue) { g_queue = queue; }

void PublishVulkanContext(const VulkanContext& context) {
  g_context = context;
  // Replaces the caller's value, so both routes lead to one mutex.
  g_context.queueMutex = &QueueMutex();
  g_ready.store(true, std::memory_order_release);
}

}  // namespace detail
}  // namespace video
