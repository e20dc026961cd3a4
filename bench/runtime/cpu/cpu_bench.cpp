// The indirect-call dispatcher against a direct call of the same guest function, and the guest
// time base against the raw monotonic clock it is made from.

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>

#include "runtime/cpu/guest_code.h"
#include "runtime/kernel/guest_memory.h"
#include "sample/title/title.h"

namespace {

double g_direct_ns = 0;
double g_indirect_ns = 0;
double g_clock_ns = 0;
double g_time_base_ns = 0;

// Runs `body` for the benchmark's iterations and keeps the fastest ns per call of its runs.
template <typename Body>
void Measure(benchmark::State& state, double& best, Body body) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  double per_call = took.count() / static_cast<double>(state.iterations());
  if (best == 0 || per_call < best) best = per_call;
}

void BM_DirectCall(benchmark::State& state) {
  uint8_t* base = kernel::g_guest_memory.base;
  PPCContext ctx{};
  ctx.r3.u64 = 1;
  Measure(state, g_direct_ns, [&] {
    ctx.lr = 0x82110010;
    sub_82110040(ctx, base);
    benchmark::DoNotOptimize(ctx.r3.u64);
  });
}

void BM_CallIndirect(benchmark::State& state) {
  uint8_t* base = kernel::g_guest_memory.base;
  PPCContext ctx{};
  ctx.r3.u64 = 1;
  Measure(state, g_indirect_ns, [&] {
    ctx.lr = 0x82110010;
    ctx.ctr.u64 = 0x82110040;
    CallIndirect(ctx, base, ctx.ctr.u32);
    benchmark::DoNotOptimize(ctx.r3.u64);
  });
}

void BM_ClockGettimeMonotonic(benchmark::State& state) {
  Measure(state, g_clock_ns, [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  });
}

void BM_ReadGuestTimeBase(benchmark::State& state) {
  Measure(state, g_time_base_ns, [] { benchmark::DoNotOptimize(ReadGuestTimeBase()); });
}

// Direct and indirect batches alternate, so that a change of clock speed or of the machine's
// load meets both alike; the fastest batch of each kind counts. Gives ns per call.
struct CallPair {
  double direct_ns = 0;
  double indirect_ns = 0;
};
CallPair MeasureCallsInterleaved() {
  constexpr int kRounds = 40;
  constexpr int kCallsPerBatch = 1'000'000;
  uint8_t* base = kernel::g_guest_memory.base;
  PPCContext ctx{};
  ctx.r3.u64 = 1;
  const auto batch = [&](auto call) {
    auto start = std::chrono::steady_clock::now();
    // Each call's result is the next one's argument (through ctx, as in guest code).
    for (int i = 0; i < kCallsPerBatch; ++i) {
      call();
      benchmark::DoNotOptimize(ctx.r3.u64);
    }
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / kCallsPerBatch;
  };
  CallPair best;
  for (int round = 0; round < kRounds; ++round) {
    double direct = batch([&] {
      ctx.lr = 0x82110010;
      sub_82110040(ctx, base);
    });
    double indirect = batch([&] {
      ctx.lr = 0x82110010;
      ctx.ctr.u64 = 0x82110040;
      CallIndirect(ctx, base, ctx.ctr.u32);
    });
    if (best.direct_ns == 0 || direct < best.direct_ns) best.direct_ns = direct;
    if (best.indirect_ns == 0 || indirect < best.indirect_ns) best.indirect_ns = indirect;
  }
  return best;
}

BENCHMARK(BM_DirectCall)->Repetitions(5);
BENCHMARK(BM_CallIndirect)->Repetitions(5);
BENCHMARK(BM_ClockGettimeMonotonic)->Repetitions(5);
BENCHMARK(BM_ReadGuestTimeBase)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  if (kernel::g_guest_memory.base == nullptr) {
    std::fprintf(stderr, "guest memory isn't set up\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("CallIndirect %.2f ns per call, direct call %.2f ns, ratio %.2fx (goal <= 1.5x)\n",
              g_indirect_ns, g_direct_ns, g_direct_ns > 0 ? g_indirect_ns / g_direct_ns : 0.0);
  const CallPair interleaved = MeasureCallsInterleaved();
  std::printf(
      "CallIndirect %.2f ns per call, direct call %.2f ns, ratio %.2fx in alternating batches "
      "(goal <= 1.5x)\n",
      interleaved.indirect_ns, interleaved.direct_ns,
      interleaved.direct_ns > 0 ? interleaved.indirect_ns / interleaved.direct_ns : 0.0);
  std::printf(
      "ReadGuestTimeBase %.2f ns per read, clock_gettime(CLOCK_MONOTONIC) %.2f ns, ratio %.2fx "
      "(goal <= 1.3x)\n",
      g_time_base_ns, g_clock_ns, g_clock_ns > 0 ? g_time_base_ns / g_clock_ns : 0.0);
  return 0;
}
