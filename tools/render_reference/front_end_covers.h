#pragma once
// CPU reference of the front end's covers in a narrowed view, from the console's rules and the
// covers' own (nothing of the renderer is called): clip-space rectangles to host pixel boxes by
// the pixel rule, the stretch onto -1.02..1.02, and pictures painted in draw order where only
// the pixels the rules decide exactly are compared (`decided`); interpolated interiors and
// triangle edges are left out.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace render_reference::front_end {

// Clip value c on an axis of host size n with the draw's transform (scale s, offset o): the
// pixel edge, through the nearest 1/256 pixel.
inline int32_t PixelEdge(float c, float s, float o, uint32_t n) {
  const float p = static_cast<float>(n) * ((s * c + o) + 1) / 2;
  const float scaled = p * 256.0f;
  const float fixed = std::trunc(scaled + (scaled < 0 ? -0.49999997f : 0.49999997f));
  return static_cast<int32_t>(std::ceil(fixed / 256.0f - 0.5f));
}

struct Colour {
  uint8_t rgb[3];
  uint8_t alpha = 255;
};

struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> decided;
  Picture(uint32_t w, uint32_t h) : width(w), height(h), rgb(size_t{w} * h * 3, 0), decided(size_t{w} * h, 1) {}

  // The clip rectangle (y up, the target's rows down) as a host box, clamped to the picture.
  void Paint(float x0, float x1, float y0, float y1, const Colour& c) { Each(x0, x1, y0, y1, [&](size_t i) { Blend(i, c); }); }
  void Undecided(float x0, float x1, float y0, float y1) { Each(x0, x1, y0, y1, [&](size_t i) { decided[i] = 0; }); }

  // A triangle in host pixels, drawn in rows [top, bottom): pixels whose centres lie inside by
  // more than `margin` are painted, those within it of an edge are left undecided.
  void Triangle(const float (&v)[3][2], const Colour& c, int32_t top, int32_t bottom, float margin = 1.5f) {
    for (uint32_t y = static_cast<uint32_t>(std::max(0, top)); y < std::min<uint32_t>(height, bottom); ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const float px = x + 0.5f, py = y + 0.5f;
        float nearest = 1e30f;
        bool inside = true;
        for (int e = 0; e < 3; ++e) {
          const float* a = v[e];
          const float* b = v[(e + 1) % 3];
          const float dx = b[0] - a[0], dy = b[1] - a[1];
          const float side = ((px - a[0]) * dy - (py - a[1]) * dx) / std::hypot(dx, dy);
          const float signedDistance = Orientation(v) > 0 ? side : -side;
          nearest = std::fmin(nearest, std::fabs(signedDistance));
          inside = inside && signedDistance > 0;
        }
        const size_t i = size_t{y} * width + x;
        if (nearest <= margin) decided[i] = 0;
        else if (inside) Blend(i, c);
      }
  }

 private:
  static float Orientation(const float (&v)[3][2]) {
    return (v[1][0] - v[0][0]) * (v[2][1] - v[0][1]) - (v[1][1] - v[0][1]) * (v[2][0] - v[0][0]) > 0 ? -1.0f : 1.0f;
  }
  template <typename F>
  void Each(float x0, float x1, float y0, float y1, F f) {
    const int32_t left = std::max(0, PixelEdge(x0, 1, 0, width)), right = std::min<int32_t>(width, PixelEdge(x1, 1, 0, width));
    const int32_t top = std::max(0, PixelEdge(y1, -1, 0, height)), bottom = std::min<int32_t>(height, PixelEdge(y0, -1, 0, height));
    for (int32_t y = top; y < bottom; ++y)
      for (int32_t x = left; x < right; ++x) f(size_t(y) * width + size_t(x));
  }
  // Source-alpha blending into unorm8, rounded to nearest; an opaque colour decides the pixel.
  void Blend(size_t i, const Colour& c) {
    if (c.alpha == 255) decided[i] = 1;
    for (int k = 0; k < 3; ++k) {
      const float a = c.alpha / 255.0f;
      rgb[i * 3 + k] = static_cast<uint8_t>(std::lround(c.rgb[k] * a + rgb[i * 3 + k] * (1 - a)));
    }
  }
};

}  // namespace render_reference::front_end
