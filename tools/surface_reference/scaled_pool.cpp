/*
 * Maps guest texels to host pixels and to sample slots for scales given as num/den on each axis.
 * FirstHostPixel is the base of the pixel side: ownership, sample positions and the widened
 * picture all come from differences or ranges between its values. The block helpers pick one of
 * three layouts from den: 1, 2, or more than 2.
 */
#include "tools/surface_reference/scaled_pool.h"

#include <algorithm>

namespace surface_reference {
namespace {

bool TexelAxis(PoolAxis a) { return a.den > 2; }
uint32_t TexelsOfBlock(PoolAxis a) { return a.den == 2 ? 2 : 1; }
// A texel axis rounds up, so 4/3 keeps 2 samples per texel; at 3/2 a block of 2 texels shares 3.
uint32_t SamplesOfBlock(PoolAxis a) { return TexelAxis(a) ? (a.num + a.den - 1) / a.den : a.num; }

// The word's bits without `bit`, the higher ones moved down.
uint32_t WithoutBit(uint32_t w, uint32_t bit) { return (w & ((1u << bit) - 1)) | ((w >> (bit + 1)) << bit); }

}  // namespace

uint32_t PoolSlotWords(PoolAxis x, PoolAxis y) {
  return 1024 / (TexelsOfBlock(x) * TexelsOfBlock(y)) * SamplesOfBlock(x) * SamplesOfBlock(y);
}

uint32_t PoolWordOf(uint32_t w, uint32_t i, uint32_t j, PoolAxis x, PoolAxis y) {
  uint32_t block = w;
  // Bit 2 must go first: removing bit 0 would move the row bit down to bit 1.
  if (y.den == 2) block = WithoutBit(block, 2);
  if (x.den == 2) block = WithoutBit(block, 0);
  return block * SamplesOfBlock(x) * SamplesOfBlock(y) + j * SamplesOfBlock(x) + i;
}

uint32_t FirstHostPixel(uint32_t g, PoolAxis a) {
  if (!TexelAxis(a)) return static_cast<uint32_t>(uint64_t{g} * a.num / a.den);
  // The smallest h with (h + 1/2) den >= g num.
  const int64_t twice = 2 * int64_t{g} * a.num - a.den;
  // Division rounded up: at 4/3, g = 1 gives twice = 5 and (5 + 5) / 6 = 1.
  return twice <= 0 ? 0 : static_cast<uint32_t>((twice + 2 * a.den - 1) / (2 * a.den));
}

void OwnedSamples(uint32_t g, PoolAxis a, uint32_t& lo, uint32_t& hi) {
  if (TexelAxis(a)) {
    lo = 0;
    hi = SamplesOfBlock(a);
    return;
  }
  const uint32_t first = g - g % TexelsOfBlock(a);
  // Counted from the block's first texel: at 3/2, texel 0 owns [0, 1) and texel 1 owns [1, 3).
  lo = FirstHostPixel(g, a) - FirstHostPixel(first, a);
  hi = FirstHostPixel(g + 1, a) - FirstHostPixel(first, a);
}

uint32_t HostOfSample(uint32_t g, uint32_t i, PoolAxis a) {
  if (!TexelAxis(a)) return FirstHostPixel(g - g % TexelsOfBlock(a), a) + i;
  // Samples past the texel's own host pixels repeat its last one.
  const uint32_t span = FirstHostPixel(g + 1, a) - FirstHostPixel(g, a);
  return FirstHostPixel(g, a) + std::min(i, span - 1);
}

HostPicture WidenToHost(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, PoolAxis x, PoolAxis y) {
  HostPicture out{FirstHostPixel(width, x), FirstHostPixel(height, y), {}};
  out.rgb.resize(size_t{out.width} * out.height * 3);
  for (uint32_t gy = 0; gy < height; ++gy)
    for (uint32_t hy = FirstHostPixel(gy, y); hy < FirstHostPixel(gy + 1, y); ++hy)
      for (uint32_t gx = 0; gx < width; ++gx)
        for (uint32_t hx = FirstHostPixel(gx, x); hx < FirstHostPixel(gx + 1, x); ++hx)
          for (int c = 0; c < 3; ++c)
            out.rgb[(size_t{hy} * out.width + hx) * 3 + c] = rgb[(size_t{gy} * width + gx) * 3 + c];
  return out;
}

}  // namespace surface_reference
