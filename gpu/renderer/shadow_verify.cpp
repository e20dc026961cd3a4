/*
 * Checks on the GPU that a texture's stored texels equal the depth image they came from, once that
 * depth has gone through the 24-bit packing. VerifyShadowResolve builds the shared ShadowVerify on
 * first use, then records one compute dispatch per call. The shader adds to three counters in a
 * mapped buffer, which ReadShadowVerifyCounters reads through the pointer kept there. The counters
 * are zeroed once, when the buffer is made, and accumulate from then on.
 */
#include "gpu/renderer/shadow_verify.h"

#include <cstring>
#include <string>

#include "gpu/depth24_glsl.h"
#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/compute_pipelines.h"
#include "gpu/renderer/deferred_shadow.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/memory_plan.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/pooled_depth.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/vulkan_failure.h"

namespace gpu::renderer {
namespace {

// The depth24 functions are spliced in between this and kBody, so "#version" stays the first line
// and packDepth24 is declared before main calls it. The texture is bound as r32ui, so main sees a
// texel's raw bits.
constexpr const char* kHead = R"glsl(#version 460
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform texture2D depthImage;
layout(binding = 1, r32ui) uniform readonly uimage2D stored;
layout(binding = 2, std430) buffer Counters { uint compared; uint differ; uint maxDiffBits; } counters;
layout(push_constant) uniform Push { uint width; uint height; } pc;
)glsl";

// differ counts texels whose bits are not exactly the repacked depth, while maxDiffBits measures
// against the unpacked d. Rounding in the packing can therefore leave maxDiffBits above 0 although
// differ is 0. Invocations past the pushed size return before they count anything.
constexpr const char* kBody = R"glsl(
void main() {
  const uvec2 p = gl_GlobalInvocationID.xy;
  if (p.x >= pc.width || p.y >= pc.height) return;
  const float d = texelFetch(depthImage, ivec2(p), 0).r;
  const uint expect = floatBitsToUint(float(packDepth24(d)) / 16777215.0);
  const uint texel = imageLoad(stored, ivec2(p)).r;
  atomicAdd(counters.compared, 1u);
  if (texel != expect) atomicAdd(counters.differ, 1u);
  // Non-negative floats order as their bits.
  atomicMax(counters.maxDiffBits, floatBitsToUint(abs(d - uintBitsToFloat(texel))));
}
)glsl";

struct ShadowVerify {
  ComputePipeline pipeline;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // Null until MakeVerify has finished; the reader and the resolve check both take it as the sign
  // that the rest is ready.
  const uint32_t* counters = nullptr;
};

ShadowVerify& TheVerify() {
  static ShadowVerify verify;
  return verify;
}

void MakeVerify(ShadowVerify& v) {
  const VkDescriptorSetLayoutBinding bindings[] = {ComputeBinding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE),
                                                   ComputeBinding(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE),
                                                   ComputeBinding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)};
  const std::string source = std::string(kHead) + gpu::kDepth24Glsl + kBody;
  // The 8 is the size of the push constants, the two words of width and height that
  // VerifyShadowResolve pushes.
  CreateComputePipeline(source, bindings, 3, 8, v.pipeline.setLayout, v.pipeline.layout, v.pipeline.pipeline, {});
  const VkDevice device = TheRenderer().device;
  DeviceCommands& vk = Vk();
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = 256;
  info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  CheckVulkan("vkCreateBuffer(shadow verify)", vk.createBuffer(device, &info, nullptr, &v.buffer));
  VkMemoryRequirements needs{};
  vk.getBufferMemoryRequirements(device, v.buffer, &needs);
  VkMemoryAllocateInfo allocation{};
  allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocation.allocationSize = needs.size;
  // Coherent memory needs no flush after the memset and no invalidate before a read, so the
  // counters can be read straight through the mapped pointer.
  allocation.memoryTypeIndex = FindMemoryType(
      needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  CheckVulkan("vkAllocateMemory(shadow verify)", vk.allocateMemory(device, &allocation, nullptr, &v.memory));
  CheckVulkan("vkBindBufferMemory(shadow verify)", vk.bindBufferMemory(device, v.buffer, v.memory, 0));
  void* mapped = nullptr;
  CheckVulkan("vkMapMemory(shadow verify)", vk.mapMemory(device, v.memory, 0, VK_WHOLE_SIZE, 0, &mapped));
  std::memset(mapped, 0, 256);
  v.counters = static_cast<const uint32_t*>(mapped);
}

}  // namespace

ShadowVerifyCounters ReadShadowVerifyCounters() {
  const ShadowVerify& v = TheVerify();
  if (v.counters == nullptr) return {};
  return {v.counters[0], v.counters[1], v.counters[2]};
}

void VerifyShadowResolve(const PooledDepth& depth, const Texture& texture) {
  ShadowVerify& v = TheVerify();
  // 1.
  if (v.counters == nullptr) MakeVerify(v);
  // 2.
  EndPass();
  // Vulkan allows no dispatch inside a rendering pass, so the open pass is ended before anything
  // is recorded here.
  BeginCommandBuffer();
  PushedSet set;
  set.Image(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, depth.depthView);
  set.Image(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, texture.storageViews[0]);
  set.Buffer(2, {v.buffer, 0, 256});
  const uint32_t push[2] = {texture.width, texture.height};
  // Rounds up to whole 8x8 groups: a width of 1001 gives 1008 / 8 = 126 groups, whose last 7
  // columns the shader skips.
  Dispatch(v.pipeline, set, push, sizeof push, (texture.width + 7) / 8, (texture.height + 7) / 8);
  FullBarrier();
  ++DeferralCounts().verifyDispatches;
}

}  // namespace gpu::renderer
