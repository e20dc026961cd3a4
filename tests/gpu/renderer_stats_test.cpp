// The frame statistics: the hitch rules over tables of frame times (the steady multiple of the
// refresh, the late margin over the median, the 15-frame start, the eight lines a window), the
// "[hitch]" line of known growths character for character, each renderer counter at its
// place, and on lavapipe the device's memory budget.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/renderer/draw.h"
#include "gpu/renderer/draw_constants.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/frame_stats.h"
#include "gpu/renderer/gpu_done.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/image_memory.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/resolve.h"
#include "gpu/renderer/spirv_cache.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/gpu/vulkan_harness.h"

namespace gpu::renderer {
namespace {

// A stretch of consecutive frames that all took the same time, so a table row such as {16.7, 30}
// stands for thirty frames.
struct Run {
  double ms;
  uint32_t frames;
};

// Frames from 1 on, in runs; the verdict of each frame.
std::vector<HitchVerdict> Judge(const std::vector<Run>& runs, HitchState state = {}) {
  // The state comes in by value: a caller can preset thresholds, and one table's history never
  // leaks into the next. It has to live across all the runs here, because a verdict depends on the
  // frames before it.
  std::vector<HitchVerdict> verdicts;
  uint64_t frame = 0;
  for (const Run& run : runs)
    for (uint32_t k = 0; k < run.frames; ++k) verdicts.push_back(JudgeFrame(state, ++frame, run.ms));
  // Frames are numbered from 1 in the order they are pushed, so verdicts[k] belongs to frame k +
  // 1.
  return verdicts;
}

struct HitchCase {
  const char* name;
  std::vector<Run> runs;
  // An empty list means that no frame of the runs may hitch.
  std::vector<uint32_t> hitchFrames;  // 1-based
};

TEST(HitchRules, EachCaseHitchesAtExactlyItsFrames) {
  // In the last row frame 11 takes 40 ms and passes, being under 50 ms and too early for a median.
  // Frame 12 hits the 50 ms rule. Frame 15, again 40 ms, is now judged against the median of 16.7
  // and hitches. In the third row neighbours differ by 1.3 ms, so the steady rule never excuses
  // them.
  const HitchCase cases[] = {
      {"a steady 2-refresh rate after 16.7 ms frames hitches only where it starts",
       {{16.7, 30}, {33.3, 10}},
       {31}},
      {"a single 33.3 ms frame among 16.7 ms ones", {{16.7, 30}, {33.3, 1}, {16.7, 5}}, {31}},
      {"33.3 ms frames that wander by more than 1 ms aren't steady", {{16.7, 30}, {33.3, 1}, {34.6, 1}, {33.3, 1}},
       {31, 32, 33}},
      {"49 ms at a median of 47 is inside the late margin", {{47, 20}, {49, 1}}, {}},
      {"50 ms always is a hitch", {{47, 20}, {50, 1}, {49, 1}}, {21}},
      {"before the 15th frame only the 50 ms rule", {{16.7, 10}, {40, 1}, {50, 1}, {16.7, 2}, {40, 1}}, {12, 15}},
  };
  for (const HitchCase& c : cases) {
    const std::vector<HitchVerdict> verdicts = Judge(c.runs);
    std::vector<uint32_t> hitches;
    for (size_t k = 0; k < verdicts.size(); ++k)
      if (verdicts[k].hitch) hitches.push_back(static_cast<uint32_t>(k + 1));
    EXPECT_EQ(hitches, c.hitchFrames) << c.name;
  }
}

TEST(HitchRules, TheMedianIsOfTheLast63FramesBeforeThisOne) {
  HitchState state;
  // A median of 0 means there is none yet; the fourteen times are still being collected.
  for (uint64_t frame = 1; frame <= 14; ++frame) EXPECT_EQ(JudgeFrame(state, frame, 20).median, 0.0) << frame;
  // Frame 15 itself takes 30 ms but is judged against the fourteen 20s before it, so its own time
  // isn't in the median.
  EXPECT_EQ(JudgeFrame(state, 15, 30).median, 20.0);
  // 63 frames of 10 push every earlier time out of the ring.
  for (uint64_t frame = 16; frame < 16 + 63; ++frame) JudgeFrame(state, frame, 10);
  EXPECT_EQ(JudgeFrame(state, 79, 10).median, 10.0);
}

TEST(HitchRules, TheNinthHitchOfAWindowIsCountedNotPrinted) {
  HitchState state;
  uint32_t printed = 0;
  // 60 ms is over the fixed 50 ms limit, so these frames hitch even before the 15th, when there is
  // no median.
  for (uint64_t frame = 1; frame <= 9; ++frame) printed += JudgeFrame(state, frame, 60).print ? 1 : 0;
  EXPECT_EQ(printed, 8u);
  EXPECT_EQ(state.hitches, 9u);
  // Frames 1-120 are one window; 121 starts the next.
  for (uint64_t frame = 10; frame <= 120; ++frame) EXPECT_FALSE(JudgeFrame(state, frame, 60).print) << frame;
  // The new window brings back the allowance of printed lines.
  EXPECT_TRUE(JudgeFrame(state, 121, 60).print);
  // The hitch count isn't limited by the printing and doesn't restart with the window: frames 1 to
  // 121 are all in it.
  EXPECT_EQ(state.hitches, 121u);
}

TEST(HitchRules, AZeroThresholdMakesEveryFrameAHitchAndNoLateMarginLeavesOnlyIt) {
  HitchState always;
  always.hitchMs = 0;
  // This is frame 1, with no median, so the fixed threshold alone makes the verdict.
  EXPECT_TRUE(JudgeFrame(always, 1, 0.5).hitch);
  HitchState noMargin;
  // Zero switches the median rule off rather than making it strictest: the 40 ms frame, far over
  // the median of 16.7, stays under 50 ms and passes.
  noMargin.lateMs = 0;
  const std::vector<HitchVerdict> v = Judge({{16.7, 30}, {40, 1}}, noMargin);
  EXPECT_FALSE(v.back().hitch);
}

TEST(HitchLine, KnownGrowthsGiveTheLineCharacterForCharacter) {
  HitchSnapshot before, after;
  // Large, distinct starting values show up in the text if the line prints a counter's total, or
  // another counter's, instead of its growth.
  for (uint32_t k = 0; k < kHitchCounterCount; ++k) before.v[k] = 1000000000ull + k;
  after = before;
  const auto grow = [&](uint32_t k, uint64_t by) { after.v[k] += by; };
  grow(kHitchBusyNs, 12300000);
  // The wait kinds lie one after another from kHitchWaitNs. The line prints them in another order,
  // throttle before regmem and pipeline before slot, so a swapped index changes the text.
  grow(kHitchWaitNs + 0, 1000000);  // regmem
  grow(kHitchWaitNs + 1, 2000000);  // throttle
  grow(kHitchWaitNs + 2, 3000000);  // shadow
  grow(kHitchWaitNs + 3, 4000000);  // flush
  grow(kHitchWaitNs + 4, 5000000);  // slot
  grow(kHitchWaitNs + 5, 6000000);  // pipeline
  // Suspension is kept apart from the waits: kinds 0 to 5 add up to the 21.0 ms printed, and idle
  // is 51.04 - 12.3 - 21.0 = 17.74 ms, with the 7.5 ms not taken off.
  grow(kHitchWaitNs + 6, 7500000);  // suspended
  grow(kHitchThreadCpuNs, 11000000);
  grow(kHitchDraws, 812);
  grow(kHitchLaterTiles, 7);
  grow(kHitchResolves, 9);
  grow(kHitchSubmits, 4);
  grow(kHitchSnapshotBytes, 10240);
  grow(kHitchPipelines, 2);
  grow(kHitchImageAllocations, 3);
  grow(kHitchImageAllocationNs, 1500000);
  grow(kHitchGpuExecutingNs, 8800000);
  grow(kHitchPresentNs, 600000);
  grow(kHitchGameWaitNs, 700000);
  grow(kHitchGuardFaults, 5);
  grow(kHitchGuardStalls, 1);
  // This one counts microseconds, unlike the nanosecond counters around it: 2500 prints as 2.5 ms.
  grow(kHitchGuardStallUs, 2500);
  grow(kHitchGuardProtects, 6);
  grow(kHitchGuardProtectNs, 300000);
  grow(kHitchShadowBytes, 4096);
  grow(kHitchShadowNewBytes, 2048);
  grow(kHitchShadowCopyNs, 100000);
  grow(kHitchReadBackBytes, 8192);
  grow(kHitchFileReadBytes, 65536);
  // These are passed as the frame's own amounts, not as a difference of two snapshots.
  HitchFrameTotals t;
  t.shadowSyncMs = 0.4;
  t.textures = 3;
  // 1.25 is exact in binary, a tie that printf rounds to the even digit, hence 1.2 in the text.
  t.textureMs = 1.25;
  t.textureBytes = 3 * 1024;
  t.scaledTextures = 1;
  t.images = 2;
  t.imageMs = 0.5;
  t.shaders = 1;
  t.shaderMs = 2;
  t.pipelineMs = 9.5;
  t.submitMs = 0.3;
  t.longestGameFrameNs = 51000000;
  EXPECT_EQ(FormatHitchLine(1234, 51.04, 16.7, 3, before, after, t),
            "[hitch] frame 1234 took 51.0 ms (median 16.7, 3 vblanks) | command processor: busy 12.3 ms, waits 21.0 "
            "ms (throttle 2.0, regmem 1.0, shadow 3.0, flush 4.0, pipeline 6.0, slot 5.0), suspended 7.5 ms, idle "
            "17.7 ms, on a core 11.0 ms | shadow sync 0.4 ms (4 KB, 2 KB of it new; copying 0.1 ms), textures 3 "
            "(1.2 ms, 3 KB, 1 scaled), images created 2 (0.5 ms), image memory allocations 3 (1.5 ms), shaders 1 "
            "(2.0 ms), pipelines 2 (9.5 ms), submits 4 (0.3 ms), draws 812 (7 later tiles), resolves 9, snapshots "
            "10 KB | guard: 5 faults, 1 stalls (2.5 ms), 6 mprotect (0.3 ms), 8 KB read back, 64 KB file reads | "
            "game: longest frame 51.0 ms, present 0.6 ms, D3D waits 0.7 ms | GPU executing 8.8 ms\n");
}

TEST(HitchLine, NoSuspensionPrintsNoSuspendedPartAndIdleIsNeverNegative) {
  HitchSnapshot before, after;
  after.v[kHitchBusyNs] = 30000000;
  // Busy 30 ms and flush 30 ms exceed the 50 ms frame; the -10 ms left over must print as 0.0.
  after.v[kHitchWaitNs + 3] = 30000000;
  const std::string line = FormatHitchLine(7, 50, 0, 3, before, after, {});
  EXPECT_NE(line.find("slot 0.0), idle 0.0 ms, on a core"), std::string::npos) << line;
  EXPECT_EQ(line.find("suspended"), std::string::npos) << line;
}

TEST(RenderCounterOrder, EachValueLiesAtItsIndex) {
  // A reference to the live counters, so the copy below is needed to put them back at the end.
  DrawCounters& draws = DrawCounts();
  const DrawCounters savedDraws = draws;
  draws.draws = 100;
  draws.skipped = 101;
  draws.windowOffsetDrops = 110;
  draws.snapshotBytes = 111;
  draws.narrowed = 116;
  TheResolveCounters().resolves = 102;
  Slots().submissions = 103;
  PipelinesBuilt = 104;
  TheGpuTimes().busyUs = 106;
  PassCounts().passesBegun = 107;
  LastConstants().uploads = 108;
  // Nanoseconds become whole microseconds, cut off and not rounded: 109999 gives 109 at index 9.
  TheGpuTimes().executingNs = 109999;
  WatchStats().waits = 112;
  // Index 14 is expected to be 114, this total of 110 plus the 4 set on the next line.
  FrameEnds().skippedTotal = 110;
  Pipelines().toldNotReady = 4;
  Hitches().hitches = 115;
  RenderCounters c;
  SnapshotPassCountersBody(c);
  // The copy into 17 integers below relies on this size; a new counter stops the build until the
  // table is extended.
  static_assert(sizeof(RenderCounters) == 17 * sizeof(uint64_t));
  uint64_t at[17];
  std::memcpy(at, &c, sizeof at);
  const uint64_t expected[17] = {100, 101, 102, 103, 104, 0, 106, 107, 108, 109, 110, 111, 112, SpirvCacheHits(),
                                 114, 115, 116};
  for (int k = 0; k < 17; ++k) EXPECT_EQ(at[k], expected[k]) << "value " << k;
  EXPECT_EQ(DrawsWaitingForPipeline(), 4u) << "this frame's, for the black check's line";
  draws = savedDraws;
}

TEST(FrameTimesStore, GivesBackWhatWasStored) {
  // These values are exact as floats, so plain equality holds.
  StoreFrameTimes({4.5f, 6.25f, 812});
  const FrameTimes t = LoadFrameTimes();
  EXPECT_EQ(t.cpMs, 4.5f);
  EXPECT_EQ(t.gpuMs, 6.25f);
  EXPECT_EQ(t.draws, 812.0f);
}

TEST(MemoryOnDevice, TheBudgetHoldsTheUsageAndTheUsageIsAboveZero) {
  vk_harness::RequireDevice();
  // A fatal failure inside a helper returns only from the helper, so the test has to stop itself
  // here.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(renderer_harness::BringUp());
  MemoryUse use;
  renderer_harness::OnCommandProcessor([&] { GetMemoryBudget(use); });
  EXPECT_GT(use.deviceUsage, 0u);
  EXPECT_GE(use.deviceBudget, use.deviceUsage);
  // Set-up's placeholders are images of their own or in a block.
  EXPECT_GT(use.aloneCount + use.imagesInBlocks, 0u);
  EXPECT_GE(use.blockBytes, use.blockUsedBytes);
  // Spare blocks are whole pool blocks; the count is widened first so that the product is formed
  // in 64 bits.
  EXPECT_EQ(use.spareBytes, uint64_t{use.spareCount} * PoolBlockSize());
}

TEST(MemoryOnDevice, OverlayFiguresGoThroughWithADevice) {
  vk_harness::RequireDevice();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(renderer_harness::BringUp());
  renderer_harness::OnCommandProcessor([] { SetFrameTimes({1.5f, 2.5f, 30}); });
  EXPECT_EQ(GetFrameTimes().gpuMs, 2.5f);
}

}  // namespace
}  // namespace gpu::renderer
