// RefreshGridFit::AddSample with a full window (720 samples: the least kept, at 30 a second; and
// 4,800: 240 Hz over 20 s) in microseconds a call, against std::sort of as many doubles in the
// same run. The fit is linear passes plus one selection, so it should cost well under a sort.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "video/refresh_grid.h"

namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figure {
  double addSampleUs = 0;
  double sortUs = 0;
  size_t window = 0;
};

Figure Measure(bool rateMode, double samplesPerSecond, int calls) {
  video::RefreshGridFit fit;
  if (rateMode) fit.SetRate(240);
  std::mt19937 random(3);
  std::uniform_real_distribution<double> jitter(-100'000, 100'000);
  const double refresh = rateMode ? 1e9 / 240 : 1e9 / 60;
  const int every = static_cast<int>(std::lround(1e9 / samplesPerSecond / refresh));
  int64_t k = 0;
  auto next = [&] {
    k += every;
    return std::llround(5e9 + k * refresh + jitter(random));
  };
  // Fill the window: 25 s, of which the last 20 s stay.
  for (int i = 0; i < samplesPerSecond * 25; ++i) fit.AddSample(next());
  Figure f;
  f.window = fit.samples.size();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < calls; ++i) fit.AddSample(next());
  f.addSampleUs = Microseconds(Clock::now() - start) / calls;

  std::vector<double> values(f.window);
  for (double& v : values) v = jitter(random);
  std::vector<double> copy;
  double sink = 0;
  const Clock::time_point sortStart = Clock::now();
  for (int i = 0; i < calls; ++i) {
    copy = values;
    std::sort(copy.begin(), copy.end());
    sink += copy[copy.size() / 2];
  }
  f.sortUs = Microseconds(Clock::now() - sortStart) / calls;
  if (sink == 12345.678) fmt::print("");
  return f;
}

}  // namespace

int main() {
  fmt::print("RefreshGridFit::AddSample with a full window, against std::sort of the window's size (goal: at most 0.5x):\n");
  const struct {
    const char* name;
    bool rateMode;
    double perSecond;
    int calls;
  } runs[] = {{"720 samples (30 a second: the 720 kept over 24 s)", false, 30, 2000}, {"4,800 samples (240 Hz, 20 s)", true, 240, 500}};
  for (const auto& run : runs) {
    const Figure f = Measure(run.rateMode, run.perSecond, run.calls);
    fmt::print("  {}: window {}: AddSample {:.1f} us, std::sort {:.1f} us, ratio {:.2f}x\n", run.name, f.window,
               f.addSampleUs, f.sortUs, f.addSampleUs / f.sortUs);
  }
  return 0;
}
