#pragma once
// The UI on the harness's Vulkan device, for the renderer's tests and benchmark: the backend
// record of that device and an offscreen colour image standing in for a swapchain image.
#include <vulkan/vulkan.h>

#include <mutex>

#include "tests/gpu/vulkan_harness.h"
#include "tests/support/offscreen_image.h"
#include "ui/backend_info.h"

namespace ui_harness {

inline ui::BackendInfo HarnessBackend(std::mutex* queue_mutex, VkFormat format) {
  const vk_harness::Context& c = vk_harness::SharedContext();
  ui::BackendInfo info;
  info.instance = c.instance;
  info.physical_device = c.physical;
  info.device = c.device;
  info.queue_family = c.family;
  info.queue = c.queue;
  info.queue_mutex = queue_mutex;
  info.api_version = VK_API_VERSION_1_2;
  info.color_format = format;
  return info;
}

using Target = test_support::OffscreenImage;
using test_support::Barrier;

inline bool MakeTarget(Target& t, VkFormat format, VkExtent2D extent, VkImageUsageFlags usage) {
  return test_support::MakeOffscreenImage(t, format, extent, usage);
}

inline void DestroyTarget(Target& t) { test_support::DestroyOffscreenImage(t); }

}  // namespace ui_harness
