/*
 * Makes a mapped buffer for query results and records the commands that fill it.
 * `CopyQueriesToHost` comes first, then `BarrierToHost`, and `words` may be read once the
 * submission's fence has signalled.
 */
#include "gpu/renderer/host_readback.h"

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/memory_plan.h"
#include "gpu/renderer/state.h"

namespace gpu::renderer {
namespace {

// On failure the handles made so far stay in `out` for `MakeHostReadback` to destroy. `out` should
// come in empty, as its handles are overwritten.
bool Make(uint64_t bytes, HostReadback& out) {
  const VkDevice device = TheRenderer().device;
  DeviceCommands& vk = Vk();
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = bytes;
  info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vk.createBuffer(device, &info, nullptr, &out.buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements needs{};
  vk.getBufferMemoryRequirements(device, out.buffer, &needs);
  VkMemoryAllocateInfo allocation{};
  allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocation.allocationSize = needs.size;
  allocation.memoryTypeIndex = FindMemoryType(
      needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (vk.allocateMemory(device, &allocation, nullptr, &out.memory) != VK_SUCCESS) return false;
  if (vk.bindBufferMemory(device, out.buffer, out.memory, 0) != VK_SUCCESS) return false;
  void* mapped = nullptr;
  if (vk.mapMemory(device, out.memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) return false;
  out.words = static_cast<volatile uint64_t*>(mapped);
  return true;
}

}  // namespace

bool MakeHostReadback(uint64_t bytes, HostReadback& out) {
  // Without the copy command the buffer would be useless, so nothing is made and `out` is left
  // untouched.
  if (Vk().cmdCopyQueryPoolResults == nullptr) return false;
  if (Make(bytes, out)) return true;
  DestroyHostReadback(out);
  return false;
}

// The GPU must be done with the buffer. Freeing the memory also ends its mapping, and the reset
// makes a second call do nothing.
void DestroyHostReadback(HostReadback& readback) {
  const VkDevice device = TheRenderer().device;
  DeviceCommands& vk = Vk();
  if (readback.buffer != VK_NULL_HANDLE && vk.destroyBuffer != nullptr) vk.destroyBuffer(device, readback.buffer, nullptr);
  if (readback.memory != VK_NULL_HANDLE && vk.freeMemory != nullptr) vk.freeMemory(device, readback.memory, nullptr);
  readback = HostReadback{};
}

void CopyQueriesToHost(VkCommandBuffer commands, VkQueryPool pool, uint32_t first, uint32_t count,
                       const HostReadback& readback, uint64_t word, uint64_t stride, VkQueryResultFlags flags) {
  // `word` counts 8-byte words but `stride` counts bytes: word 4 starts at byte 32. The wait flag
  // is always added, so a query that never ends would stall the GPU here.
  Vk().cmdCopyQueryPoolResults(commands, pool, first, count, readback.buffer, word * sizeof(uint64_t), stride,
                               flags | VK_QUERY_RESULT_WAIT_BIT);
}

void BarrierToHost(VkCommandBuffer commands) {
  // A signalled fence alone doesn't make transfer writes visible to the host; this barrier does.
  VkMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  Vk().cmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
                          nullptr, 0, nullptr);
}

}  // namespace gpu::renderer
