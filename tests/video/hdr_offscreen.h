// An offscreen colour image on the harness's device standing in for a swapchain image, and a
// layout barrier, for HDR's device tests and benchmark: tests/support's, by the names they use.
#pragma once

#include <vulkan/vulkan.h>

#include "tests/support/offscreen_image.h"

namespace hdr_offscreen {

using Image = test_support::OffscreenImage;
using test_support::Barrier;

// `device` is the harness's: these tests' video context is made from it.
inline bool Make(VkDevice device, Image& out, VkFormat format, VkExtent2D extent, VkImageUsageFlags usage) {
  return device == vk_harness::SharedContext().device && test_support::MakeOffscreenImage(out, format, extent, usage);
}

inline void Destroy(VkDevice, Image& image) { test_support::DestroyOffscreenImage(image); }

}  // namespace hdr_offscreen
