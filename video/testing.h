// Lets tests run video and renderer code on a device of their own, without a window.
#pragma once

#include "video/vulkan_context.h"

namespace video {

// Makes GetVulkanContext return this context (its queue mutex becomes QueueMutex), and makes
// its queue the one suspensions wait idle.
void UseVulkanContextForTesting(const VulkanContext& context);

}  // namespace video
