#pragma once
// CPU reference of the front end's covers in a narrowed view, from the console's rules and the
// covers' own (nothing of the renderer is called): clip-space rectangles to host pixel boxes by
// the pixel rule, the stretch onto -1.02..1.02, and pictures painted in draw order, vertex
// colours interpolated linearly at pixel centres and blends rounded to nearest (lavapipe gives
// the same bytes). `decided` leaves out only pixel centres on a sloped triangle edge.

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

// A rectangle in clip space (y up).
struct ClipRect {
  float x0, x1, y0, y1;
};

// Where a stretched quad lands: its rectangle onto -1.02..1.02 on both axes.
inline constexpr ClipRect kStretched{-1.02f, 1.02f, -1.02f, 1.02f};

// The fill rectangles of each kind, in clip space and in order; empty ones are left out (the
// picture's boxes clamp the rest to the target).
inline void AddFill(std::vector<ClipRect>& out, ClipRect r) {
  if (r.x0 < r.x1 && r.y0 < r.y1) out.push_back(r);
}
// A vid-cam bar's: beyond the band on its side, or its half of the screen above and below a
// view narrowed in rows.
inline std::vector<ClipRect> BarFills(bool right, const ClipRect& bar, float vx, float vy) {
  std::vector<ClipRect> out;
  if (vy >= 1) {
    if (vx >= 1) return out;
    if (right && bar.x1 < 1) AddFill(out, {vx, 1.02f, -1.02f, 1.02f});
    if (!right && bar.x0 > -1) AddFill(out, {-1.02f, -vx, -1.02f, 1.02f});
    return out;
  }
  const float x0 = right ? 0 : -1.02f, x1 = right ? 1.02f : 0;
  AddFill(out, {x0, x1, vy, 1.02f});
  AddFill(out, {x0, x1, -1.02f, -vy});
  return out;
}
// A black frame's: the strips above and below it, then its left and right.
inline std::vector<ClipRect> FrameFills(const ClipRect& f) {
  std::vector<ClipRect> out;
  AddFill(out, {-1.02f, 1.02f, f.y1, 1.02f});
  AddFill(out, {-1.02f, 1.02f, -1.02f, f.y0});
  AddFill(out, {-1.02f, f.x0, f.y0, f.y1});
  AddFill(out, {f.x1, 1.02f, f.y0, f.y1});
  return out;
}
// A backdrop's, cleared black: past the band round it, then the strips above and below it.
inline std::vector<ClipRect> BackdropFills(const ClipRect& b, float vx, float vy) {
  std::vector<ClipRect> out;
  if (vx < 1) {
    const float right = std::min(1.02f, std::max(vx, b.x1)), left = std::max(-1.02f, std::min(-vx, b.x0));
    AddFill(out, {right, 1.02f, -1.02f, 1.02f});
    AddFill(out, {vx, right, b.y1, 1.02f});
    AddFill(out, {vx, right, -1.02f, b.y0});
    AddFill(out, {-1.02f, left, -1.02f, 1.02f});
    AddFill(out, {left, -vx, b.y1, 1.02f});
    AddFill(out, {left, -vx, -1.02f, b.y0});
  } else if (vy < 1) {
    const float top = std::min(1.02f, std::max(vy, b.y1)), bottom = std::max(-1.02f, std::min(-vy, b.y0));
    AddFill(out, {-1.02f, 1.02f, top, 1.02f});
    AddFill(out, {b.x1, 1.02f, vy, top});
    AddFill(out, {-1.02f, b.x0, vy, top});
    AddFill(out, {-1.02f, 1.02f, -1.02f, bottom});
    AddFill(out, {b.x1, 1.02f, bottom, -vy});
    AddFill(out, {-1.02f, b.x0, bottom, -vy});
  }
  const float x = vx < 1 ? vx : 1.02f, y = vy < 1 ? vy : 1.02f;
  AddFill(out, {-x, x, b.y1, y});
  AddFill(out, {-x, x, -y, b.y0});
  return out;
}

// The factor a full-width quad's x is widened by, from its smallest half width.
inline float WidenFactor(float halfWidth, float vx) { return std::min(1.01f / halfWidth, 1 / vx); }
// The factor a quad covering the band's rows is scaled by on both axes, from its half height.
inline float CoverFactor(float halfHeight, float vy) { return std::min(1.01f / halfHeight, 1 / vy); }
// A rectangle scaled about the centre.
inline ClipRect Scaled(const ClipRect& r, float kx, float ky) { return {r.x0 * kx, r.x1 * kx, r.y0 * ky, r.y1 * ky}; }

struct Colour {
  uint8_t rgb[3];
  uint8_t alpha = 255;
};

struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> decided;  // 1 where the picture must equal `rgb`
  Picture(uint32_t w, uint32_t h) : width(w), height(h), rgb(size_t{w} * h * 3, 0), decided(size_t{w} * h, 1) {}

  // The clip rectangle (y up, the target's rows down) as a host box, clamped to the picture.
  void Paint(const ClipRect& r, const Colour& c) { Each(r, [&](size_t i) { Blend(i, c); }); }
  void Undecided(const ClipRect& r) { Each(r, [&](size_t i) { decided[i] = 0; }); }

  // An opaque quad whose corner colours (x0 y0, x1 y0, x1 y1, x0 y1) are interpolated over its
  // two triangles, corners 0 1 2 and 0 2 3, at pixel centres.
  void Gradient(const ClipRect& r, const Colour (&corners)[4]) {
    const float left = width * (r.x0 + 1) / 2, right = width * (r.x1 + 1) / 2;
    const float bottom = height * (1 - r.y0) / 2, top = height * (1 - r.y1) / 2;
    Each(r, [&](size_t i) {
      const float u = ((i % width) + 0.5f - left) / (right - left);  // 0 at x0
      const float v = (bottom - ((i / width) + 0.5f)) / (bottom - top);  // 0 at y0
      // Corner 0 (0,0), 1 (1,0), 2 (1,1), 3 (0,1): below the diagonal 0-2 the first triangle.
      float w[4] = {0, 0, 0, 0};
      if (u >= v) w[0] = 1 - u, w[1] = u - v, w[2] = v;
      else w[0] = 1 - v, w[3] = v - u, w[2] = u;
      for (int k = 0; k < 3; ++k) {
        float value = 0;
        for (int c = 0; c < 4; ++c) value += w[c] * corners[c].rgb[k];
        rgb[i * 3 + k] = static_cast<uint8_t>(std::lround(value));
      }
      decided[i] = 1;
    });
  }

  // A triangle in host pixels, drawn in rows [top, bottom): pixels whose centres lie inside by
  // more than `margin` are painted; those within it of an edge, where the rasteriser's snap of
  // the vertices to 1/256 pixel decides, are left undecided.
  void Triangle(const float (&v)[3][2], const Colour& c, int32_t top, int32_t bottom, float margin = 1.0f / 64) {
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
  void Each(const ClipRect& r, F f) {
    const int32_t left = std::max(0, PixelEdge(r.x0, 1, 0, width));
    const int32_t right = std::min<int32_t>(width, PixelEdge(r.x1, 1, 0, width));
    const int32_t top = std::max(0, PixelEdge(r.y1, -1, 0, height));
    const int32_t bottom = std::min<int32_t>(height, PixelEdge(r.y0, -1, 0, height));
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
