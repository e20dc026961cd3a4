#pragma once
// CPU references of the pictures the renderer draws into EDRAM targets, from the console's
// rules alone (nothing of the renderer is called): a pixel is covered when its centre lies
// inside the primitive; untouched pixels stay zero. Pictures are tightly packed host texels.
// Extend it with the operations later picture tests need.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace render_reference {

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytesPerPixel = 4;
  std::vector<uint8_t> bytes;

  Picture(uint32_t w, uint32_t h, uint32_t bpp) : width(w), height(h), bytesPerPixel(bpp), bytes(size_t{w} * h * bpp) {}
  uint8_t* At(uint32_t x, uint32_t y) { return &bytes[(size_t{y} * width + x) * bytesPerPixel]; }
};

// Guest pixels, right and bottom exclusive: with whole-pixel edges, exactly the pixels whose
// centres lie inside.
struct Box {
  uint32_t x0, y0, x1, y1;
  bool Holds(uint32_t x, uint32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// An 8-bit channel value as a 16-bit signed normalised one.
inline int16_t Snorm16(uint8_t channel) {
  return static_cast<int16_t>(std::lround(static_cast<double>(channel) / 255.0 * 32767.0));
}

enum class Op { Replace, Add, RedGreenOnly };

// Writes `rgba` (bytes R, G, B, A) over the box, outside the holes: replaced, added with
// saturation (one + one blending), or with only red and green written.
inline void FillRgba8(Picture& p, const Box& box, const uint8_t rgba[4], Op op, const std::vector<Box>& holes = {}) {
  for (uint32_t y = box.y0; y < std::min(box.y1, p.height); ++y) {
    for (uint32_t x = box.x0; x < std::min(box.x1, p.width); ++x) {
      if (std::any_of(holes.begin(), holes.end(), [&](const Box& h) { return h.Holds(x, y); })) continue;
      uint8_t* texel = p.At(x, y);
      for (int c = 0; c < 4; ++c) {
        if (op == Op::Replace) texel[c] = rgba[c];
        if (op == Op::Add) texel[c] = static_cast<uint8_t>(std::min(255, texel[c] + rgba[c]));
        if (op == Op::RedGreenOnly && c < 2) texel[c] = rgba[c];
      }
    }
  }
}

// The same colour into an R16G16 signed normalised target: red and green only.
inline void FillRg16Snorm(Picture& p, const Box& box, const uint8_t rgba[4]) {
  for (uint32_t y = box.y0; y < std::min(box.y1, p.height); ++y) {
    for (uint32_t x = box.x0; x < std::min(box.x1, p.width); ++x) {
      const int16_t rg[2] = {Snorm16(rgba[0]), Snorm16(rgba[1])};
      std::memcpy(p.At(x, y), rg, 4);
    }
  }
}

}  // namespace render_reference
