/*
 * Turns cumulative counters from several parts of the program into the text of the periodic
 * performance lines. One function gathers a snapshot; the interval lines subtract an older
 * snapshot from a newer one, while the frame line prints running totals. Averages divide by the
 * fixed kPerfFrames, so the two snapshots have to be exactly that many frames apart.
 * Post-processing times use the presenter's own frame count instead.
 */
#include "gpu/frame_statistics.h"

#include <fmt/format.h>

#include <algorithm>

#include "gpu/cp_clock.h"
#include "gpu/executor.h"
#include "video/video_output.h"

namespace gpu {
namespace {

constexpr double kMb = 1024.0 * 1024.0;

// The subtraction is done on the integers, before the conversion, so large totals lose no
// precision. `now` must not be below `before`, or the unsigned difference wraps to a huge value. A
// growth of 300 gives 2.5.
double PerFrame(uint64_t now, uint64_t before) { return static_cast<double>(now - before) / kPerfFrames; }

// Dropped presents can only be told while presents are timed: without the present thread no
// present ever completes, and every frame would count as dropped.
uint64_t Dropped(const PerfSnapshot& previous, const PerfSnapshot& now) {
  if (!now.presentTimed) return 0;
  const uint64_t handed = now.present.handedOver - previous.present.handedOver;
  const uint64_t completed = now.present.completed - previous.present.completed;
  // A present handed over before the older snapshot can complete after it, so completions may
  // exceed hand-overs; the test keeps the unsigned difference from wrapping. 120 handed over and
  // 117 completed give 3, 120 and 121 give 0.
  return handed > completed ? handed - completed : 0;
}

// Per presented frame; 0 while the presenter timed none.
double PresenterMs(uint64_t nowNs, uint64_t beforeNs, uint64_t frames) {
  return frames == 0 ? 0.0 : static_cast<double>(nowNs - beforeNs) / 1e6 / static_cast<double>(frames);
}

}  // namespace

// The sources are read one after another with no common lock, so related totals can differ by
// whatever happened in between.
PerfSnapshot TakePerfSnapshot(int64_t guestNs, double worstFrameMs) {
  PerfSnapshot s;
  s.guestNs = guestNs;
  s.worstFrameMs = worstFrameMs;
  const CpClocks& clocks = Clocks();
  s.busyNs = clocks.busyTotal.load(std::memory_order_relaxed);
  // The CPU totals describe the command processor's thread, so they are taken only on it.
  // Elsewhere the three totals stay 0 and FormatCpTimeLine returns an empty string.
  s.cpuTimed = clocks.cpuTimed.load(std::memory_order_relaxed) && IsCommandProcessorThread();
  if (s.cpuTimed) {
    s.cpuNs = ThreadCpuNs();
    s.idleCpuNs = clocks.idleCpuTotal.load(std::memory_order_relaxed);
    s.waitCpuNs = clocks.waitCpuTotal.load(std::memory_order_relaxed);
  }
  s.draws = Executor().draws.load(std::memory_order_relaxed);
  s.gpuTimed = renderer::GpuTimed();
  renderer::SnapshotPassCounters(s.render);
  s.stages = renderer::SnapshotGpuStageTimes();
  renderer::GetCounters(s.scaled);
  renderer::GetMemoryBudget(s.memory);
  s.guard = guard::Statistics();
  s.present = video::PresentCounts();
  s.presenter = video::PresenterSnapshot();
  s.presentTimed = video::PresentTimingUsable();
  patches::GameTimeCounters(&s.gameTime);
  s.thermal = thermal::CurrentState();
  s.autoSuffix = video::AutoFrameRateSuffix();
  return s;
}

std::string FormatPerfLine(const PerfSnapshot& p, const PerfSnapshot& n) {
  // 120 frames in 2,000,000,000 ns of guest time give 60.0 fps; a clock that has not moved gives 0
  // rather than a division by zero.
  const double seconds = static_cast<double>(n.guestNs - p.guestNs) / 1e9;
  const double fps = seconds > 0 ? kPerfFrames / seconds : 0.0;
  const uint64_t draws = n.draws - p.draws;
  const uint64_t busyNs = n.busyNs - p.busyNs;
  // With 960,000,000 ns busy and 240,000 draws this is 4.00 us a draw, and the line shows 8.0 ms a
  // frame.
  const double usPerDraw = draws == 0 ? 0.0 : static_cast<double>(busyNs) / 1e3 / static_cast<double>(draws);
  const renderer::RenderCounters& r = n.render;
  const renderer::RenderCounters& rp = p.render;
  const guard::Stats& g = n.guard;
  const guard::Stats& gp = p.guard;
  std::string subpages;
  // Read as a flag from the newer snapshot, not as growth. When it is 0 the string stays empty and
  // its placeholder in the guard part prints nothing.
  if (g.subpageActive != 0) {
    subpages = fmt::format(
        ", subpages: {:.1f} opened, {:.1f} clean, {:.1f} changed, {:.1f} evicted ({:.1f} pool full), {:.1f} whole "
        "(GPU), {:.1f} marked (GPU read), {:.2f} untile waits ({:.2f} gave up)",
        PerFrame(g.subpageSlotsOpened, gp.subpageSlotsOpened), PerFrame(g.slotsRetiredClean, gp.slotsRetiredClean),
        PerFrame(g.slotsRetiredChanged, gp.slotsRetiredChanged), PerFrame(g.slotsEvicted, gp.slotsEvicted),
        PerFrame(g.slotsDropped, gp.slotsDropped), PerFrame(g.wholePageFaults, gp.wholePageFaults),
        PerFrame(g.subpagesPendingRead, gp.subpagesPendingRead), PerFrame(g.boundedWaits, gp.boundedWaits),
        PerFrame(g.boundedWaitsGivenUp, gp.boundedWaitsGivenUp));
  }
  // Kept aside until the last append, since both pieces close the line.
  std::string tail;
  if (n.thermal != thermal::State::unknown) tail = fmt::format(" | thermal {}", thermal::StateName(n.thermal));
  tail += n.autoSuffix;
  const renderer::ScaledCounters& s = n.scaled;
  const renderer::ScaledCounters& sp = p.scaled;
  const renderer::MemoryUse& m = n.memory;
  const renderer::MemoryUse& mp = p.memory;
  const uint64_t presented = n.presenter.framesTimed - p.presenter.framesTimed;
  const uint64_t imagesMade = m.imagesMade - mp.imagesMade;
  const uint64_t byMemoryThread = m.blocksByMemoryThread - mp.blocksByMemoryThread;
  const double memoryMb =
      static_cast<double>(m.targetBytes + m.textureBytes + m.scaledBytes + m.frontBytes) / kMb;

  // Arguments match placeholders by position, so a new figure needs its argument at the same place
  // in the list. The worst frame is taken as it stands, not averaged.
  std::string line = fmt::format(
      "[perf] {:.1f} fps (worst frame {:.1f} ms) | CP busy {:.1f} ms/frame ({:.2f} us/draw) | per frame: {:.0f} draws "
      "({:.0f} skipped as later tiles, {:.0f} constant uploads), {:.1f} passes, {:.1f} resolves, {:.1f} submits, "
      "{:.1f} uploads, GPU busy {:.1f} ms{}",
      fps, n.worstFrameMs, static_cast<double>(busyNs) / 1e6 / kPerfFrames, usPerDraw, PerFrame(n.draws, p.draws),
      PerFrame(r.drawsSkippedLaterTiles, rp.drawsSkippedLaterTiles), PerFrame(r.constantUploads, rp.constantUploads),
      PerFrame(r.passesBegun, rp.passesBegun), PerFrame(r.resolves, rp.resolves),
      PerFrame(r.submissions, rp.submissions), PerFrame(r.textureUploads, rp.textureUploads),
      PerFrame(r.gpuBusyUs, rp.gpuBusyUs) / 1e3,
      n.gpuTimed ? fmt::format(" (executing {:.1f} ms)", PerFrame(r.gpuExecutingUs, rp.gpuExecutingUs) / 1e3)
                 : std::string());
  // The waits that end the shadow part come from the renderer's counters, the other figures from
  // the guard's.
  line += fmt::format(
      " | guard: {:.1f} faults ({:.1f} opened), {:.2f} stalls, {:.2f} ms stalled{} | {:.0f} KB snapshots | shadow: "
      "{:.0f} KB up, {:.0f} KB back, {:.2f} waits",
      PerFrame(g.faults, gp.faults), PerFrame(g.faultsRearmed, gp.faultsRearmed), PerFrame(g.stalls, gp.stalls),
      PerFrame(g.stalledUs, gp.stalledUs) / 1e3, subpages, PerFrame(g.shadowFirstBytes, gp.shadowFirstBytes) / 1024,
      PerFrame(g.shadowBytesIn, gp.shadowBytesIn) / 1024, PerFrame(g.shadowBytesBack, gp.shadowBytesBack) / 1024,
      PerFrame(r.watchRangeWaits, rp.watchRangeWaits));
  // The scaled figures are averages per frame, but the display, world and late figures are plain
  // counts over the whole interval: 3 dropped means three in 120 frames.
  line += fmt::format(
      " | scaled: {:.1f} loads, {:.0f} MB untiled, {:.0f} MB resolved, {:.2f} allocations, {:.2f} evictions, {:.2f} "
      "fallbacks, {:.1f} stored into textures{} | display: {} dropped, "
      "{} repeated | world: {} frames, {} without a step, {} with 2+ | late {}",
      PerFrame(s.scaledLoads, sp.scaledLoads), PerFrame(s.bytesUntiled, sp.bytesUntiled) / kMb,
      PerFrame(s.bytesResolved, sp.bytesResolved) / kMb, PerFrame(s.slotAllocations, sp.slotAllocations),
      PerFrame(s.evictions, sp.evictions), PerFrame(s.fallbacksTo1x, sp.fallbacksTo1x),
      PerFrame(s.resolvesIntoTextures, sp.resolvesIntoTextures),
      presented == 0 ? std::string()
                     : fmt::format(" | post-processing GPU {:.2f} ms (AA {:.2f} ms)",
                                   PresenterMs(n.presenter.postProcessingNs, p.presenter.postProcessingNs, presented),
                                   PresenterMs(n.presenter.antiAliasingNs, p.presenter.antiAliasingNs, presented)),
      Dropped(p, n),
      n.present.missedRefreshes - p.present.missedRefreshes, n.gameTime.world_frames - p.gameTime.world_frames,
      n.gameTime.frames_without_step - p.gameTime.frames_without_step,
      n.gameTime.frames_with_several_steps - p.gameTime.frames_with_several_steps,
      n.gameTime.late_frames - p.gameTime.late_frames);
  // Nothing is subtracted here: these are sizes and counts at the moment of the newer snapshot.
  line += fmt::format(
      " | memory: {:.0f} MB (targets {:.0f} in {}, textures {:.0f} in {}, scaled {:.0f}, front {:.0f}), device {:.0f} "
      "of {:.0f} MB, image blocks {} ({:.0f} MB: {:.0f} MB in {} images), {} spare ({:.0f} MB), {} images alone "
      "({:.0f} MB)",
      memoryMb, static_cast<double>(m.targetBytes) / kMb, m.targetCount, static_cast<double>(m.textureBytes) / kMb,
      m.textureCount, static_cast<double>(m.scaledBytes) / kMb, static_cast<double>(m.frontBytes) / kMb,
      static_cast<double>(m.deviceUsage) / kMb, static_cast<double>(m.deviceBudget) / kMb, m.blockCount,
      static_cast<double>(m.blockBytes) / kMb, static_cast<double>(m.blockUsedBytes) / kMb, m.imagesInBlocks,
      m.spareCount, static_cast<double>(m.spareBytes) / kMb, m.aloneCount, static_cast<double>(m.aloneBytes) / kMb);
  // Counts cover the whole interval, and the times marked "each" are means per item: 50 images
  // made in 5,000,000 ns show 100 us each. With none made the mean is 0.
  line += fmt::format(
      " | images: {} made ({:.0f} us each), {} allocations ({:.1f} ms); blocks: {} from the spare, {} allocated "
      "here, {} by the memory thread ({:.1f} ms each), {} freed{}\n",
      imagesMade, imagesMade == 0 ? 0.0 : static_cast<double>(m.imageNs - mp.imageNs) / 1e3 / static_cast<double>(imagesMade),
      m.allocations - mp.allocations, static_cast<double>(m.allocationNs - mp.allocationNs) / 1e6,
      m.blocksFromSpare - mp.blocksFromSpare, m.blocksAllocatedHere - mp.blocksAllocatedHere, byMemoryThread,
      byMemoryThread == 0 ? 0.0
                          : static_cast<double>(m.memoryThreadNs - mp.memoryThreadNs) / 1e6 /
                                static_cast<double>(byMemoryThread),
      m.blocksFreed - mp.blocksFreed, tail);
  return line;
}

std::string FormatGpuTimeLine(const PerfSnapshot& p, const PerfSnapshot& n) {
  if (!n.gpuTimed) return {};
  double stageMs[renderer::kGpuStageCount] = {};
  double staged = 0;
  // A stage that grew by 240,000,000 ns shows 2.00 ms a frame. The sum takes in every stage, so
  // "other" holds only unstaged time.
  for (uint32_t k = 0; k < renderer::kGpuStageCount; ++k) {
    stageMs[k] = PerFrame(n.stages.ns[k], p.stages.ns[k]) / 1e6;
    staged += stageMs[k];
  }
  // The executing total counts whole microseconds; the stages lie inside it.
  const double executingMs = PerFrame(n.render.gpuExecutingUs, p.render.gpuExecutingUs) / 1e3;
  // Executing 6.00 ms with 5.25 ms in stages leaves 0.75 ms as "other". Rounding can push the
  // stages just above the total, so the remainder is held at 0.
  std::string line = fmt::format(
      "[gpu-time] per frame: untile {:.2f} ms, resolves {:.2f} ms, passes {:.2f} ms, other {:.2f} ms (executing "
      "{:.2f} ms)",
      stageMs[static_cast<uint32_t>(renderer::GpuStage::kUntile)],
      stageMs[static_cast<uint32_t>(renderer::GpuStage::kResolve)],
      stageMs[static_cast<uint32_t>(renderer::GpuStage::kPass)], std::max(0.0, executingMs - staged), executingMs);
  const uint64_t presented = n.presenter.framesTimed - p.presenter.framesTimed;
  if (presented != 0) {
    // A chain of 3.00 ms with 0.80 for AA, 1.20 for upscaling and 0.40 for UI leaves 0.60 as
    // composite.
    const double chain = PresenterMs(n.presenter.postProcessingNs, p.presenter.postProcessingNs, presented);
    const double aa = PresenterMs(n.presenter.antiAliasingNs, p.presenter.antiAliasingNs, presented);
    const double upscaling = PresenterMs(n.presenter.upscalingNs, p.presenter.upscalingNs, presented);
    const double ui = PresenterMs(n.presenter.uiNs, p.presenter.uiNs, presented);
    // The rest of the chain: under HDR the composite, else the end of the picture's rendering.
    line += fmt::format(
        " | per presented frame: AA {:.2f} ms, upscaling {:.2f} ms, UI {:.2f} ms, composite {:.2f} ms "
        "(post-processing {:.2f} ms)",
        aa, upscaling, ui, std::max(0.0, chain - aa - upscaling - ui), chain);
  }
  return line + "\n";
}

std::string FormatCpTimeLine(const PerfSnapshot& p, const PerfSnapshot& n) {
  if (!n.cpuTimed) return {};
  // 600,000,000 ns of CPU growth is 5.000 ms a frame; with 1.200 polling and 0.800 in waits, 3.000
  // is work. The thread's clock and the two totals are read at different moments, so the remainder
  // is clamped at 0.
  const double cpuMs = PerFrame(n.cpuNs, p.cpuNs) / 1e6;
  const double idleMs = PerFrame(n.idleCpuNs, p.idleCpuNs) / 1e6;
  const double waitMs = PerFrame(n.waitCpuNs, p.waitCpuNs) / 1e6;
  return fmt::format(
      "[cp-time] per frame: CPU {:.3f} ms: polling {:.3f} ms, waits {:.3f} ms, working {:.3f} ms\n", cpuMs, idleMs,
      waitMs, std::max(0.0, cpuMs - idleMs - waitMs));
}

// Works from running totals alone, so its numbers are not averages and need no earlier record.
std::string FormatFrameLine(uint64_t frame, uint64_t draws, const renderer::RenderCounters& t) {
  return fmt::format(
      "[gpu] frame {} ({} draws so far; rendered {}, skipped {}, resolves {}, submits {}, pipelines {}, uploads {}, "
      "shaders from cache {})\n",
      frame, draws, t.drawsExecuted, t.drawsSkipped, t.resolves, t.submissions, t.pipelinesMade, t.textureUploads,
      t.shadersFromCache);
}

}  // namespace gpu
