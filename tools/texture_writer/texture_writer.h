#pragma once
// Writes guest textures in the console's layout (tiled or linear, byte-swapped, cube faces, 3D
// slices, mips and packed tails, placed as the guest footprint rules say) from a texel
// pattern chosen so that sampling them into an 8-bit target is exact for every served format:
// 8-bit channels k, 16-bit ones k × 257, 10-bit ones the nearest to k / 255, depth words
// k × 65,793 << 8, half and 32-bit floats k / 255, and BC blocks that use only their endpoint
// colours and alphas (decoders may round interpolated ones differently).

#include <cstdint>
#include <string>
#include <vector>

#include "tools/surface_reference/texture_reference.h"

namespace texture_writer {

// The host bytes of block (x, y) of a level and layer of the pattern `seed` (for converted
// formats the guest element or word).
void PatternBlock(uint32_t format, uint32_t seed, uint32_t level, uint32_t layer, uint32_t x, uint32_t y,
                  uint8_t out[16]);

// Writes every block of every level and layer (3D slices) of the texture into `memory`
// (physical memory, indexed by address) at its base and mip address.
void WriteTexture(uint8_t* memory, const surface_reference::TextureDesc& d, uint32_t seed);

// The texture's bytes on their own: the base levels' footprint and the mips', as the guest
// copies them to its base and mip address (any 4 KB-aligned ones).
struct TextureBytes {
  std::vector<uint8_t> base;
  std::vector<uint8_t> mips;
};
TextureBytes MakeTexture(surface_reference::TextureDesc d, uint32_t seed);

// A texture's description as the command line takes it: space-separated key=value pairs of
// format, dim (1d, 2d, 3d, cube), width, height, depth, tiled, pitch (the field), endian,
// packed, mips (the highest mip level; 0 none), seed. False with `error` set on a bad text.
bool ParseTexture(const std::string& text, surface_reference::TextureDesc& d, uint32_t& seed, std::string& error);

}  // namespace texture_writer
