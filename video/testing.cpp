/*
 * Sets the suspension queue under the mutex in force before the context is published.
 */
#include "video/testing.h"

namespace video {

void UseVulkanContextForTesting(const VulkanContext& context) {
  {
    std::lock_guard lock(QueueMutex());
    detail::SetQueueLocked(context.queue);
  }
  detail::PublishVulkanContext(context);
}

}  // namespace video
