/*
 * Sets up a compute pass that counts an image's lit pixels. Unless the environment variable begins
 * with 1, set-up does nothing; otherwise it makes a small host-visible counter buffer, leaves it
 * mapped, builds the pipeline and puts the start time and the mapped pointer into the renderer's
 * shared state. The device has to exist by then.
 */
#include "gpu/renderer/black_check.h"

#include <cstdio>
#include <cstdlib>

#include "gpu/renderer/clock.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/memory_plan.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/vulkan_failure.h"

namespace gpu::renderer {

// Each 8 x 8 group tallies in shared memory and then touches the buffer with at most one atomic,
// adding up to 64. The first barrier keeps the zeroing ahead of the adds, the second the adds
// ahead of the read. Whole groups overshoot most sizes, hence the bounds test: an image 724 high
// takes 91 rows of groups, and the last spans rows 720 to 727. Alpha is ignored, so opaque black
// counts as unlit.
const char* const kBlackCheckShader = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0, rgba8) uniform readonly image2D frontImage;
layout(binding = 1, std430) buffer Lit { uint lit[48]; };
layout(push_constant) uniform Push { uint width; uint height; uint entry; } pc;
shared uint groupLit;

void main() {
  if (gl_LocalInvocationIndex == 0u) groupLit = 0u;
  barrier();
  const uvec2 p = gl_GlobalInvocationID.xy;
  if (p.x < pc.width && p.y < pc.height) {
    const vec4 texel = imageLoad(frontImage, ivec2(p));
    if (texel.r > 0.0 || texel.g > 0.0 || texel.b > 0.0) atomicAdd(groupLit, 1u);
  }
  barrier();
  if (gl_LocalInvocationIndex == 0u && groupLit != 0u) atomicAdd(lit[pc.entry], groupLit);
}
)";

BlackCheck& TheBlackCheck() {
  static BlackCheck check;
  return check;
}

void SetUpBlackCheck() {
  const char* on = std::getenv("DFMNW_BLACK_CHECK");
  // Only the first character counts: "10" turns the check on, "true" doesn't.
  if (on == nullptr || on[0] != '1') return;
  Renderer& r = TheRenderer();
  BlackCheck& check = TheBlackCheck();
  DeviceCommands& vk = Vk();
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = kBlackCheckCounters * 4;  // 192 bytes
  info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  CheckVulkan("vkCreateBuffer(black check)", vk.createBuffer(r.device, &info, nullptr, &check.buffer));
  VkMemoryRequirements needs{};
  vk.getBufferMemoryRequirements(r.device, check.buffer, &needs);
  VkMemoryAllocateInfo allocation{};
  allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocation.allocationSize = needs.size;
  // Coherent memory lets the host read the counters through the mapping without invalidating it
  // first.
  allocation.memoryTypeIndex = FindMemoryType(
      needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  CheckVulkan("vkAllocateMemory(black check)", vk.allocateMemory(r.device, &allocation, nullptr, &check.memory));
  (void)vk.bindBufferMemory(r.device, check.buffer, check.memory, 0);
  void* mapped = nullptr;
  CheckVulkan("vkMapMemory(black check)", vk.mapMemory(r.device, check.memory, 0, VK_WHOLE_SIZE, 0, &mapped));
  const VkDescriptorSetLayoutBinding bindings[] = {ComputeBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE),
                                                   ComputeBinding(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)};
  CreateComputePipeline(kBlackCheckShader, bindings, 2, kBlackCheckPushBytes, check.pipeline.setLayout,
                        check.pipeline.layout, check.pipeline.pipeline, {});
  r.blackCheckStartNs = NowNs();
  r.blackCheckResults = static_cast<const uint32_t*>(mapped);
  std::fputs("[black] DFMNW_BLACK_CHECK: every present's front image is checked; an all-zero one is logged as [black]\n",
             stderr);
}

}  // namespace gpu::renderer
