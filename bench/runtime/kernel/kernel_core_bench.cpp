// Wake latency of a kernel event set on one thread and waited on by another, against a raw
// futex ping-pong (also with 8 and 32 unrelated waiters, which a wake must leave asleep),
// and runtime heap allocate/free pairs against glibc malloc/free of the same sizes at several
// fill levels of the heap.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "bench/runtime/kernel/futex_ping_pong.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/runtime_heaps.h"
#include "runtime/kernel/xdm.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 20'000;

// One-way wake latency in ns through two synchronization events.
double KernelPingPongNs(int unrelated_waiters) {
  auto* ping = kernel::NewObject<EventObject>(false, false);
  auto* pong = kernel::NewObject<EventObject>(false, false);
  auto* idle = kernel::NewObject<EventObject>(true, false);
  std::vector<std::thread> sleepers;
  for (int i = 0; i < unrelated_waiters; ++i) sleepers.emplace_back([&] { idle->Wait(0xFFFFFFFF); });
  for (;;) {
    std::lock_guard lock(kernel::DispatcherMutex());
    if (idle->waiter_count == unrelated_waiters) break;
  }
  std::thread partner([&] {
    for (int i = 0; i < kRoundTrips; ++i) {
      ping->Wait(0xFFFFFFFF);
      pong->Set();
    }
  });
  auto start = Clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    ping->Set();
    pong->Wait(0xFFFFFFFF);
  }
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  partner.join();
  idle->Set();
  for (auto& sleeper : sleepers) sleeper.join();
  kernel::ReleaseObject(ping);
  kernel::ReleaseObject(pong);
  kernel::ReleaseObject(idle);
  return ns / (2.0 * kRoundTrips);
}

double FutexPingPongNs() { return bench::FutexPingPongNs(kRoundTrips); }

constexpr int kPairs = 2'000'000;

std::vector<size_t> PairSizes() {
  std::mt19937 random(7);
  std::vector<size_t> sizes(4096);
  for (size_t& size : sizes) size = 16 + random() % 2048;
  return sizes;
}

template <typename Allocate, typename Free>
double PairsPerSecond(Allocate allocate, Free free) {
  std::vector<size_t> sizes = PairSizes();
  void* held[8] = {};
  auto start = Clock::now();
  for (int i = 0; i < kPairs; ++i) {
    // A few blocks stay live at a time, as a program's short-lived buffers do.
    size_t slot = i & 7;
    free(held[slot]);
    held[slot] = allocate(sizes[i & 4095]);
    benchmark::DoNotOptimize(held[slot]);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (void* block : held) free(block);
  return kPairs / seconds;
}

// Fills the user heap to about `fraction` with long-lived blocks; returns them.
std::vector<void*> FillUserHeap(double fraction) {
  std::vector<void*> blocks;
  std::mt19937 random(11);
  while (kernel::RuntimeHeapUseOf().user_bytes < fraction * kernel::kUserHeapSize) {
    void* block = kernel::RuntimeHeaps::Allocate(64 + random() % 60000);
    if (block == nullptr) break;
    blocks.push_back(block);
  }
  // Free every third, leaving holes as a long run does.
  for (size_t i = 0; i < blocks.size(); i += 3) {
    kernel::RuntimeHeaps::Free(blocks[i]);
    blocks[i] = nullptr;
  }
  return blocks;
}

void BM_KernelEventWake(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(KernelPingPongNs(static_cast<int>(state.range(0))) * 1e-9);
}
BENCHMARK(BM_KernelEventWake)->Arg(0)->Arg(8)->Arg(32)->UseManualTime()->Iterations(3);

void BM_FutexWake(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(FutexPingPongNs() * 1e-9);
}
BENCHMARK(BM_FutexWake)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  kernel::InitRuntimeHeaps();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  double futex = FutexPingPongNs();
  for (int waiters : {0, 8, 32}) {
    double kernel_ns = KernelPingPongNs(waiters);
    std::printf("event wake latency, %2d unrelated waiters: kernel %.0f ns, raw futex %.0f ns, "
                "ratio %.2fx (goal <= 2x)\n",
                waiters, kernel_ns, futex, kernel_ns / futex);
  }
  double malloc_rate = PairsPerSecond([](size_t size) { return std::malloc(size); },
                                      [](void* block) { std::free(block); });
  for (double fill : {0.0, 0.5, 0.9}) {
    std::vector<void*> filler = FillUserHeap(fill);
    double heap_rate = PairsPerSecond([](size_t size) { return kernel::RuntimeHeaps::Allocate(size); },
                                      [](void* block) { kernel::RuntimeHeaps::Free(block); });
    std::printf("allocate/free pairs, user heap %2.0f%% full: runtime heap %.1f M/s, glibc "
                "malloc %.1f M/s, ratio %.2fx\n",
                fill * 100, heap_rate / 1e6, malloc_rate / 1e6, heap_rate / malloc_rate);
    for (void* block : filler) kernel::RuntimeHeaps::Free(block);
  }
  return 0;
}
