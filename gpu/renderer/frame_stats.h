#pragma once
// The frame statistics the command processor prints and the overlay shows: the overlay's
// figures under their own mutex, the renderer's cumulative counters and memory use, and the
// check of every frame for a hitch with the "[hitch]" line that tells where a long frame's time
// went. All on "dfmnw-cp" but the overlay's figures, which the main thread reads. The rules
// and the line are functions of plain records, so tests feed them known figures.

#include <cstdint>
#include <string>

#include "gpu/renderer/renderer.h"

namespace gpu::renderer {

// The overlay's figures, under their mutex.
void StoreFrameTimes(const FrameTimes& times);
FrameTimes LoadFrameTimes();

void SnapshotPassCountersBody(RenderCounters& counters);
void GetCountersBody(ScaledCounters& counters);
void GetMemoryBudgetBody(MemoryUse& use);
// Draws of this frame refused while their pipeline compiled; the frame end adds them to the
// run's total.
uint64_t DrawsWaitingForPipeline();

// The cumulative counters a "[hitch]" line prints as their growth over the frame.
enum HitchCounter : uint32_t {
  kHitchBusyNs,
  kHitchWaitNs,  // seven: the command processor's wait kinds 0-6
  kHitchThreadCpuNs = kHitchWaitNs + 7,
  kHitchDraws,
  kHitchLaterTiles,
  kHitchResolves,
  kHitchSubmits,
  kHitchSnapshotBytes,
  kHitchPipelines,
  kHitchImageAllocations,
  kHitchImageAllocationNs,
  kHitchGpuExecutingNs,
  kHitchPresentNs,
  kHitchGameWaitNs,
  kHitchGuardFaults,
  kHitchGuardStalls,
  kHitchGuardStallUs,
  kHitchGuardProtects,
  kHitchGuardProtectNs,
  kHitchShadowBytes,
  kHitchShadowNewBytes,
  kHitchShadowCopyNs,
  kHitchReadBackBytes,
  kHitchFileReadBytes,
  kHitchCounterCount
};
struct HitchSnapshot {
  uint64_t v[kHitchCounterCount] = {};
};

// What the line prints as this frame's own totals; cleared after every frame.
struct HitchFrameTotals {
  double shadowSyncMs = 0;
  uint32_t textures = 0;
  double textureMs = 0;
  uint64_t textureBytes = 0;
  uint32_t scaledTextures = 0;
  uint32_t images = 0;
  double imageMs = 0;
  uint32_t shaders = 0;
  double shaderMs = 0;
  double pipelineMs = 0;
  double submitMs = 0;
  uint64_t longestGameFrameNs = 0;
};

// The hitch check's state between frames.
inline constexpr uint32_t kHitchRing = 63;
inline constexpr uint32_t kHitchMedianFrom = 15;
inline constexpr uint32_t kHitchLinesPerWindow = 8;
struct HitchState {
  double hitchMs = 50.0;  // DFMNW_HITCH_MS
  double lateMs = 3.0;    // DFMNW_HITCH_LATE_MS
  double ring[kHitchRing] = {};
  uint64_t seen = 0;
  uint64_t window = 0;
  uint32_t windowHitches = 0;
  uint64_t hitches = 0;  // value 15 of RenderCounters
  HitchSnapshot previous;
};
HitchState& Hitches();

struct HitchVerdict {
  bool hitch = false;
  bool print = false;  // fewer than eight were printed in its 120-frame window
  double median = 0;   // of the frames before it; 0 before the 15th
};
// Takes the frame's time into the ring and judges it.
HitchVerdict JudgeFrame(HitchState& state, uint64_t frame, double frameMs);

// The line for a frame, newline included; the figures are `now` less `previous` and `totals`.
std::string FormatHitchLine(uint64_t frame, double frameMs, double median, uint32_t vblanks,
                            const HitchSnapshot& previous, const HitchSnapshot& now, const HitchFrameTotals& totals);

void LogHitchBody(uint64_t frame, double frameMs, uint32_t vblanks);

}  // namespace gpu::renderer
