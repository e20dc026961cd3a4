#pragma once
// The 16:9 band filter's rules. Along each axis a picture falls into three spans, [0, lo),
// [lo, hi) and [hi, size); every read of every post-processing stage stays inside the span that
// holds the pixel being made, so a strip beside the band never blends with the band. The
// shaders repeat these rules in GLSL; the tests' CPU references use them as written here.

#include <algorithm>

namespace video::band_filter {

// A span's first texel and the texel past its end.
struct Span {
  int first = 0;
  int end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// The span holding position t (in texels).
inline Span SpanOf(double t, int lo, int hi, int size) {
  if (t < lo) return {0, lo};
  if (t < hi) return {lo, hi};
  return {hi, size};
}

// A normalised coordinate kept between the span's first and last texel centres.
inline double Clamp(double uv, Span span, int size) {
  return std::clamp(uv, (span.first + 0.5) / size, (span.end - 0.5) / size);
}

// A texel index kept inside the span: beyond an edge, the edge texel is read instead.
inline int ClampTexel(int texel, Span span) { return std::clamp(texel, span.first, span.end - 1); }

}  // namespace video::band_filter
