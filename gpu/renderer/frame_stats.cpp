/*
 * Numbers kept by other parts of the renderer are gathered here into reports: the render counters,
 * the memory use and a line about a slow frame. For the last, LogHitchBody judges the frame time
 * against recent frames, snapshots totals that keep growing, drains totals kept for one frame, and
 * prints the growth since the previous snapshot if the verdict asks for it. That history lives in
 * one HitchState, so LogHitchBody has to run once for each frame, or a difference would cover
 * several. Frame times are stored separately, copied in and out whole under a mutex.
 */
#include "gpu/renderer/frame_stats.h"

#include <fmt/printf.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "gpu/cp_clock.h"
#include "gpu/guard/guard.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/draw_constants.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/front_capture.h"
#include "gpu/renderer/gpu_done.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/image_memory.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/placeholders.h"
#include "gpu/renderer/resolve.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/spirv_cache.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture.h"
#include "platform/clock.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

// One refresh at 60 Hz, the unit in which JudgeFrame looks for a steady pace.
constexpr double kRefreshMs = 16.667;

struct GuardedFrameTimes {
  std::mutex mutex;
  FrameTimes times;
};

GuardedFrameTimes& TheFrameTimes() {
  static GuardedFrameTimes times;
  return times;
}

// The fallback stands in for an unset variable only; text that isn't a number gives 0.
double EnvDouble(const char* name, double fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtod(text, nullptr) : fallback;
}

unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// Images inside pool blocks are left out, because their bytes are already part of the blocks' own
// totals.
void AddImage(const Image& image, MemoryUse& use) {
  if (!image.Alone()) return;
  use.aloneBytes += image.size;
  ++use.aloneCount;
}

uint64_t ThreadCpuNs() {
  timespec t{};
  // A clock that can't be read gives 0; failing at both ends of a frame, it shows as 0.0 ms in the
  // line.
  if (platform::ClockGetTime(3, &t) != 0) return 0;
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// Copies running totals without clearing them, so other readers of the same counters aren't
// disturbed. The atomics are read one by one, so the values may lie a moment apart.
HitchSnapshot TakeHitchSnapshot() {
  HitchSnapshot s;
  uint64_t* v = s.v;
  const CpClocks& cp = Clocks();
  v[kHitchBusyNs] = cp.busyTotal.load(std::memory_order_relaxed);
  // The wait kinds fill consecutive entries from kHitchWaitNs on, and FormatHitchLine finds them
  // by the same offset.
  for (int k = 0; k < kCpWaitKinds; ++k) v[kHitchWaitNs + k] = cp.kindTotals[k].load(std::memory_order_relaxed);
  v[kHitchThreadCpuNs] = ThreadCpuNs();
  const DrawCounters& draws = DrawCounts();
  v[kHitchDraws] = draws.draws;
  v[kHitchLaterTiles] = draws.windowOffsetDrops;
  v[kHitchResolves] = TheResolveCounters().resolves;
  v[kHitchSubmits] = Slots().submissions;
  v[kHitchSnapshotBytes] = draws.snapshotBytes;
  v[kHitchPipelines] = PipelinesBuilt.load(std::memory_order_relaxed);
  v[kHitchImageAllocations] = ThePool().allocations;
  v[kHitchImageAllocationNs] = ThePool().allocationNs;
  v[kHitchGpuExecutingNs] = TheGpuTimes().executingNs.load(std::memory_order_relaxed);
  v[kHitchPresentNs] = cp.gamePresentNs.load(std::memory_order_relaxed);
  v[kHitchGameWaitNs] = cp.gameWaitNs.load(std::memory_order_relaxed);
  // Taken once, so that the guard's fields below come from a single call.
  const guard::Stats g = guard::Statistics();
  v[kHitchGuardFaults] = g.faults;
  v[kHitchGuardStalls] = g.stalls;
  v[kHitchGuardStallUs] = g.stalledUs;
  v[kHitchGuardProtects] = g.protectCalls;
  v[kHitchGuardProtectNs] = g.protectNs;
  v[kHitchShadowBytes] = g.shadowBytesIn;
  v[kHitchShadowNewBytes] = g.shadowFirstBytes;
  v[kHitchShadowCopyNs] = g.shadowCopyNs;
  v[kHitchReadBackBytes] = g.shadowBytesBack;
  v[kHitchFileReadBytes] = g.hostWriteBytes;
  return s;
}

// This frame's own totals from their owners, each set to 0 for the next frame.
HitchFrameTotals TakeFrameTotals() {
  HitchFrameTotals t;
  RangeWatchStats& watch = WatchStats();
  t.shadowSyncMs = std::exchange(watch.ms, 0.0);
  const TextureFrameCosts textures = TakeTextureFrameCosts();
  t.textures = textures.loads;
  t.textureMs = textures.ms;
  t.textureBytes = textures.bytes;
  t.scaledTextures = textures.scaled;
  ImagePool& pool = ThePool();
  t.images = std::exchange(pool.calls, 0u);
  t.imageMs = std::exchange(pool.ms, 0.0);
  ShaderCache& shaders = Shaders();
  t.shaders = static_cast<uint32_t>(std::exchange(shaders.shadersTranslated, 0));
  t.shaderMs = std::exchange(shaders.shaderMs, 0.0);
  t.pipelineMs = std::exchange(Pipelines().pipelineMs, 0.0);
  t.submitMs = std::exchange(Slots().submitMs, 0.0);
  // An atomic exchange, so that a longer frame reported by another thread between a read and a
  // clear can't be lost.
  t.longestGameFrameNs = Clocks().gameLongestFrameNs.exchange(0, std::memory_order_relaxed);
  return t;
}

}  // namespace

