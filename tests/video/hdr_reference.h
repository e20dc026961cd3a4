// The HDR composite's and the limiter's steps on the CPU, in double precision, for the device
// tests to compare against.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace hdr_reference {

struct Rgb {
  double r = 0, g = 0, b = 0;
};

// The near-black branch is a straight line, so a negative input never reaches pow, which would
// give NaN.
inline double Linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
inline double Encode(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }
inline double Luma(Rgb c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }
inline Rgb Map(Rgb c, double (*f)(double)) { return {f(c.r), f(c.g), f(c.b)}; }

// A picture of sRGB-encoded texels, 0..1.
struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb> texels;
  // Out-of-range coordinates read the nearest edge texel. The picture must hold at least one
  // texel, since clamping to 0..-1 is undefined.
  Rgb At(int x, int y) const { return texels[static_cast<size_t>(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)]; }
};

// Both arrays hold the 32 by 18 grid row by row, cell (cx, cy) at cy * 32 + cx. Only smoothed is
// read back by the next Limit; the rest is overwritten.
struct State {
  double smoothed = 0;
  double average = 0;
  std::array<double, 576> cellMean{};
  std::array<double, 576> localV8{};
};

// One pass of the limiter over the scene; smoothed carries over from the last frame.
inline void Limit(const Picture& scene, State& state) {
  std::array<double, 576> v8{};
  for (int cy = 0; cy < 18; ++cy) {
    for (int cx = 0; cx < 32; ++cx) {
      double sum = 0, sum8 = 0;
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          // Each cell is read at 16 by 16 evenly spaced points, whatever the picture's size. On a
          // 1280-wide scene the first point is u * 1280 = 1.25, so texel 1.
          const double u = (cx + (x + 0.5) / 16.0) / 32.0, v = (cy + (y + 0.5) / 16.0) / 18.0;
          const double l = std::clamp(Luma(Map(scene.At(static_cast<int>(std::floor(u * scene.width)),
                                                        static_cast<int>(std::floor(v * scene.height))),
                                               Linear)),
                                      0.0, 1.0);
          sum += l;
          // The eighth power makes small highlights count and mid-tones vanish: a cell of even 0.5
          // gives 0.004, one half white and half black gives 0.5, though both have a mean of 0.5.
          sum8 += std::pow(l, 8);
        }
      }
      state.cellMean[cy * 32 + cx] = sum / 256;
      v8[cy * 32 + cx] = sum8 / 256;
    }
  }
  double total = 0;
  for (int cy = 0; cy < 18; ++cy) {
    for (int cx = 0; cx < 32; ++cx) {
      double near = 0;
      int count = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = cx + dx, ny = cy + dy;
          // Cells off the grid are left out of the count too, so a corner averages 4 cells and an
          // inner cell 9, and borders aren't darkened.
          if (nx < 0 || ny < 0 || nx >= 32 || ny >= 18) continue;
          near += v8[ny * 32 + nx];
          ++count;
        }
      }
      state.localV8[cy * 32 + cx] = near / count;
      total += state.cellMean[cy * 32 + cx];
    }
  }
  const double a = std::clamp(total / 576, 0.0, 1.0);
  // A brighter scene takes effect at once, a darker one closes 15% of the gap per call: from 0.8
  // towards 0.4 gives 0.74.
  state.smoothed = a > state.smoothed ? a : state.smoothed + (a - state.smoothed) * 0.15;
  state.average = a;
}

struct Inputs {
  double peak = 1;
  double sdrWhiteNits = 1;
  bool pq = false;
  double localBudget = 0.1;
  Rgb ui;  // premultiplied, sRGB-encoded
  double uiAlpha = 0;
};

