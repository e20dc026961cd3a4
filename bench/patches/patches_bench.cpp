// Each patch on a hot path against the bare work it wraps, in the same run: the replacements
// against their guest bodies called directly, the world update with its snapping hook against
// the same update without it, the split-screen test against a plain byte load, and the mixer's
// overrun handler against the game's. Batches of the two alternate, so a change of clock speed
// or load meets both alike; the fastest batch of each counts.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "bench/patches/paired_batches.h"
#include "patches/game_time.h"
#include "patches/light_trails.h"
#include "patches/matrix_origin.h"
#include "patches/movie_cadence.h"
#include "patches/wide_screen.h"
#include "patches/split_screen.h"
#include "runtime/kernel/guest_memory.h"
#include "sample/title/patch_points.h"

namespace {

constexpr int kRounds = 30;
constexpr int kCallsPerBatch = 200'000;

using paired_batches::Pair;

template <typename Patched, typename Bare>
Pair Compare(Patched patched, Bare bare) {
  return paired_batches::Compare(patched, bare, kRounds, kCallsPerBatch);
}

void Print(const char* what, const char* against, const Pair& pair) {
  const double ratio = pair.bare_ns > 0 ? pair.patched_ns / pair.bare_ns : 0.0;
  const double extra = pair.patched_ns - pair.bare_ns;
  // Two ways to pass, because a ratio says little about a body of a few ns. 5 ns against 6.5 ns is
  // 1.3x but only +1.5 ns, so it is met; 100 ns against 112 ns is 1.12x and too long for the
  // second rule, so it is missed.
  const bool met = ratio <= 1.1 || (pair.bare_ns < 20 && extra <= 2.0);
  std::printf("%s %.2f ns per call, %s %.2f ns, ratio %.2fx, %+.2f ns (goal <= 1.1x, or <= +2 ns under 20 ns): %s\n",
              what, pair.patched_ns, against, pair.bare_ns, ratio, extra, met ? "met" : "missed");
}

// One vblank between world steps, so that every step is snapped.
uint64_t g_vblanks = 0;
// The first source counts up at each read, so no two reads see the same vblank; the second gives
// the period of 60 Hz in ns.
const patches::GameTimeSources kEveryStepAVblank{
    [] { return ++g_vblanks; }, [] { return 1e9 / 60.0; }, [] { return 1; }, [] { return int64_t{0}; },
    [] { return int64_t{0}; }};

// The world update without its hook: load the step and hand it on.
void WorldUpdateWithoutHook(PPCContext& ctx, uint8_t* base) {
  ctx.r3.u64 = PPC_LOAD_U32(sample::kWorldStepSource);
  // A direct C++ call leaves the guest's link register alone, so the return address is put there
  // by hand.
  ctx.lr = 0x824532A8;
  sub_821AC400(ctx, base);
}

// Eight cars written in turn, a frame of 60 fps game time for each round of them.
constexpr uint32_t kTrailCars = sample::kScratch + 0x8000;  // records 0x400 apart
// The eight car records take 8 * 0x400 = 0x2000 bytes and end at 0xA000, just where this frame
// starts; a ninth car would run into it.
constexpr uint32_t kTrailFrame = sample::kScratch + 0xA000;
constexpr uint32_t kTrailEntry = sample::kScratch + 0xA100;
uint64_t g_trail_calls = 0;
// The integer division holds the time still for eight calls, then moves it by 1,092,267 / 65,536 =
// 16.667 ms. trail_call counts before the body runs, so the step falls on car 7's call, and each
// car still sees one frame between its own writes.
double TrailNowMs() { return static_cast<double>(g_trail_calls / 8) * (1'092'267 / 65536.0); }

}  // namespace