// The whole struct is replaced under the lock, so LoadFrameTimes can't return fields of two
// different frames.
void StoreFrameTimes(const FrameTimes& times) {
  GuardedFrameTimes& g = TheFrameTimes();
  std::lock_guard lock(g.mutex);
  g.times = times;
}

FrameTimes LoadFrameTimes() {
  GuardedFrameTimes& g = TheFrameTimes();
  std::lock_guard lock(g.mutex);
  return g.times;
}

uint64_t DrawsWaitingForPipeline() { return Pipelines().toldNotReady; }

HitchState& Hitches() {
  static HitchState state = [] {
    HitchState s;
    // A value of 0 here makes each judged frame a hitch, while 0 for the late limit below turns
    // that test off.
    s.hitchMs = EnvDouble("DFMNW_HITCH_MS", 50.0);
    s.lateMs = EnvDouble("DFMNW_HITCH_LATE_MS", 3.0);
    return s;
  }();
  return state;
}

void SnapshotPassCountersBody(RenderCounters& c) {
  // Cleared first, so a field with no source below reads as zero instead of keeping the caller's
  // old value.
  c = {};
  // The three that other threads keep first, each read atomically.
  c.shadersFromCache = SpirvCacheHits();
  const GpuTimes& gpu = TheGpuTimes();
  c.gpuBusyUs = gpu.busyUs.load(std::memory_order_relaxed);
  // Kept in nanoseconds, reported in microseconds.
  c.gpuExecutingUs = gpu.executingNs.load(std::memory_order_relaxed) / 1000;
  const DrawCounters& draws = DrawCounts();
  c.drawsExecuted = draws.draws;
  c.drawsSkipped = draws.skipped;
  c.resolves = TheResolveCounters().resolves;
  c.submissions = Slots().submissions;
  c.pipelinesMade = PipelinesBuilt.load(std::memory_order_relaxed);
  c.textureUploads = TextureUploadCount();
  c.passesBegun = PassCounts().passesBegun;
  c.constantUploads = LastConstants().uploads;
  c.drawsSkippedLaterTiles = draws.windowOffsetDrops;
  c.snapshotBytes = draws.snapshotBytes;
  c.watchRangeWaits = WatchStats().waits;
  c.drawsSkippedCompiling = FrameEnds().skippedTotal + DrawsWaitingForPipeline();
  c.hitches = Hitches().hitches;
  c.drawsNarrowed = draws.narrowed;
}

