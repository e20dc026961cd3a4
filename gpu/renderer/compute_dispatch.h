#pragma once
// One dispatch of a renderer compute pipeline into the open command buffer: its set 0 pushed
// (guest memory at binding 0 and, when split, 13-15; the rest as the caller adds them), its
// push constants, its groups. "dfmnw-cp" only, while a command buffer records.

#include <vulkan/vulkan.h>

#include <cstdint>

#include "gpu/renderer/compute_pipelines.h"
#include "gpu/renderer/frame_slots.h"

namespace gpu::renderer {

struct PushedSet {
  static constexpr uint32_t kMaxWrites = 12;
  VkWriteDescriptorSet writes[kMaxWrites] = {};
  VkDescriptorBufferInfo buffers[kMaxWrites] = {};
  VkDescriptorImageInfo images[kMaxWrites] = {};
  uint32_t count = 0;

  void Buffer(uint32_t binding, const VkDescriptorBufferInfo& info);
  void Image(uint32_t binding, VkDescriptorType type, VkImageView view);
  // Binding 0 and, when guest memory is split, 13, 14 and 15.
  void GuestMemory();
  // Guest memory in place of a buffer that doesn't exist: its first 128 MB when split.
  void GuestMemoryStandIn(uint32_t binding);
};

void Dispatch(VkPipeline pipeline, VkPipelineLayout layout, const PushedSet& set, const void* push,
              uint32_t pushBytes, uint32_t groupsX, uint32_t groupsY);
inline void Dispatch(const ComputePipeline& p, const PushedSet& set, const void* push, uint32_t pushBytes,
                     uint32_t groupsX, uint32_t groupsY) {
  Dispatch(p.pipeline, p.layout, set, push, pushBytes, groupsX, groupsY);
}

}  // namespace gpu::renderer
