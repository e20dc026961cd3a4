#pragma once
// What draws last recorded into the command buffer with a given number, so that with
// DFMNW_CP_OPT bit 4 an identical value isn't recorded again. A new command buffer empties
// it through its number. "dfmnw-cp" only.

#include <vulkan/vulkan.h>

#include <cstdint>

#include "gpu/renderer/pipeline_layouts.h"

namespace gpu::renderer {

inline constexpr uint32_t kTextureBindingsMax = 96;

struct BoundState {
  uint64_t commandBuffer = 0;
  VkPipeline pipeline = VK_NULL_HANDLE;
  float viewport[6] = {};
  int32_t scissor[4] = {};
  uint32_t stencil[6] = {};  // compare front, back; write front, back; reference front, back
  float blendConstants[4] = {};
  float depthBias[3] = {};
  uint32_t constantsOffset = 0xFFFFFFFFu;
  VkPipelineLayout textureLayout = VK_NULL_HANDLE;
  uint32_t textureCount = 0xFFFFFFFFu;
  VkDescriptorImageInfo textures[kTextureBindingsMax] = {};
  uint8_t pushConstants[kDrawConstantsBytes] = {};
};

BoundState& Bound();

// Makes the next draw record everything again: for work that records into the open buffer
// outside the draws with state they share (push constants of another layout).
inline void ForgetBoundState() { Bound().commandBuffer = 0; }

// True when the filter applies to the open command buffer `number`; otherwise the state is
// emptied and stamped with it, and everything is recorded.
bool BeginFiltering(BoundState& bound, uint64_t number, bool filterOn);

}  // namespace gpu::renderer