void GetCountersBody(ScaledCounters& counters) { counters = ScaledResolveCounters(); }

// Fills the struct from the renderer's own books first and asks the driver last, so a device
// without the budget query still gets the rest, with deviceUsage and deviceBudget left at 0.
void GetMemoryBudgetBody(MemoryUse& use) {
  use = {};
  // 1, 2. Targets, textures, the scaled buffers and the capture, and which images stand alone.
  for (const EdramTarget* t : AllEdramTargets()) {
    ++use.targetCount;
    use.targetBytes += t->image.size;
    AddImage(t->image, use);
  }
  const CachedTextureMemory textures = CachedTextureBytes();
  use.textureCount = textures.count;
  use.textureBytes = textures.bytes;
  // Added rather than assigned, because the targets above have already counted their standalone
  // images here.
  use.aloneCount += textures.aloneCount;
  use.aloneBytes += textures.aloneBytes;
  use.scaledBytes = ScaledResolveBytes();
  for (const FrontImage& f : TheFrontCapture().images) {
    use.frontBytes += f.image.size;
    AddImage(f.image, use);
  }
  const Placeholders& p = ThePlaceholders();
  for (const Image* image : {&p.white2d, &p.white3d, &p.whiteCube, &p.storage}) AddImage(*image, use);
  // 3.
  ImagePool& pool = ThePool();
  for (const auto& block : pool.blocks) {
    // Capacity is what a block takes from the device and used is what its images occupy; the
    // difference between the two sums is room still free inside the blocks.
    ++use.blockCount;
    use.blockBytes += block->allocator.capacity;
    use.blockUsedBytes += block->allocator.used;
    use.imagesInBlocks += block->allocator.live;
  }
  // 4.
  {
    // The mutex guards the spare lists and their counters; the pool fields outside this scope are
    // read without it.
    std::lock_guard lock(pool.mutex);
    for (const auto& spares : pool.spares) use.spareCount += static_cast<uint32_t>(spares.size());
    use.blocksFreed = pool.sparesFreed;
    use.blocksByMemoryThread = pool.sparesAllocated;
    use.memoryThreadNs = pool.sparesAllocatedNs;
  }
  // Widened before multiplying, so that the product can't wrap at 4 GiB.
  use.spareBytes = uint64_t{use.spareCount} * PoolBlockSize();
  use.imagesMade = pool.completed;
  use.imageNs = pool.completedNs;
  use.allocations = pool.allocations;
  use.allocationNs = pool.allocationNs;
  use.blocksFromSpare = pool.sparesTaken;
  use.blocksAllocatedHere = pool.blocksOnTheSpot;
  // 5.
  const Renderer& r = TheRenderer();
  const DeviceCommands& vk = Vk();
  if (r.context == nullptr || !r.facts.memoryBudget || vk.getPhysicalDeviceMemoryProperties2 == nullptr) return;
  VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{};
  budget.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
  VkPhysicalDeviceMemoryProperties2 properties{};
  properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
  // Chained through pNext, so that one query fills both the heap list and the budget, with
  // matching heap indices.
  properties.pNext = &budget;
  vk.getPhysicalDeviceMemoryProperties2(r.context->physicalDevice, &properties);
  const VkPhysicalDeviceMemoryProperties& m = properties.memoryProperties;
  for (uint32_t h = 0; h < m.memoryHeapCount && h < VK_MAX_MEMORY_HEAPS; ++h) {
    // Heaps without the device-local flag are system memory and would inflate the sums: with an 8
    // GiB local heap and a 16 GiB one without the flag, the first alone counts.
    if ((m.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) == 0) continue;
    use.deviceUsage += budget.heapUsage[h];
    use.deviceBudget += budget.heapBudget[h];
  }
}

