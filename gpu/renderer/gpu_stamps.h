#pragma once
// GPU timestamps of the renderer's submissions (DFMNW_GPU_TIMING=1): the pair around each
// command buffer (its executing time) and a pair around each front-buffer untile, resolve and
// render pass in it, added up by kind. The command buffer copies its own queries into a
// host-visible buffer after its last timestamp, so the GPU-done thread reads plain memory once
// the slot's fence is signalled. vkGetQueryPoolResults is not used there: some drivers
// (lavapipe) wait inside it until the whole queue is idle, which a later submission held back
// by the command processor (a host event, a pacing wait) never lets happen.

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>

namespace gpu::renderer {

enum class GpuStage : uint8_t { kUntile, kResolve, kPass };
inline constexpr uint32_t kGpuStageCount = 3;
inline constexpr uint32_t kStagePairsPerSlot = 64;  // more stages in one buffer go untimed

// Cumulative nanoseconds by kind, added by the GPU-done thread.
struct GpuStageTimes {
  std::atomic<uint64_t> ns[kGpuStageCount] = {};
};
GpuStageTimes& TheGpuStageTimes();

// The stage times as plain values, in the order of `GpuStage`.
struct GpuStageTotals {
  uint64_t ns[kGpuStageCount] = {};
};
GpuStageTotals SnapshotGpuStageTimes();

// Set-up, after the timestamp pool: the stage queries and the readback buffer. Without the
// pool, or when either can't be made, no stage is timed (and the pool is dropped: its pair is
// read through the same buffer).
void SetUpGpuStamps();
bool GpuStampsOn();

// The open command buffer `commands` of slot `slot`: its queries reset and the first stamp.
void BeginSlotStamps(VkCommandBuffer commands, uint32_t slot);
// Its last stamp and the copy of its queries into the readback buffer (outside a render pass).
// True when the copy was recorded: the caller then records the one barrier to the host that
// every copy at the buffer's end shares (BarrierToHost).
bool EndSlotStamps(VkCommandBuffer commands, uint32_t slot);

// A stage of the open command buffer: BeginStage returns its pair, or -1 when not timed;
// EndStage with that pair closes it. Both outside a render pass.
int32_t BeginStage(GpuStage stage);
void EndStage(int32_t pair);

// GPU-done thread, once slot `slot`'s fence is signalled: adds its executing time and its
// stages' times (nanoseconds by `period`, the device's timestamp period).
void ReadSlotStamps(uint32_t slot, double period);

}  // namespace gpu::renderer
