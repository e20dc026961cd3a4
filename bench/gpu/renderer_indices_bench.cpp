// CopyIndices in GB/s of guest index bytes against the element-wise rule and memcpy of the
// same bytes, in the same run: 16-bit indices in endian mode 2 kept narrow and widened with a
// restart index, and 32-bit indices in mode 2. Goals: at least 3x the element rule and at
// least 0.5x memcpy. The buffers stay in the cache, as a draw's indices usually are.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/renderer/guest_indices.h"
#include "gpu/renderer/guest_memory.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kIndices = 12'000;  // a large draw's list
constexpr int kRounds = 20'000;

template <typename Body>
double GBPerSecond(uint64_t bytes, Body body) {
  double best = 0;
  for (int trial = 0; trial < 5; ++trial) {
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) body();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = static_cast<double>(bytes) * kRounds / s / 1e9;
    best = rate > best ? rate : best;
  }
  return best;
}

}  // namespace

int main() {
  using namespace gpu::renderer;
  std::vector<uint8_t> guest(1u << 20);
  for (size_t i = 0; i < guest.size(); ++i) guest[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  SharedMemory().physicalHost = guest.data();
  std::vector<uint8_t> out(kIndices * 4 + 64);
  volatile uint8_t sink = 0;
  struct Row {
    const char* name;
    bool wide;
    bool narrow;
    bool reset;
  } rows[] = {{"16-bit, endian 2, kept narrow", false, true, false},
              {"16-bit, endian 2, widened with restart", false, false, true},
              {"32-bit, endian 2", true, false, true}};
  for (const Row& row : rows) {
    const IndexSource source{true, 0x100, row.wide, 2};
    const uint64_t bytes = source.Bytes(kIndices);
    const double vector = GBPerSecond(bytes, [&] {
      CopyIndices(out.data(), source, kIndices, row.narrow, row.reset, 0xFFFF);
      sink = sink + out[kIndices];
    });
    const double scalar = GBPerSecond(bytes, [&] {
      CopyIndicesScalar(out.data(), source, kIndices, row.narrow, row.reset, 0xFFFF);
      sink = sink + out[kIndices];
    });
    const double copy = GBPerSecond(bytes, [&] {
      std::memcpy(out.data(), guest.data() + 0x100, bytes);
      sink = sink + out[kIndices];
    });
    std::printf("%-40s CopyIndices %6.2f GB/s, element rule %6.2f GB/s (%.2fx; goal at least 3x), "
                "memcpy %6.2f GB/s (%.2fx; goal at least 0.5x)\n",
                row.name, vector, scalar, vector / scalar, copy, vector / copy);
    // Widened indices write twice the bytes they read: memcpy of the written bytes beside it.
    if (!row.wide && !row.narrow) {
      const double written = GBPerSecond(bytes, [&] {
        std::memcpy(out.data(), guest.data() + 0x100, 2 * bytes);
        sink = sink + out[kIndices];
      });
      std::printf("%-40s memcpy of the %llu bytes written %6.2f GB/s of indices read (%.2fx)\n", "",
                  static_cast<unsigned long long>(2 * bytes), written, vector / written);
    }
  }
  return 0;
}