// Decides whether a frame is a hitch and whether it gets a line. The ring holds the latest frame
// times, and the frame is measured against it before its own time goes in, so a slow frame can't
// raise the median it is compared with. Until there is enough history the median stays 0, which
// leaves just the absolute limit.
HitchVerdict JudgeFrame(HitchState& s, uint64_t frame, double ms) {
  HitchVerdict verdict;
  // 1. The previous frame and the median of the ones before this, from the 15th frame on.
  const double previous = s.seen > 0 ? s.ring[(s.seen - 1) % kHitchRing] : 0.0;
  if (s.seen + 1 >= kHitchMedianFrom) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(s.seen, kHitchRing));
    // A copy, because nth_element reorders its input and the ring must keep its order for
    // `previous` and for overwriting the oldest entry. With an even count the upper middle is
    // taken: of 14 times, the eighth smallest.
    double last[kHitchRing];
    for (uint32_t k = 0; k < n; ++k) last[k] = s.ring[(s.seen - 1 - k) % kHitchRing];
    std::nth_element(last, last + n / 2, last + n);
    verdict.median = last[n / 2];
  }
  // 2.
  s.ring[s.seen % kHitchRing] = ms;
  ++s.seen;
  // 4. A steady multiple of the refresh isn't late, however long it is.
  const double m = verdict.median;
  // The absolute limit comes first and isn't softened by the steady test below.
  bool hitch = ms >= s.hitchMs;
  // With a median of 16.7 ms and a late limit of 3 ms, 19.5 ms passes and 20 ms is looked at
  // further.
  if (!hitch && s.lateMs > 0 && m > 0 && ms > m + s.lateMs) {
    const double refreshes = std::round(ms / kRefreshMs);
    // 33.4 ms after 33.3 ms is two refreshes and within 1 ms of both the previous frame and 33.334
    // ms, so it is steady. The same 33.4 ms after 16.7 ms is a hitch: a drop to half rate is
    // reported at its first frame and not at those that follow.
    const bool steady = refreshes >= 2 && std::fabs(ms - previous) <= 1.0 && std::fabs(ms - refreshes * kRefreshMs) <= 1.0;
    hitch = !steady;
  }
  // 5.
  const uint64_t window = (frame + 119) / 120;
  // Frames 1 to 120 fall in window 1, frame 121 opens window 2, and the count of printed lines
  // starts afresh.
  if (window != s.window) {
    s.window = window;
    s.windowHitches = 0;
  }
  // 6.
  if (hitch) {
    ++s.hitches;
    verdict.hitch = true;
    // Tested before the count grows, so exactly kHitchLinesPerWindow hitches get a line in a
    // window; later ones still count in the totals.
    verdict.print = s.windowHitches < kHitchLinesPerWindow;
    ++s.windowHitches;
  }
  return verdict;
}

