#pragma once
// The six words of a texture fetch constant as the guest writes them (registers 0x4800 + 6 s
// onwards), from a texture's description and its sampler fields. Header only, so that the
// sample title's scenes build their constants with it too.

#include <array>
#include <cstdint>

#include "tools/surface_reference/texture_reference.h"

namespace texture_writer {

struct FetchSampler {
  uint32_t clamp[3] = {0, 0, 0};
  uint32_t magFilter = 0, minFilter = 0, mipFilter = 0;  // 0 nearest
  uint32_t anisotropy = 0;
  uint32_t lowestMip = 0;
  int32_t lodBias = 0;  // 1/32 levels
  uint32_t border = 0;
  uint32_t swizzle = 0x688;  // X Y Z W
};

inline std::array<uint32_t, 6> FetchConstant(const surface_reference::TextureDesc& d, const FetchSampler& s = {}) {
  std::array<uint32_t, 6> w{};
  w[0] = 2u | s.clamp[0] << 10 | s.clamp[1] << 13 | s.clamp[2] << 16 | (d.pitchField & 0x1FF) << 22 |
         (d.tiled ? 1u << 31 : 0u);
  w[1] = (d.format & 0x3F) | (d.endian & 3) << 6 | (d.noMipsFlag ? 1u << 10 : 0u) | (d.base & 0x1FFFF000u);
  if (d.dimension == 0) w[2] = (d.width - 1) & 0xFFFFFF;
  else if (d.dimension == 2) w[2] = (d.width - 1) | (d.height - 1) << 11 | (d.depth - 1) << 22;
  else w[2] = (d.width - 1) | (d.height - 1) << 13;
  w[3] = (s.swizzle & 0xFFF) << 1 | (s.magFilter & 3) << 19 | (s.minFilter & 3) << 21 | (s.mipFilter & 3) << 23 |
         (s.anisotropy & 7) << 25;
  w[4] = (s.lowestMip & 15) << 2 | (d.highestMip & 15) << 6 | (static_cast<uint32_t>(s.lodBias) & 0x3FF) << 12;
  w[5] = (s.border & 3) | (d.dimension & 3) << 9 | (d.packedMips ? 1u << 11 : 0u) | (d.mipAddress & 0x1FFFF000u);
  return w;
}

}  // namespace texture_writer