int main() {
  uint8_t* base = kernel::g_guest_memory.base;
  if (base == nullptr) {
    std::fprintf(stderr, "guest memory isn't set up\n");
    return 1;
  }
  // One context serves all the sections below, so a register keeps what the last call left in it
  // until a section sets it again.
  PPCContext ctx{};

  Print("StoreFrameStep from another call site", "its body",
        Compare(
            [&] {
              // The link register tells the patch which call site it was reached from. Both sides
              // set it inside the timed call, so its cost is in both figures.
              ctx.lr = 0x821AC130;
              sub_824680C8(ctx, base);
            },
            [&] {
              ctx.lr = 0x821AC130;
              __imp__sub_824680C8(ctx, base);
            }));

  ctx.r3.u64 = sample::kScratch + 0x7000;
  ctx.r4.u64 = sample::kScratch + 0x7100;
  Print("KeepTrailLength from another call site", "its body",
        Compare(
            [&] {
              ctx.lr = 0x821B0104;
              sub_8216DB60(ctx, base);
            },
            [&] {
              ctx.lr = 0x821B0104;
              __imp__sub_8216DB60(ctx, base);
            }));

  patches::SetTrailGameTimeForTesting(TrailNowMs);
  for (uint32_t car = 0; car < 8; ++car)
    ppc::StoreBig<uint16_t>(base, kTrailCars + 0x400 * car + patches::kTrailRingSize, 3);
  // Sets up one write for the next car in turn. Both sides share the counter, and a batch of
  // 200,000 calls is 25,000 whole rounds, so each batch starts at car 0 and the game clock runs on
  // through the bare batches too.
  auto trail_call = [&] {
    const uint32_t car = kTrailCars + 0x400 * static_cast<uint32_t>(g_trail_calls % 8);
    ++g_trail_calls;
    ctx.lr = patches::kTrailRingCaller;
    ctx.r1.u64 = kTrailFrame;
    ctx.r30.u64 = car;
    ctx.r3.u64 = car + patches::kTrailEntries;  // the ring index stays 0
    ctx.r4.u64 = kTrailEntry;
  };
  const Pair trails = Compare(
      [&] {
        trail_call();
        sub_8216DB60(ctx, base);
      },
      [&] {
        trail_call();
        __imp__sub_8216DB60(ctx, base);
      });
  // Judged by absolute time, whatever the bare body takes, so the ratio rule in Print doesn't
  // apply here.
  std::printf("KeepTrailLength at the car update, 8 cars, 60 fps: %.2f ns per call, its body %.2f ns (goal < 1000 ns): %s\n",
              trails.patched_ns, trails.bare_ns, trails.patched_ns < 1000 ? "met" : "missed");
  patches::SetTrailGameTimeForTesting(nullptr);

  // Outside movies no frame is decoded between presents.
  ppc::StoreBig<uint32_t>(base, patches::kDevicePointer, sample::kScratch + 0xC000);
  ppc::StoreBig<uint32_t>(base, sample::kPresentVblanks, 1);
  Print("HoldMovieFrame outside movies", "the present's body",
        Compare(
            [&] {
              // In the PowerPC calling convention r3 holds both the first argument and the result,
              // so a call may overwrite it and it is loaded afresh each time.
              ctx.r3.u64 = 0x100;
              sub_826E31B0(ctx, base);
            },
            [&] {
              ctx.r3.u64 = 0x100;
              __imp__sub_826E31B0(ctx, base);
            }));
  ppc::StoreBig<uint32_t>(base, patches::kDevicePointer, 0);

  // The matrix function called from the sample's three callers' frames.
  const uint32_t stack = sample::kScratch + 0xF000;
  // The word at the stack pointer is the PowerPC back chain; zero marks the outermost frame, where
  // a walk up the callers ends.
  ppc::StoreBig<uint32_t>(base, stack, 0);
  auto matrix_call = [&](uint64_t seed) {
    ppc::StoreBig<uint32_t>(base, sample::kMatrixSource, static_cast<uint32_t>(seed));
    ctx.r1.u64 = stack;
    ctx.lr = 0x821AC010;
    ctx.r3.u64 = sample::kScratch + 0xE000;
  };
  // Both sides and both comparisons draw on this one counter, so each call stores a new source
  // word. Four runs of 30 * 200,000 calls make 24 million, far from wrapping the 32 bits stored.
  uint64_t seed = 0;
  patches::SetMatrixOriginLogForTesting(false);
  Print("RecordMatrixOrigin with the log off", "its body",
        Compare(
            [&] {
              matrix_call(++seed);
              sub_824F0418(ctx, base);
            },
            [&] {
              matrix_call(++seed);
              __imp__sub_824F0418(ctx, base);
            }));
  patches::SetMatrixOriginLogForTesting(true);
  const Pair origins = Compare(
      [&] {
        matrix_call(++seed);
        // The patched side enters through the outer caller and the bare side calls the matrix body
        // directly, so the first figure also holds the cost of the callers in between.
        sub_821B0000(ctx, base);
      },
      [&] {
        matrix_call(++seed);
        ppc::StoreBig<uint32_t>(base, stack, 0);
        __imp__sub_824F0418(ctx, base);
      });
  std::printf("RecordMatrixOrigin with the log on through three callers: %.2f ns per matrix, the bare body %.2f ns "
              "(goal < 200 ns): %s\n",
              origins.patched_ns, origins.bare_ns, origins.patched_ns < 200 ? "met" : "missed");
  patches::SetMatrixOriginLogForTesting(false);

  patches::SetViewScale(1, 1);
  Print("ScaleViewport at scale 1", "the viewport's body",
        Compare(
            [&] {
              ctx.f1.f64 = 0.25;
              sub_82505248(ctx, base);
            },
            [&] {
              ctx.f1.f64 = 0.25;
              __imp__sub_82505248(ctx, base);
            }));

  // Builds the pointers the poll is given: the object at 0x5000 leads to the block at 0x6000,
  // whose fields at 0x2A10 and 0x2A1C are filled next. 0x6000 + 0x2A10 = 0x8A10 lies inside the
  // third trail car's record, so this must come after the trail runs are done.
  ppc::StoreBig<uint32_t>(base, sample::kScratch + 0x5000, sample::kScratch + 0x6000);
  ppc::StoreBig<uint32_t>(base, sample::kScratch + 0x6000 + 0x2A10, sample::kScratch + 0x5800);
  ppc::StoreBig<uint32_t>(base, sample::kScratch + 0x6000 + 0x2A1C, 5);
  Print("WaitD3DFence per poll", "the game's poll",
        Compare(
            [&] {
              ctx.r3.u64 = sample::kScratch + 0x5000;
              ctx.lr = 0x821AC210;
              sub_826E0088(ctx, base);
              benchmark::DoNotOptimize(ctx.r3.u64);
            },
            [&] {
              ctx.r3.u64 = sample::kScratch + 0x5000;
              ctx.lr = 0x821AC210;
              __imp__sub_826E0088(ctx, base);
              benchmark::DoNotOptimize(ctx.r3.u64);
            }));

  Print("NoteWorldStep", "its body",
        Compare(
            [&] {
              ctx.f1.f64 = 0.0167;
              sub_82529BE0(ctx, base);
            },
            [&] {
              ctx.f1.f64 = 0.0167;
              __imp__sub_82529BE0(ctx, base);
            }));

  // Stays in place for both sides of the comparison and is taken out again below, after the
  // counters are read.
  patches::SetGameTimeSourcesForTesting(&kEveryStepAVblank);
  ppc::StoreBig<uint32_t>(base, sample::kWorldStepSource, 1'094'451);
  Print("The world update with SnapWorldStep snapping", "the update without the hook",
        Compare([&] { sub_82453158(ctx, base); }, [&] { WorldUpdateWithoutHook(ctx, base); }));
  patches::GameTimeCounts counts;
  // Shows that the hook did its work: a low share of snapped steps would mean the figure above
  // timed updates that weren't snapped.
  patches::GameTimeCounters(&counts);
  std::printf("  (%llu of %llu world steps snapped)\n", static_cast<unsigned long long>(counts.late_frames),
              static_cast<unsigned long long>(counts.world_frames));
  patches::SetGameTimeSourcesForTesting(nullptr);

  // Between lines: the first call prints the once-a-minute line, the rest only count.
  ctx.f1.f64 = 100'000.0;
  sub_826CDBD0(ctx, base);
  Print("HandleMixerOverrun between lines", "the game's handler",
        Compare(
            [&] {
              ctx.f1.f64 = 100'000.0;
              sub_826CDBD0(ctx, base);
            },
            [&] {
              ctx.f1.f64 = 100'000.0;
              __imp__sub_826CDBD0(ctx, base);
            }));

  base[patches::kSplitScreenByte] = 1;
  // volatile makes the bare side load the byte at each call; otherwise the compiler could load it
  // once for the whole batch and leave nothing to compare with.
  volatile uint8_t* byte = base + patches::kSplitScreenByte;
  Print("IsSplitScreenOn", "a plain byte load",
        Compare([&] { benchmark::DoNotOptimize(patches::IsSplitScreenOn()); },
                [&] { benchmark::DoNotOptimize(*byte != 0); }));
  // Missed goals are only printed; the exit code is 1 just when guest memory isn't set up.
  return 0;
}
