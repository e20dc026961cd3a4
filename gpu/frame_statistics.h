#pragma once
// The two periodic lines of SWAP: "[perf]" every 120 frames, built from the growth of every
// counter between two snapshots, and "[gpu] frame" from the renderer's running totals. Each
// text is made from plain records, so it can be compared with a golden string.

#include <cstdint>
#include <string>

#include "gpu/guard/guard.h"
#include "gpu/renderer/gpu_stamps.h"
#include "gpu/renderer/renderer.h"
#include "patches/patches.h"
#include "runtime/core/thermal.h"
#include "video/auto_frame_rate.h"
#include "video/stand_ins.h"

namespace gpu {

inline constexpr uint32_t kPerfFrames = 120;

// Everything the "[perf]" line reads, as cumulative totals (the memory part: the state now).
struct PerfSnapshot {
  int64_t guestNs = 0;
  double worstFrameMs = 0;  // since the previous line
  uint64_t busyNs = 0;
  // With the command processor's CPU timed: its thread's CPU time, and the parts its waits took.
  bool cpuTimed = false;
  uint64_t cpuNs = 0;
  uint64_t idleCpuNs = 0;
  uint64_t waitCpuNs = 0;
  uint64_t draws = 0;
  bool gpuTimed = false;  // the renderer has timestamps: the executing time is measured
  renderer::RenderCounters render;
  renderer::GpuStageTotals stages;  // the GPU time of untiles, resolves and passes
  renderer::ScaledCounters scaled;
  renderer::MemoryUse memory;
  guard::Stats guard;
  video::PresentCountsRecord present;
  video::PresenterTotals presenter;
  bool presentTimed = false;
  patches::GameTimeCounts gameTime;
  thermal::State thermal = thermal::State::unknown;
  std::string autoSuffix;
};

// The command processor's, the renderer's, the guard's, the presenter's and the game's values now.
PerfSnapshot TakePerfSnapshot(int64_t guestNs, double worstFrameMs);

// The line for the 120 frames from `previous` to `now`, newline included. The executing time is
// left out without the renderer's timestamps, the post-processing figures when the presenter
// timed no frame: a figure the device can't measure is not printed as 0.
std::string FormatPerfLine(const PerfSnapshot& previous, const PerfSnapshot& now);

// With the renderer's timestamps, the same 120 frames' GPU time split by stage, newline
// included: the renderer's untiles, resolves, render passes and the rest of its executing
// time, then (when the presenter timed frames) post-processing's anti-aliasing, upscaling, UI
// and the rest of its chain (the HDR composite). Empty without timestamps.
std::string FormatGpuTimeLine(const PerfSnapshot& previous, const PerfSnapshot& now);

// With the command processor's CPU timed (DFMNW_GPU_TIMING=1), the same 120 frames' CPU time
// of "dfmnw-cp" a frame, split into polling for packets, the charged waits and the rest, its
// work; newline included. Empty when its CPU isn't timed. Taken on "dfmnw-cp".
std::string FormatCpTimeLine(const PerfSnapshot& previous, const PerfSnapshot& now);

// "[gpu] frame" for frame n, with all draws so far and the renderer's totals.
std::string FormatFrameLine(uint64_t frame, uint64_t draws, const renderer::RenderCounters& totals);

}  // namespace gpu
