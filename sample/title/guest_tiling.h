#pragma once
// The console's tiled layout as the game's own code computes it: the byte offset of an element
// (x, y) in a surface whose pitch (elements) is a multiple of 32. The renderer
// keeps its own copy; the scenes use this one to write surfaces and to read resolved words.

#include <cstdint>

namespace sample {

// The byte offset of element (x, y) of 2^b bytes in a tiled surface of `pitch` elements.
constexpr uint32_t TiledOffset(uint32_t x, uint32_t y, uint32_t pitch, uint32_t b) {
  const uint32_t macro = ((y >> 5) * (pitch >> 5) + (x >> 5)) << 6;
  const uint32_t micro = (((y >> 1) & 7) << 3) | (x & 7);
  const uint32_t index = (macro | micro) << b;
  const uint32_t bank = (y >> 4) & 1;
  const uint32_t pipe = ((x >> 3) & 3) ^ (((y >> 3) & 1) << 1);
  return ((y & 1) << 4) | (pipe << 6) | (bank << 11) | (index & 15) | (((index >> 4) & 1) << 5) |
         (((index >> 5) & 7) << 8) | ((index >> 8) << 12);
}

constexpr uint32_t TiledOffset32(uint32_t x, uint32_t y, uint32_t pitch) { return TiledOffset(x, y, pitch, 2); }

}  // namespace sample
