/*
 * Collects five GPU timestamps for each of two slots in a buffer that stays mapped, so the CPU
 * reads them as plain memory. ChainStampsReady builds the shared state on demand and must have
 * returned true before the recording and reading functions are called, as they use the pool and
 * the mapping unchecked. Within a slot's command buffer the order is reset, inner stamps, copy;
 * reading follows the fence. All of it sits in one static object, which DestroyChainStamps empties
 * so that a later ChainStampsReady starts afresh.
 */
#include "video/chain_stamps.h"

#include "video/capture_readback.h"
#include "video/hdr_output.h"
#include "video/video_state.h"

namespace video {
namespace {

// Sizes both the query pool and the buffer, so `slotIndex` must be 0 or 1 everywhere.
constexpr std::uint32_t kSlots = 2;

struct ChainStamps {
  bool tried = false;
  VkQueryPool inner = VK_NULL_HANDLE;  // two a slot
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // Volatile because the GPU changes the words without the compiler knowing; each read has to go
  // to memory.
  const volatile std::uint64_t* words = nullptr;
};

ChainStamps& Stamps() {
  static ChainStamps stamps;
  return stamps;
}

// On false, whatever was already made stays in `s` for DestroyChainStamps to free.
bool Make(ChainStamps& s, VkDevice device) {
  VkQueryPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
  pool.queryType = VK_QUERY_TYPE_TIMESTAMP;
  pool.queryCount = 2 * kSlots;
  if (vkCreateQueryPool(device, &pool, nullptr, &s.inner) != VK_SUCCESS) return false;
  if (!MakeHostBuffer(kSlots * kChainStamps * sizeof(std::uint64_t), s.buffer, s.memory)) return false;
  void* mapped = nullptr;
  if (vkMapMemory(device, s.memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) return false;
  s.words = static_cast<const volatile std::uint64_t*>(mapped);
  return true;
}

// `word` counts 64-bit words, not bytes. The wait flag makes the GPU hold the copy until the
// queries have results, so every stamp in the range must have been written since its reset, or the
// command buffer never completes.
void Copy(VkCommandBuffer commands, VkQueryPool pool, std::uint32_t first, std::uint32_t count, std::uint32_t word) {
  vkCmdCopyQueryPoolResults(commands, pool, first, count, Stamps().buffer, word * sizeof(std::uint64_t),
                            sizeof(std::uint64_t), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
}

}  // namespace

bool ChainStampsReady() {
  ChainStamps& s = Stamps();
  if (!s.tried) {
    s.tried = true;
    if (!Make(s, detail::State().device)) {
      DestroyChainStamps();
      // DestroyChainStamps has just cleared the flag along with the rest; without setting it
      // again, each call would retry the failed creation.
      s.tried = true;  // not again on this device
    }
  }
  return s.words != nullptr;
}

void ResetChainStageStamps(VkCommandBuffer commands, std::uint32_t slotIndex) {
  vkCmdResetQueryPool(commands, Stamps().inner, 2 * slotIndex, 2);
}

void WriteChainStageStamp(VkCommandBuffer commands, std::uint32_t slotIndex, int which) {
  // At the bottom of the pipe the stamp is taken once all earlier commands have finished.
  vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, Stamps().inner,
                      2 * slotIndex + static_cast<std::uint32_t>(which));
}

void CopyChainStamps(VkCommandBuffer commands, std::uint32_t slotIndex) {
  // For slot 1, outer queries 3 to 5 go to words 5 to 7, and the next copy puts inner queries 2
  // and 3 in words 8 and 9.
  Copy(commands, detail::State().timestampPool, 3 * slotIndex, 3, kChainStamps * slotIndex);
  Copy(commands, Stamps().inner, 2 * slotIndex, 2, kChainStamps * slotIndex + 3);
  VkMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
                       nullptr, 0, nullptr);
}

void ReadChainStamps(std::uint32_t slotIndex, std::uint64_t out[kChainStamps]) {
  for (std::uint32_t k = 0; k < kChainStamps; ++k) out[k] = Stamps().words[kChainStamps * slotIndex + k];
}

// The GPU must be done with both slots. Freeing the memory also ends its mapping, and the reset
// clears `words`, so ChainStampsReady can't report a stale pointer as ready.
void DestroyChainStamps() {
  ChainStamps& s = Stamps();
  const VkDevice device = detail::State().device;
  if (s.buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, s.buffer, nullptr);
  if (s.memory != VK_NULL_HANDLE) vkFreeMemory(device, s.memory, nullptr);
  if (s.inner != VK_NULL_HANDLE) vkDestroyQueryPool(device, s.inner, nullptr);
  s = ChainStamps{};
}

}  // namespace video
