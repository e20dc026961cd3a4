// The host-memory road of a swap: ConvertFrontBuffer for one 1280x720 picture, tiled and
// byte-swapped 8_8_8_8 and linear, against memcpy of the same 3.7 MB in the same run. Goals:
// the tiled road at most 4x memcpy, the linear road at most 2x.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "tests/support/front_picture.h"
#include "video/front_buffer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kWidth = 1280, kHeight = 720;
constexpr int kRounds = 20;

// The best of a few batches: the machine is shared, and the least disturbed batch is the
// closest to the code's own cost.
template <typename Body>
double MillisecondsEach(Body body) {
  body();  // warm
  double best = 1e9;
  for (int batch = 0; batch < 7; ++batch) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kRounds; ++i) body();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRounds);
  }
  return best;
}

double Convert(const test_support::FrontLayout& layout) {
  std::vector<std::uint8_t> memory(std::size_t(kWidth) * kHeight * 4 + (1 << 20), 0);
  test_support::WriteFrontBuffer(layout, kWidth, kHeight, memory.data());
  const std::array<std::uint32_t, 6> fetch = test_support::FrontFetch(layout, 0, kWidth);
  std::vector<std::uint32_t> pixels;
  return MillisecondsEach([&] {
    video::ConvertFrontBuffer(fetch.data(), kWidth, kHeight, memory.data(), memory.size(), pixels);
  });
}

}  // namespace

int main() {
  const std::size_t bytes = std::size_t(kWidth) * kHeight * 4;
  std::vector<std::uint8_t> from(bytes, 7), to(bytes);
  const double copy = MillisecondsEach([&] {
    std::memcpy(to.data(), from.data(), bytes);
    asm volatile("" : : "r"(to.data()) : "memory");
  });
  const double tiled = Convert({true, false, 2, 0, 1, 2});
  const double linear = Convert({false, false, 0, 0, 1, 2});
  fmt::print("NoteFrontBuffer's conversion of 1280x720 8_8_8_8, against memcpy of {:.1f} MB: memcpy {:.3f} ms\n",
             bytes / 1e6, copy);
  fmt::print("  tiled, 8-in-32: {:.3f} ms = {:.2f}x memcpy (goal at most 4x)\n", tiled, tiled / copy);
  fmt::print("  linear:         {:.3f} ms = {:.2f}x memcpy (goal at most 2x)\n", linear, linear / copy);
  return 0;
}