// Turns two snapshots into one frame's growth and adds the totals that were already per frame. The
// arguments must stay in the order of the format text, where the wait kinds run 1, 0, 2, 3, 5, 4
// to match their names.
std::string FormatHitchLine(uint64_t frame, double frameMs, double median, uint32_t vblanks, const HitchSnapshot& previous,
                            const HitchSnapshot& now, const HitchFrameTotals& t) {
  // Unsigned subtraction, which is right as long as `previous` is the older snapshot and the
  // totals only grow.
  const auto grown = [&](uint32_t k) { return now.v[k] - previous.v[k]; };
  const auto ms = [&](uint32_t k) { return static_cast<double>(grown(k)) / 1e6; };
  const auto kb = [&](uint32_t k) { return static_cast<double>(grown(k)) / 1024.0; };
  const auto wait = [&](uint32_t kind) { return ms(kHitchWaitNs + kind); };
  const double busy = ms(kHitchBusyNs);
  // Kind 6, the suspension, is kept out of this sum and printed by itself.
  const double waits = wait(1) + wait(0) + wait(2) + wait(3) + wait(5) + wait(4);
  const double suspended = wait(6);
  const std::string suspendedText = suspended > 0 ? fmt::sprintf(", suspended %.1f ms", suspended) : std::string();
  // What busy time and waits leave of the frame: 40 ms with 12 busy and 20 waiting leaves 8. A
  // suspension isn't subtracted, so it shows up here as well. The clocks are separate and can add
  // up to more than the frame, hence the floor at 0.
  const double idle = std::max(frameMs - busy - waits, 0.0);
  return fmt::sprintf(
      "[hitch] frame %llu took %.1f ms (median %.1f, %u vblanks) | command processor: busy %.1f ms, waits %.1f ms "
      "(throttle %.1f, regmem %.1f, shadow %.1f, flush %.1f, pipeline %.1f, slot %.1f)%s, idle %.1f ms, on a core "
      "%.1f ms%s | shadow sync %.1f ms (%.0f KB, %.0f KB of it new; copying %.1f ms), textures %u (%.1f ms, %.0f KB, "
      "%u scaled), images created %u (%.1f ms), image memory allocations %llu (%.1f ms), shaders %u (%.1f ms), "
      "pipelines %u (%.1f ms), submits %llu (%.1f ms), draws %llu (%llu later tiles), resolves %llu, snapshots %.0f "
      "KB | guard: %llu faults, %llu stalls (%.1f ms), %llu mprotect (%.1f ms), %.0f KB read back, %.0f KB file "
      "reads | game: longest frame %.1f ms, present %.1f ms, D3D waits %.1f ms | GPU executing %.1f ms\n",
      U(frame), frameMs, median, vblanks, busy, waits, wait(1), wait(0), wait(2), wait(3), wait(5), wait(4),
      suspendedText, idle, ms(kHitchThreadCpuNs), "", t.shadowSyncMs, kb(kHitchShadowBytes), kb(kHitchShadowNewBytes),
      ms(kHitchShadowCopyNs), t.textures, t.textureMs, static_cast<double>(t.textureBytes) / 1024.0, t.scaledTextures,
      t.images, t.imageMs, U(grown(kHitchImageAllocations)), ms(kHitchImageAllocationNs), t.shaders, t.shaderMs,
      static_cast<uint32_t>(grown(kHitchPipelines)), t.pipelineMs, U(grown(kHitchSubmits)), t.submitMs,
      U(grown(kHitchDraws)), U(grown(kHitchLaterTiles)), U(grown(kHitchResolves)), kb(kHitchSnapshotBytes),
      U(grown(kHitchGuardFaults)), U(grown(kHitchGuardStalls)), static_cast<double>(grown(kHitchGuardStallUs)) / 1e3,
      U(grown(kHitchGuardProtects)), ms(kHitchGuardProtectNs), kb(kHitchReadBackBytes), kb(kHitchFileReadBytes),
      static_cast<double>(t.longestGameFrameNs) / 1e6, ms(kHitchPresentNs), ms(kHitchGameWaitNs),
      ms(kHitchGpuExecutingNs));
}

void LogHitchBody(uint64_t frame, double frameMs, uint32_t vblanks) {
  HitchState& state = Hitches();
  const HitchVerdict verdict = JudgeFrame(state, frame, frameMs);
  // 3, 7. Every frame moves the snapshot and clears the frame's own totals.
  const HitchSnapshot now = TakeHitchSnapshot();
  // Drained whether or not a line is printed; otherwise the next hitch would be blamed for costs
  // of the quiet frames before it.
  const HitchFrameTotals totals = TakeFrameTotals();
  if (verdict.print)
    std::fputs(FormatHitchLine(frame, frameMs, verdict.median, vblanks, state.previous, now, totals).c_str(), stderr);
  // Replaced after the line is built, since formatting still needs the older values.
  state.previous = now;
}

}  // namespace gpu::renderer