inline Rgb St2084(Rgb nits) {
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
               c3 = 2392.0 / 4096 * 32;
  auto f = [&](double n) {
    // The clamp keeps pow off negative light, which the wide-gamut sums could otherwise pass in.
    // 10000 nits gives y = 1 and an output of 1.
    const double y = std::pow(std::clamp(n, 0.0, 10000.0) / 10000, m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
  };
  return {f(nits.r), f(nits.g), f(nits.b)};
}

// The composite's output at a pixel (uv at its centre) over a scene texel, without a float picture.
inline Rgb Composite(Rgb sceneTexel, double u, double v, const State& state, const Inputs& in) {
  const double base = std::max(in.peak, 1.0);
  const double a = std::clamp(state.smoothed, 0.0, 1.0);
  // The brighter the scene, the lower the peak: a base of 4 with smoothed at 0.5 gives 2, while
  // 0.1 would allow 10 and stays at 4. Zero is kept out of the division.
  const double peak = a > 0 ? std::clamp(std::min(base, 1 / a), 1.0, base) : base;
  double scale = 1;
  if (in.localBudget > 0) {
    // Cell values sit at cell centres, hence the half: u = 0.5 gives 15.5, midway between cells 15
    // and 16. The clamps hold the outer half cells at the edge value.
    const double gx = std::clamp(u * 32 - 0.5, 0.0, 31.0), gy = std::clamp(v * 18 - 0.5, 0.0, 17.0);
    const int ax = static_cast<int>(std::floor(gx)), ay = static_cast<int>(std::floor(gy));
    const int bx = std::min(ax + 1, 31), by = std::min(ay + 1, 17);
    const double fx = gx - ax, fy = gy - ay;
    auto at = [&](int x, int y) { return state.localV8[y * 32 + x]; };
    const double top = at(ax, ay) + (at(bx, ay) - at(ax, ay)) * fx;
    const double bottom = at(ax, by) + (at(bx, by) - at(ax, by)) * fx;
    const double added = (std::max(peak, 1.0) - 1) * std::max(top + (bottom - top) * fy, 0.0);
    // With a peak of 4 and a local value of 0.1 the added light is 0.3, so a budget of 0.1 scales
    // the boost to a third.
    scale = added <= in.localBudget ? 1 : in.localBudget / added;
  }
  Rgb scene = Map(sceneTexel, Linear);
  const double l = Luma(scene);
  if (l > 0) {
    // All three channels are scaled by e / l, which keeps their ratios; black is skipped as it
    // would divide by zero. At full scale and a peak of 4, luma 1 becomes 4 but 0.5 only about
    // 0.512.
    const double e = l + scale * (peak - 1) * std::pow(l, 8);
    scene = {scene.r * e / l, scene.g * e / l, scene.b * e / l};
  }
  auto blend = [&](double s, double ui) {
    // The UI is blended over the part up to 1 in encoded values, while the light above 1 is added
    // back in linear. That excess fades smoothly with UI alpha, half gone at 0.03125 and wholly
    // gone from 0.0625.
    const double sdr = std::min(s, 1.0);
    const double t = std::clamp(in.uiAlpha / 0.0625, 0.0, 1.0);
    const double coverage = t * t * (3 - 2 * t);
    return Linear(std::clamp(Encode(sdr) * (1 - in.uiAlpha) + ui, 0.0, 1.0)) + (s - sdr) * (1 - coverage);
  };
  Rgb out{blend(scene.r, in.ui.r), blend(scene.g, in.ui.g), blend(scene.b, in.ui.b)};
  if (in.pq) {
    // The change of primaries needs linear light, so it comes before the PQ curve. Each row sums
    // to about 1, which keeps white white.
    const Rgb wide{0.6274040 * out.r + 0.3292820 * out.g + 0.0433136 * out.b,
                   0.0690970 * out.r + 0.9195400 * out.g + 0.0113612 * out.b,
                   0.0163916 * out.r + 0.0880132 * out.g + 0.8955950 * out.b};
    out = St2084({wide.r * in.sdrWhiteNits, wide.g * in.sdrWhiteNits, wide.b * in.sdrWhiteNits});
  }
  return out;
}

}  // namespace hdr_reference
