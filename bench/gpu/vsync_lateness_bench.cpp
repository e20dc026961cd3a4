// How late the vblank thread's whole-millisecond sleeps wake at DFMNW_VBLANK_HZ=240 over 10 s
// (median and 99th percentile from its timing rings), next to platform::PreciseSleep's lateness
// to the same deadlines. No goal: the figure shows what whole-millisecond sleeps cost.
#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "gpu/vsync.h"
#include "platform/clock.h"
#include "video/refresh_grid.h"

int main() {
  constexpr int64_t kRunNs = 10'000'000'000;
  setenv("DFMNW_VBLANK_HZ", "240", 1);
  video::RefreshGrid grid;
  video::VblankOptions(grid);

  gpu::VsyncState state;
  state.grid = &grid;  // no callback is set: the context is never used
  const gpu::VsyncHooks hooks = gpu::RealVsyncHooks();
  gpu::VsyncBegin(state, hooks);
  const int64_t end = platform::MonotonicNs() + kRunNs;
  while (platform::MonotonicNs() < end) gpu::VsyncTick(state, hooks);
  const auto ours = state.rings.Summary();

  std::vector<int64_t> precise;
  const int64_t period = std::llround(grid.VblankPeriod());
  int64_t deadline = platform::MonotonicNs();
  const int64_t preciseEnd = deadline + kRunNs;
  while (deadline < preciseEnd) {
    deadline += period;
    platform::PreciseSleep(deadline);
    precise.push_back(platform::MonotonicNs() - deadline);
  }
  fmt::print("vblank lateness at 240 Hz over 10 s ({} vblanks): whole-millisecond sleeps {:.3f} ms median, {:.3f} ms "
             "99%; platform::PreciseSleep to the same deadlines {:.3f} ms median, {:.3f} ms 99%\n",
             ours.count, ours.latenessMedian / 1e6, ours.lateness99 / 1e6, video::Percentile(precise, 500) / 1e6,
             video::Percentile(precise, 990) / 1e6);
  return 0;
}
