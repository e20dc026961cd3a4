#include "gpu/renderer/gpu_stamps.h"

#include <utility>

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/gpu_done.h"
#include "gpu/renderer/host_readback.h"
#include "gpu/renderer/state.h"

namespace gpu::renderer {
namespace {

constexpr uint32_t kStageQueriesPerSlot = 2 * kStagePairsPerSlot;
// A slot's part of the readback buffer: its own pair, then its stages' pairs.
constexpr uint32_t kWordsPerSlot = 2 + kStageQueriesPerSlot;

struct Stamps {
  VkQueryPool stages = VK_NULL_HANDLE;
  HostReadback readback;
  // "dfmnw-cp" writes these while it records the slot; the GPU-done thread reads them once the
  // slot is in flight (the slot mutex orders the two).
  bool stamped[kFrameSlotCount] = {};  // the buffer began with its stamps
  uint32_t used[kFrameSlotCount] = {};
  uint64_t ended[kFrameSlotCount] = {};  // a bit a pair
  GpuStage kinds[kFrameSlotCount][kStagePairsPerSlot] = {};
};

Stamps& State() {
  static Stamps stamps;
  return stamps;
}

bool MakeReadback(Stamps& s) {
  VkQueryPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
  pool.queryType = VK_QUERY_TYPE_TIMESTAMP;
  pool.queryCount = kFrameSlotCount * kStageQueriesPerSlot;
  if (Vk().createQueryPool(TheRenderer().device, &pool, nullptr, &s.stages) != VK_SUCCESS) return false;
  return MakeHostReadback(uint64_t{kFrameSlotCount} * kWordsPerSlot * sizeof(uint64_t), s.readback);
}

void Copy(VkCommandBuffer commands, VkQueryPool pool, uint32_t first, uint32_t count, uint32_t word) {
  CopyQueriesToHost(commands, pool, first, count, State().readback, word, sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
}

}  // namespace

GpuStageTimes& TheGpuStageTimes() {
  static GpuStageTimes times;
  return times;
}

GpuStageTotals SnapshotGpuStageTimes() {
  GpuStageTotals totals;
  for (uint32_t k = 0; k < kGpuStageCount; ++k) totals.ns[k] = TheGpuStageTimes().ns[k].load();
  return totals;
}

void SetUpGpuStamps() {
  Renderer& r = TheRenderer();
  if (r.timestampPool == VK_NULL_HANDLE || Vk().cmdCopyQueryPoolResults == nullptr) return;
  Stamps& s = State();
  if (MakeReadback(s)) return;
  // Nothing half made is used: no timing at all.
  r.timestampPool = VK_NULL_HANDLE;
  s.stages = VK_NULL_HANDLE;
}

bool GpuStampsOn() { return TheRenderer().timestampPool != VK_NULL_HANDLE && State().readback.words != nullptr; }

void BeginSlotStamps(VkCommandBuffer commands, uint32_t slot) {
  if (!GpuStampsOn()) return;
  Stamps& s = State();
  DeviceCommands& vk = Vk();
  const VkQueryPool pool = TheRenderer().timestampPool;
  vk.cmdResetQueryPool(commands, pool, 2 * slot, 2);
  vk.cmdWriteTimestamp(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, pool, 2 * slot);
  vk.cmdResetQueryPool(commands, s.stages, slot * kStageQueriesPerSlot, kStageQueriesPerSlot);
  s.stamped[slot] = true;
  s.used[slot] = 0;
  s.ended[slot] = 0;
}

bool EndSlotStamps(VkCommandBuffer commands, uint32_t slot) {
  Stamps& s = State();
  if (!GpuStampsOn() || !s.stamped[slot]) return false;
  DeviceCommands& vk = Vk();
  // A stage left open ends here: every query copied below has been written.
  for (uint32_t k = 0; k < s.used[slot]; ++k)
    if ((s.ended[slot] >> k & 1) == 0) EndStage(static_cast<int32_t>(slot * kStagePairsPerSlot + k));
  const VkQueryPool pool = TheRenderer().timestampPool;
  vk.cmdWriteTimestamp(commands, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, 2 * slot + 1);
  Copy(commands, pool, 2 * slot, 2, slot * kWordsPerSlot);
  if (s.used[slot] != 0)
    Copy(commands, s.stages, slot * kStageQueriesPerSlot, 2 * s.used[slot], slot * kWordsPerSlot + 2);
  return true;
}

int32_t BeginStage(GpuStage stage) {
  const Submission& sub = Slots();
  if (!sub.recording || !GpuStampsOn()) return -1;
  Stamps& s = State();
  const uint32_t slot = sub.current;
  const uint32_t k = s.used[slot];
  if (!s.stamped[slot] || k >= kStagePairsPerSlot) return -1;
  // At the bottom of the pipe on both sides: a stage starts once the work before it is done,
  // so stages never overlap and their sum stays within the buffer's executing time.
  Vk().cmdWriteTimestamp(sub.open, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, s.stages,
                         slot * kStageQueriesPerSlot + 2 * k);
  s.kinds[slot][k] = stage;
  s.used[slot] = k + 1;
  return static_cast<int32_t>(slot * kStagePairsPerSlot + k);
}

void EndStage(int32_t pair) {
  if (pair < 0 || !GpuStampsOn()) return;
  const Submission& sub = Slots();
  Stamps& s = State();
  const uint32_t slot = static_cast<uint32_t>(pair) / kStagePairsPerSlot;
  const uint32_t k = static_cast<uint32_t>(pair) % kStagePairsPerSlot;
  // A pair of another buffer (submitted meanwhile) was ended at that buffer's end.
  if (!sub.recording || slot != sub.current || k >= s.used[slot] || (s.ended[slot] >> k & 1) != 0) return;
  Vk().cmdWriteTimestamp(sub.open, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, s.stages,
                         slot * kStageQueriesPerSlot + 2 * k + 1);
  s.ended[slot] |= uint64_t{1} << k;
}

void ReadSlotStamps(uint32_t slot, double period) {
  Stamps& s = State();
  if (!GpuStampsOn() || !std::exchange(s.stamped[slot], false)) return;
  const volatile uint64_t* w = s.readback.words + uint64_t{slot} * kWordsPerSlot;
  const auto ns = [&](uint64_t begin, uint64_t end) {
    return static_cast<uint64_t>(static_cast<double>(end - begin) * period);
  };
  if (w[1] > w[0]) TheGpuTimes().executingNs.fetch_add(ns(w[0], w[1]));
  for (uint32_t k = 0; k < s.used[slot]; ++k) {
    const uint64_t begin = w[2 + 2 * k], end = w[3 + 2 * k];
    if (end > begin) TheGpuStageTimes().ns[static_cast<uint32_t>(s.kinds[slot][k])].fetch_add(ns(begin, end));
  }
}

}  // namespace gpu::renderer
