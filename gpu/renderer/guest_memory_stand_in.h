#pragma once
// What the shader and pipeline code needs of the guest-memory part before that part lands:
// set 0's layout as set-up will make it, and the memory-type choice. Replaced by the guest-
// memory part's own in one step: delete this file and include that part's header.

#include <vulkan/vulkan.h>

#include <cstdint>

namespace gpu::renderer {

// The first allowed type whose flags hold all wanted flags, else the first allowed type, else 0.
uint32_t FindMemoryType(uint32_t allowedBits, VkMemoryPropertyFlags wanted);

// Set 0's layout: bindings 0 and 2 storage buffers, 1 a dynamic uniform buffer, and 13 to 15
// storage buffers when guest memory is split; vertex and fragment stages. Made at first use.
VkDescriptorSetLayout Set0Layout();

}  // namespace gpu::renderer
