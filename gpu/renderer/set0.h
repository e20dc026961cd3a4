#pragma once
// Descriptor set 0, shared by every translated shader and the renderer's compute shaders for
// memory: binding 0 `SharedMemory` (guest physical memory, or its first 128 MB part when
// split), 1 `XenosConstants` (9,184 bytes of the upload ring, dynamic offset), 2 `RingMemory`
// and, when split, 13 to 15 the other three parts; vertex and fragment stages. Every graphics
// pipeline layout has it as set 0.
//
// Two arrangements: one set for the whole ring, and twelve slot sets whose binding 1 starts at
// the slot's region, so dynamic offsets stay under 16 MB. Where storage buffers bind less than
// the 192 MB ring, only the slot sets exist and each one's binding 2 is its slot's 16 MB
// region: ring offsets a shader reads through binding 2 are then relative to that region
// (ShaderRingOffset), and compute shaders that read the ring bind the region the same way.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/renderer/state.h"

namespace gpu::renderer {

inline constexpr uint32_t kBindingSharedMemory = 0;
inline constexpr uint32_t kBindingXenosConstants = 1;
inline constexpr uint32_t kBindingRingMemory = 2;
inline constexpr uint32_t kBindingSharedMemory1 = 13;  // 14 and 15 follow
inline constexpr VkDeviceSize kXenosConstantsBytes = 9184;

struct DescriptorSet0 {
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  VkDescriptorPool wholeRingPool = VK_NULL_HANDLE;  // none where the ring can't be bound whole
  VkDescriptorSet wholeRing = VK_NULL_HANDLE;
  VkDescriptorPool slotPool = VK_NULL_HANDLE;
  VkDescriptorSet slots[kFrameSlotCount] = {};
  bool slotSets = true;     // draws bind the slot sets
  bool ringPerSlot = false;  // binding 2 is the slot's region, not the whole ring
};

DescriptorSet0& Set0();

// Set-up's step.
void MakeSet0();

// The layout's bindings, in binding order.
std::vector<VkDescriptorSetLayoutBinding> Set0Bindings(bool split);

// Which sets draws bind and how binding 2 is bound, from DFMNW_SLOT_SETS's text and the
// device's storage-buffer range; `lines` gets what set-up prints.
struct Set0Choice {
  bool slotSets = true;
  bool ringPerSlot = false;
  std::string lines;
};
Set0Choice ChooseSet0(const char* slotSets, VkDeviceSize maxStorageBufferRange);

// The set a draw recorded into frame slot `slot` binds.
VkDescriptorSet Set0ForSlot(uint32_t slot);
// Binding 1's dynamic offset for constants at `ringOffset` ((slot << 24) + offset).
uint32_t ConstantsDynamicOffset(uint64_t ringOffset);
// `ringOffset` as a shader addresses it through binding 2.
uint32_t ShaderRingOffset(uint64_t ringOffset);

}  // namespace gpu::renderer
