// RtlFillMemoryUlong and RtlCompareMemory over 16 MiB of guest memory against memset and
// memcmp of the same buffers, and ExAllocatePool + ExFreePool of one page with 1,000 and
// 10,000 live pool blocks against mmap + munmap of 4 KB, all in the same run.

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "tests/support/import_call.h"

DFMNW_DECLARE_IMPORT(RtlFillMemoryUlong)
DFMNW_DECLARE_IMPORT(RtlCompareMemory)
DFMNW_DECLARE_IMPORT(ExAllocatePool)
DFMNW_DECLARE_IMPORT(ExFreePool)

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBlockBytes = 16u << 20;
// Two blocks of ordinary guest memory (committed on the host; the heaps' books don't matter).
constexpr uint32_t kFirst = 0x20000000;
constexpr uint32_t kSecond = 0x22000000;
constexpr int kRounds = 15;

volatile uint32_t g_sink;

constexpr auto Call = test_support::CallImport;

// The best of kRounds, in GB/s, each import round followed by a reference round.
template <typename Import, typename Reference>
void Race(const char* what, Import import, Reference reference) {
  double best_import = 1e30, best_reference = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    import();
    auto middle = Clock::now();
    reference();
    auto end = Clock::now();
    best_import = std::min(best_import, std::chrono::duration<double>(middle - start).count());
    best_reference = std::min(best_reference, std::chrono::duration<double>(end - middle).count());
  }
  double import_rate = kBlockBytes / best_import / 1e9;
  double reference_rate = kBlockBytes / best_reference / 1e9;
  std::printf("%s, 16 MiB: import %.2f GB/s, reference %.2f GB/s, ratio %.2fx (goal >= 0.8x)\n",
              what, import_rate, reference_rate, import_rate / reference_rate);
}

// Pairs per second of one-page pool blocks with `live` pool blocks held.
double PoolPairsPerSecond(int live, int pairs) {
  std::vector<uint32_t> held;
  for (int i = 0; i < live; ++i) held.push_back(Call(imports::ExAllocatePool, {4096}));
  auto start = Clock::now();
  for (int i = 0; i < pairs; ++i) {
    uint32_t block = Call(imports::ExAllocatePool, {4096});
    g_sink = block;
    Call(imports::ExFreePool, {block});
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (uint32_t block : held) Call(imports::ExFreePool, {block});
  return pairs / seconds;
}

double MmapPairsPerSecond(int pairs) {
  auto start = Clock::now();
  for (int i = 0; i < pairs; ++i) {
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    g_sink = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page));
    munmap(page, 4096);
  }
  return pairs / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  kernel::InitRuntimeHeaps();
  uint8_t* first = kernel::HostAddress(kFirst);
  uint8_t* second = kernel::HostAddress(kSecond);
  std::memset(first, 1, kBlockBytes);
  std::memset(second, 1, kBlockBytes);

  Race(
      "RtlFillMemoryUlong against memset",
      [] { Call(imports::RtlFillMemoryUlong, {kFirst, kBlockBytes, 0x01010101}); },
      [&] {
        std::memset(first, 1, kBlockBytes);
        asm volatile("" ::"r"(first) : "memory");
      });
  Race(
      "RtlCompareMemory of equal blocks against memcmp",
      [] { g_sink = Call(imports::RtlCompareMemory, {kFirst, kSecond, kBlockBytes}); },
      [&] { g_sink = std::memcmp(first, second, kBlockBytes); });

  const double mmap_rate = MmapPairsPerSecond(100000);
  for (int live : {1000, 10000}) {
    const double pool_rate = PoolPairsPerSecond(live, live >= 10000 ? 5000 : 50000);
    std::printf("ExAllocatePool + ExFreePool of a page, %5d live pool blocks: %.0f k/s, mmap + "
                "munmap of 4 KB %.0f k/s, ratio %.2fx%s\n",
                live, pool_rate / 1e3, mmap_rate / 1e3, pool_rate / mmap_rate,
                live == 1000 ? " (goal >= 1x)" : "");
  }
  return 0;
}
