#pragma once
// A host-visible buffer that command buffers copy query results into, read by the GPU-done
// thread once the slot's fence is signalled. vkGetQueryPoolResults is not used there: some
// drivers (lavapipe) wait inside it until the whole queue is idle, which a later submission held
// back by the command processor (a host event, a pacing wait) never lets happen.

#include <vulkan/vulkan.h>

#include <cstdint>

namespace gpu::renderer {

struct HostReadback {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  volatile uint64_t* words = nullptr;  // mapped, coherent
};

// False when any part can't be made; what was made is then destroyed and `out` is empty.
bool MakeHostReadback(uint64_t bytes, HostReadback& out);
void DestroyHostReadback(HostReadback& readback);

// Records the copy of queries first .. first + count - 1 of `pool` to word `word` of the buffer,
// `stride` bytes apart, waiting for each: only queries ended in this command buffer (or an
// earlier one), outside a render pass.
void CopyQueriesToHost(VkCommandBuffer commands, VkQueryPool pool, uint32_t first, uint32_t count,
                       const HostReadback& readback, uint64_t word, uint64_t stride, VkQueryResultFlags flags);
// After the copies: their writes made visible to the host.
void BarrierToHost(VkCommandBuffer commands);

}  // namespace gpu::renderer
