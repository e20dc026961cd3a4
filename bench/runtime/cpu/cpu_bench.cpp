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
  std::printf(
      "ReadGuestTimeBase %.2f ns per read, clock_gettime(CLOCK_MONOTONIC) %.2f ns, ratio %.2fx "
      "(goal <= 1.3x)\n",
      g_time_base_ns, g_clock_ns, g_clock_ns > 0 ? g_time_base_ns / g_clock_ns : 0.0);
  return 0;
}
