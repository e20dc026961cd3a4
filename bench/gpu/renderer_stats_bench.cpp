// The hitch check of every frame against an outside reference in the same run: LogHitch's body
// (the median of the last 63 frame times, the rules, the counters' snapshot and the frame's
// totals, no line printed) per call, against std::nth_element over 63 doubles alone; goal at
// most 3x. The thread's CPU clock, which the line's "on a core" needs read every frame, is a
// system call: its cost alone is printed beside.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "gpu/renderer/frame_stats.h"
#include "platform/clock.h"

namespace {

constexpr int kCalls = 200000;

double NsPerCall(const std::chrono::steady_clock::duration& d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / kCalls;
}

}  // namespace

int main() {
  using Clock = std::chrono::steady_clock;
  // Frames around 16.7 ms, never a hitch at the default 50 ms and margin 3 ms.
  std::vector<double> times(kCalls);
  for (int k = 0; k < kCalls; ++k) times[k] = 16.0 + (k * 7 % 13) * 0.1;

  const Clock::time_point a = Clock::now();
  for (int k = 0; k < kCalls; ++k) gpu::renderer::LogHitchBody(static_cast<uint64_t>(k) + 1, times[k], 1);
  const double hitch = NsPerCall(Clock::now() - a);

  double ring[63];
  double sink = 0;
  const Clock::time_point b = Clock::now();
  for (int k = 0; k < kCalls; ++k) {
    for (int j = 0; j < 63; ++j) ring[j] = times[(k + j) % kCalls];
    std::nth_element(ring, ring + 31, ring + 63);
    sink += ring[31];
  }
  const double median = NsPerCall(Clock::now() - b);

  timespec t{};
  const Clock::time_point c = Clock::now();
  for (int k = 0; k < kCalls; ++k) platform::ClockGetTime(3, &t);
  const double clock = NsPerCall(Clock::now() - c);

  std::printf("LogHitch per frame:                 %7.1f ns\n", hitch);
  std::printf("nth_element over 63 doubles alone:  %7.1f ns (%.2fx; goal at most 3x)  [%g]\n", median, hitch / median,
              sink > 0 ? 0.0 : 1.0);
  std::printf("the thread's CPU clock alone:       %7.1f ns (LogHitch without it %.2fx)\n", clock,
              (hitch - clock) / median);
  return 0;
}
