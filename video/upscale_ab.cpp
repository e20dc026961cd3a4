// The upscaler A/B test (see upscale_ab.h).

#include "video/upscale_ab.h"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace video {

bool UpscaleAbOn() {
  static const bool on = [] {
    const char* value = std::getenv("DFMNW_UPSCALE_AB");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return on;
}

UpscaleAbTotals& UpscaleAbState() {
  static UpscaleAbTotals totals;
  return totals;
}

// The counter moves on with each call, so this must be called once per choice: counts 0, 1, 2 give
// kinds 2, 1, 2.
int AlternateFsr1(UpscaleAbTotals& totals) { return totals.fsrChoices++ % 2 == 0 ? 2 : 1; }

std::string AddUpscaleAbFrame(UpscaleAbTotals& t, int kind, std::uint64_t chainNs, std::uint64_t aaNs) {
  if (kind < 0 || kind > 2) return {};
  ++t.frames[kind];
  t.chainNs[kind] += chainNs;
  t.aaNs[kind] += aaNs;
  // The kinds are counted together, so 300 FSR 1 and 300 bicubic frames make one report.
  if ((t.frames[0] + t.frames[1] + t.frames[2]) % 600 != 0) return {};
  std::string line = "[upscale-ab] post-processing GPU per frame";
  static constexpr struct {
    int kind;
    const char* name;
  } kOrder[] = {{1, "bicubic"}, {2, "FSR 1"}, {0, "bilinear"}};
  for (const auto& k : kOrder) {
    const std::uint64_t n = t.frames[k.kind];
    // Leaves out kinds without frames, which also avoids dividing by zero.
    if (n == 0) continue;
    // Nanoseconds to mean milliseconds: 900,000,000 ns over 300 frames prints 3.000.
    line += fmt::format(" | {}: {:.3f} ms (AA {:.3f} ms) over {} frames", k.name, t.chainNs[k.kind] / 1e6 / n,
                        t.aaNs[k.kind] / 1e6 / n, n);
  }
  line += "\n";
  // fsrChoices is kept, so the alternation runs on across reports.
  for (int i = 0; i < 3; ++i) t.frames[i] = t.chainNs[i] = t.aaNs[i] = 0;
  return line;
}

}  // namespace video
