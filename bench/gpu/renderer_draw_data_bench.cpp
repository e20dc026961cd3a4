// A draw's data on the host, each against an outside reference in the same run: four 64 KB
// vertex snapshots against memcpy of the same bytes (goal at most 1.1x its time), the index
// bounds of 4,096 16-bit indices in endian mode 2 with restart against a plain min/max loop
// over the same indices in host order (goal at most 1.5x), and the area of an untiled draw
// (ScissorRect, ViewportCut, ToHostRect) in ns a draw beside a copy of the registers it reads.

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/register_file.h"
#include "gpu/renderer/draw_data.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/untiled_cut.h"
#include "gpu/renderer/upload_ring.h"

namespace {

using Clock = std::chrono::steady_clock;

// The best of five trials of `rounds` calls, in ns a call.
template <typename Body>
double NsPerCall(int rounds, Body body) {
  double best = 1e300;
  for (int trial = 0; trial < 5; ++trial) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) body();
    best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds);
  }
  return best;
}

}  // namespace

int main() {
  using namespace gpu::renderer;
  std::vector<uint8_t> guest(1u << 20);
  for (size_t i = 0; i < guest.size(); ++i) guest[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  std::vector<uint8_t> ring(1u << 20);
  SharedMemory().physicalHost = guest.data();
  TheUploadRing().mapping = ring.data();
  volatile uint32_t sink = 0;

  // Four 64 KB snapshots.
  DrawSnapshots snaps;
  for (uint32_t k = 0; k < 4; ++k) snaps.ranges[k] = {0x10000 * (k + 1), kSnapshotBytes};
  snaps.count = 4;
  uint32_t redirect[4][4] = {};
  const double snapshotNs = NsPerCall(4000, [&] {
    CopySnapshots(snaps, 0x1000, redirect);
    sink = sink + ring[0x1000];
  });
  const double memcpyNs = NsPerCall(4000, [&] {
    for (uint32_t k = 0; k < 4; ++k) std::memcpy(ring.data() + 0x1000 + k * kSnapshotBytes, guest.data() + 0x10000 * (k + 1), kSnapshotBytes);
    sink = sink + ring[0x1000];
  });
  std::printf("four 64 KB snapshots %8.0f ns, memcpy of the same bytes %8.0f ns (%.2fx; goal at most 1.1x)\n",
              snapshotNs, memcpyNs, snapshotNs / memcpyNs);

  // The index bounds of 4,096 16-bit indices, endian 2, restart on.
  constexpr uint32_t kIndices = 4096;
  const uint32_t at = 0x80000;
  std::vector<uint16_t> host(kIndices);
  for (uint32_t k = 0; k < kIndices; ++k) {
    const uint16_t index = k % 97 == 0 ? 0xFFFF : static_cast<uint16_t>((k * 2654435761u) >> 20);
    host[k] = index;
    guest[at + 2 * k] = static_cast<uint8_t>(index >> 8);
    guest[at + 2 * k + 1] = static_cast<uint8_t>(index);
  }
  const IndexSource source{true, at, false, 2};
  const double boundsNs = NsPerCall(20000, [&] {
    const IndexBounds b = DrawIndexBounds(source, kIndices, true, 0xFFFF, 0);
    sink = sink + static_cast<uint32_t>(b.hi);
  });
  const double plainNs = NsPerCall(20000, [&] {
    uint32_t lo = 0xFFFF, hi = 0;
    const uint16_t* p = host.data();
    for (uint32_t k = 0; k < kIndices; ++k) {
      lo = std::min<uint32_t>(lo, p[k]);
      hi = std::max<uint32_t>(hi, p[k]);
    }
    sink = sink + lo + hi;
  });
  std::printf("index bounds of 4,096 indices %8.0f ns, a plain min/max in host order %8.0f ns (%.2fx; goal at most 1.5x)\n",
              boundsNs, plainNs, boundsNs / plainNs);

  // The area of an untiled draw at 3/2.
  gpu::RegisterFile registers;
  registers.values[0x200F] = 8192 | 8192u << 16;
  registers.values[0x2082] = 8192 | 8192u << 16;
  registers.values[0x2206] = 0x3F;
  registers.values[0x210F] = std::bit_cast<uint32_t>(320.0f);
  registers.values[0x2110] = std::bit_cast<uint32_t>(320.0f);
  registers.values[0x2111] = std::bit_cast<uint32_t>(-180.0f);
  registers.values[0x2112] = std::bit_cast<uint32_t>(180.0f);
  RendererOptions().untiledArea = 1;
  EdramTarget target;
  EdramTarget* targets[5] = {&target};
  const RenderScale half{3, 2, 3, 2};
  const double areaNs = NsPerCall(200000, [&] {
    const Edges scissor = ScissorRect(registers);
    ViewportCutResult code;
    const Edges cut = ViewportCut(registers, targets, 1280, 720, &code);
    const HostBox box = ToHostRect(half, cut);
    sink = sink + static_cast<uint32_t>(box.width + scissor.right) + static_cast<uint32_t>(code);
  });
  uint32_t copied[16];
  const double readNs = NsPerCall(200000, [&] {
    std::memcpy(copied, &registers.values[0x2200], sizeof copied);
    sink = sink + copied[6];
  });
  std::printf("untiled draw area %6.1f ns a draw, a copy of 16 registers %6.1f ns (%.1fx)\n", areaNs, readNs,
              areaNs / readNs);
  return 0;
}
