/*
 * Gathers descriptor writes in a fixed-size set and records one compute dispatch from them.
 * Callers fill a PushedSet, then Dispatch binds the pipeline, pushes the set and any constants,
 * and dispatches into the open command buffer. The writes point into the set's own arrays, so the
 * set has to stay in place until Dispatch has recorded it.
 */
#include "gpu/renderer/compute_dispatch.h"

#include "gpu/renderer/bound_state.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/state.h"

namespace gpu::renderer {

// Buffers and images share `count`, so a set takes at most kMaxWrites of the two together.
void PushedSet::Buffer(uint32_t binding, const VkDescriptorBufferInfo& info) {
  VkWriteDescriptorSet& w = writes[count];
  buffers[count] = info;
  w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.dstBinding = binding;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  w.pBufferInfo = &buffers[count];
  ++count;
}

void PushedSet::Image(uint32_t binding, VkDescriptorType type, VkImageView view) {
  VkWriteDescriptorSet& w = writes[count];
  // The image must be in the general layout when the dispatch runs. No sampler is given, so
  // combined image samplers don't fit here.
  images[count] = {VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL};
  w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.dstBinding = binding;
  w.descriptorCount = 1;
  w.descriptorType = type;
  w.pImageInfo = &images[count];
  ++count;
}

void PushedSet::GuestMemory() {
  const SharedMemoryBuffer& shared = SharedMemory();
  Buffer(0, shared.ranges[0]);
  // Split memory uses four of the set's twelve writes: binding 0, then 12 + k for k = 1 to 3.
  if (TheRenderer().splitMemory)
    for (uint32_t k = 1; k < 4; ++k) Buffer(12 + k, shared.ranges[k]);
}

void PushedSet::GuestMemoryStandIn(uint32_t binding) { Buffer(binding, SharedMemory().ranges[0]); }

void Dispatch(VkPipeline pipeline, VkPipelineLayout layout, const PushedSet& set, const void* push,
              uint32_t pushBytes, uint32_t groupsX, uint32_t groupsY) {
  DeviceCommands& vk = Vk();
  const VkCommandBuffer c = Slots().open;
  vk.cmdBindPipeline(c, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  vk.cmdPushDescriptorSet(c, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, set.count, set.writes);
  if (pushBytes > 0) {
    vk.cmdPushConstants(c, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, pushBytes, push);
    // Push constants of another layout leave the draws' undefined: the next draw pushes its own
    // again even when they are byte for byte the last ones.
    ForgetBoundState();
  }
  vk.cmdDispatch(c, groupsX, groupsY, 1);
}
}  // namespace gpu::renderer
