// The action-map patches on the sample's engine against the bare work they wrap, in the same
// run: the binding lookup with the default layout against the engine's lookup body, the layout
// cache's hit against a bare relaxed load and compare, and with a layout in use the lookup of
// one of its actions and the keyboard's pass (both passes and the merge) against the bare pass
// of the same device. Batches of the two alternate; the fastest batch of each counts.

#include <benchmark/benchmark.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "bench/patches/paired_batches.h"
#include "patches/action_maps.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "sample/title/action_map_engine.h"
#include "settings/store.h"
#include "user/input.h"

namespace {

constexpr int kRounds = 30;
constexpr int kCallsPerBatch = 100'000;
constexpr uint32_t kAskedDriving = 0x73928352;

using paired_batches::Pair;

template <typename Patched, typename Bare>
Pair Compare(Patched patched, Bare bare) {
  return paired_batches::Compare(patched, bare, kRounds, kCallsPerBatch);
}

void PrintExtra(const char* what, const char* against, const Pair& pair, double goal_ns) {
  const double extra = pair.patched_ns - pair.bare_ns;
  std::printf("%s %.2f ns per call, %s %.2f ns, ratio %.2fx, %+.2f ns (goal <= +%.1f ns): %s\n", what,
              pair.patched_ns, against, pair.bare_ns, pair.patched_ns / pair.bare_ns, extra, goal_ns,
              extra <= goal_ns ? "met" : "missed");
}

void PrintRatio(const char* what, const char* against, const Pair& pair, double goal) {
  const double ratio = pair.patched_ns / pair.bare_ns;
  std::printf("%s %.2f ns per call, %s %.2f ns, ratio %.2fx (goal <= %.1fx): %s\n", what, pair.patched_ns,
              against, pair.bare_ns, ratio, goal, ratio <= goal ? "met" : "missed");
}

// The count a thread last saw, in memory as the thread's cache keeps it.
thread_local uint64_t t_seen = 0;

void SetFloat(uint8_t* base, uint32_t address, float value) {
  ppc::StoreBig<uint32_t>(base, address, std::bit_cast<uint32_t>(value));
}

}  // namespace

int main() {
  uint8_t* base = kernel::g_guest_memory.base;
  if (base == nullptr) {
    std::fprintf(stderr, "guest memory isn't set up\n");
    return 1;
  }
  kernel::InitRuntimeHeaps();
  settings::GetValue(108);
  PPCContext ctx{};
  sub_821B4200(ctx, base);
  const uint32_t holder = sample::kEngineHolders;
  const uint32_t slot = sample::kEngineSlots;
  const uint32_t result = holder + 0x2F0;
  const uint32_t gas = patches::HashActionName("GAMEACTION_GAS");
  auto drive = [&] {
    ctx.r3.u64 = slot;
    ctx.r4.u64 = kAskedDriving;
    sub_821D3568(ctx, base);
    ctx.r3.u64 = holder;
    ctx.r4.u64 = 0;
    ctx.r5.u64 = slot;
    sub_824463E8(ctx, base);
  };
  auto lookup = [&](PPCFunc* function) {
    ctx.r3.u64 = result;
    ctx.r4.u64 = slot;
    ctx.r5.u64 = gas;
    function(ctx, base);
  };
  drive();
  PrintExtra("LookUpBinding, default layout, log off", "the engine's lookup body",
             Compare([&] { lookup(sub_82190A08); }, [&] { lookup(__imp__sub_82190A08); }), 1.0);

  static std::atomic<uint64_t> count{settings::GetChangeCount()};
  t_seen = count.load();
  PrintRatio("CurrentLayout on a cache hit", "a relaxed load and compare with a thread's word",
             Compare([&] { benchmark::DoNotOptimize(patches::CurrentLayout().in_use); },
                     [&] {
                       const uint64_t now = count.load(std::memory_order_relaxed);
                       if (now != t_seen) [[unlikely]] t_seen = now;
                       benchmark::DoNotOptimize(t_seen);
                     }),
             1.5);

  settings::Set(108, 0);  // Accelerate on A
  drive();
  const Pair layout_lookup = Compare([&] { lookup(sub_82190A08); }, [&] { lookup(__imp__sub_82190A08); });
  std::printf("LookUpBinding of a layout action %.2f ns per call, the engine's lookup body %.2f ns (goal under "
              "150 ns): %s\n",
              layout_lookup.patched_ns, layout_lookup.bare_ns, layout_lookup.patched_ns < 150 ? "met" : "missed");

  const uint32_t device = sample::EngineDevice(0);
  SetFloat(base, sample::EngineValue(0, 0), 1.0f);  // A on the pad
  SetFloat(base, sample::EngineValue(0, 7), 1.0f);  // RT by the keyboard
  input::LeaveGamePresses(uint64_t{1} << 24 | uint64_t{0x1000} << 48);
  auto pass = [&](PPCFunc* function) {
    ctx.r3.u64 = holder;
    ctx.r4.u64 = device;
    function(ctx, base);
  };
  PrintRatio("PassKeyboardAndWheelPresses with a keyboard press", "the engine's pass body",
             Compare([&] { pass(sub_82446690); }, [&] { pass(__imp__sub_82446690); }), 3.0);
  return 0;
}
