#pragma once
// The scaled pool's slot layout, written from its description and not from the renderer's
// helpers: a 4 KB page's 1,024 32-bit texels (in tiled word order) form blocks of 1 texel at a
// whole scale, 2x2 texels at a half scale (column in word bit 0, row in word bit 2) and 1 texel
// on a texel axis; each block holds its samples row by row, block after block.

#include <cstdint>
#include <vector>

namespace surface_reference {

struct PoolAxis {
  uint32_t num = 1;
  uint32_t den = 1;
};

uint32_t PoolSlotWords(PoolAxis x, PoolAxis y);
// The slot word of sample (i, j) of the block that holds page word w.
uint32_t PoolWordOf(uint32_t w, uint32_t i, uint32_t j, PoolAxis x, PoolAxis y);
// The first host pixel of guest pixel g: the first whose centre lies in it.
uint32_t FirstHostPixel(uint32_t g, PoolAxis a);
// Along one axis, the samples [lo, hi) of its block that guest texel g owns, and the host
// pixel that sample i of that block holds.
void OwnedSamples(uint32_t g, PoolAxis a, uint32_t& lo, uint32_t& hi);
uint32_t HostOfSample(uint32_t g, uint32_t i, PoolAxis a);

// A picture of `width` x `height` guest pixels (RGB rows) at host resolution: each guest pixel
// fills the host pixels from its first to the next one's first, on both axes.
struct HostPicture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
HostPicture WidenToHost(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, PoolAxis x, PoolAxis y);

}  // namespace surface_reference
