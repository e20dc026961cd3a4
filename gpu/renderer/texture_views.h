#pragma once
// How a guest swizzle becomes a view's component mapping: a texture's own views, the views of
// a depth image a texture samples in place (lent depth) and an HDR float copy's views.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

namespace gpu::renderer {

VkComponentMapping TextureComponents(uint32_t swizzle);
VkComponentMapping FloatCopyComponents(bool swap, uint32_t swizzle);
// The sampled depth stands in red: X reads depth, Y and Z zero, W one.
VkComponentMapping LentDepthComponents(uint32_t swizzle);
// One digit a component of a lent-depth view: 0 depth, 1 zero, 2 one.
std::string LentDepthDigits(uint32_t swizzle);

// Makes the lent-depth view of a pooled depth image for that swizzle, with its once-only line.
VkImageView MakeLentDepthView(VkImage image, uint32_t swizzle);

}  // namespace gpu::renderer
