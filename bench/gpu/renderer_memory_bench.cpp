// The per-draw guest-range calls against std::unordered_map<uint64_t, uint64_t>::find of one
// key in the same run: WatchRange of a 64 KB range already current (a map hit and the coarse
// stamp test) and GuardRange of a range already registered for the open submission. Goals:
// GuardRange at most 0.5x the look-up, WatchRange at most 2x. Then the prefault of a 512 MB
// copy beside memset of a fresh 512 MB mapping.

#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "gpu/guard/guard.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/guest_memory.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCalls = 20'000'000;
constexpr uint64_t k512MB = 512ull << 20;

template <typename Body>
double NsPerCall(Body body) {
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) body(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls;
}

uint8_t* FreshMapping() {
  void* p = mmap(nullptr, k512MB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

}  // namespace

int main() {
  using namespace gpu::renderer;
  gpu::guard::Init();
  // A copy as set-up places it, without a device: the calls only need the flag and the guard.
  SharedMemory().copy = true;
  // Sixteen ranges in turn, so that no call can be hoisted out of the loop.
  constexpr uint32_t kRanges = 16;
  auto address = [](int i) { return 0xA1000000u + (static_cast<uint32_t>(i) & (kRanges - 1)) * 0x10000u; };
  for (uint32_t i = 0; i < kRanges; ++i) {
    WatchRange(address(i), 0x10000);
    GuardRange(address(i), 0x10000, false, "vertices", 0);
  }
  std::unordered_map<uint64_t, uint64_t> map;
  for (uint64_t i = 0; i < 4096; ++i) map[(i * 0x10000) << 32 | 0x10000] = i;
  volatile uint64_t sink = 0;

  // Interleaved, best of five rounds each.
  double find = 1e9, watch = 1e9, guardNs = 1e9;
  for (int round = 0; round < 5; ++round) {
    const double f = NsPerCall([&](int i) {
      const auto it = map.find(uint64_t{address(i) & 0x1FFFFFFFu} << 32 | 0x10000);
      sink = sink + it->second;
    });
    const double w = NsPerCall([&](int i) { WatchRange(address(i), 0x10000); });
    const double g = NsPerCall([&](int i) { GuardRange(address(i), 0x10000, false, "vertices", 0); });
    find = f < find ? f : find;
    watch = w < watch ? w : watch;
    guardNs = g < guardNs ? g : guardNs;
  }
  std::printf("unordered_map::find of one key:    %6.2f ns\n", find);
  std::printf("WatchRange of a current 64 KB:     %6.2f ns  (%.2fx the look-up; goal at most 2x)\n", watch,
              watch / find);
  std::printf("GuardRange of a registered range:  %6.2f ns  (%.2fx the look-up; goal at most 0.5x)\n", guardNs,
              guardNs / find);

  uint8_t* copy = FreshMapping();
  uint8_t* plain = FreshMapping();
  if (copy == nullptr || plain == nullptr) return 1;
  const double prefaultMs = PrefaultCopy(copy, k512MB);
  const auto start = Clock::now();
  std::memset(plain, 0, k512MB);
  const double memsetMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("prefault of a 512 MB copy:         %6.1f ms\n", prefaultMs);
  std::printf("memset of a fresh 512 MB mapping:  %6.1f ms  (prefault %.2fx)\n", memsetMs, prefaultMs / memsetMs);
  return sink == 0xFFFFFFFFFFFFFFFF;
}
