#pragma once
// The post-processing chain's timestamps on their way back (DFMNW_GPU_TIMING=1): the chain's
// three (start, after anti-aliasing, end) and two more inside it (after the picture's draw,
// after the UI), copied by the slot's command buffer into a host-visible buffer after the last
// one and read there once the slot's fence is signalled. vkGetQueryPoolResults would wait, on
// some drivers (lavapipe), for the whole queue, the renderer's work included, to go idle.

#include <vulkan/vulkan.h>

#include <cstdint>

namespace video {

inline constexpr std::uint32_t kChainStamps = 5;  // start, AA done, end, picture drawn, UI drawn

// Made at the first use; false when the pool or the buffer can't be made (nothing is timed).
bool ChainStampsReady();
// With the chain's first timestamp: the slot's two inner queries reset.
void ResetChainStageStamps(VkCommandBuffer commands, std::uint32_t slotIndex);
// Inner timestamp `which` (0 the picture drawn, 1 the UI drawn); each written once a chain.
void WriteChainStageStamp(VkCommandBuffer commands, std::uint32_t slotIndex, int which);
// After the chain's last timestamp, outside a rendering: the five copied into the buffer.
void CopyChainStamps(VkCommandBuffer commands, std::uint32_t slotIndex);
// The slot's five, in the order above, once its fence is signalled.
void ReadChainStamps(std::uint32_t slotIndex, std::uint64_t out[kChainStamps]);
void DestroyChainStamps();

}  // namespace video
