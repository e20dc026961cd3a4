#pragma once
// CPU references of guest textures, written on their own from the console's rules: the served
// formats, the guest footprint of a texture's base levels and mips (where each level and layer
// lies, tiled or linear, packed tails included), the texels decoded as a Vulkan image of the
// host format samples them, and nearest sampling at texel centres with the view swizzle, the
// address modes and border colours, cube faces and 3D slices. Also the inverse: host blocks
// written into guest memory in the guest layout, for the writers of test and scene textures.

#include <array>
#include <cstdint>
#include <optional>

#include "tools/surface_reference/surface_reference.h"

namespace surface_reference {

// A served guest format: block side in texels, bytes per block 2^bytesLog2, the untile's
// conversion, and how the host format's texels decode.
enum class Decode { R8, Rgba8, A2Bgr10, Rg8, Bc1, Bc2, Bc3, Bc5, R32f, R16, Rg16, Rgba16, R16f, Rg16f, Rgba16f, Rg32f, Rgba32f };
struct TextureFormat {
  uint32_t block = 1;
  uint32_t bytesLog2 = 2;
  uint32_t convert = 0;
  Decode decode = Decode::Rgba8;
};
std::optional<TextureFormat> ServedFormat(uint32_t guestFormat);

// The fetch constant's fields that place a texture (the fetch's dimension is the texture's).
struct TextureDesc {
  uint32_t format = 6;
  uint32_t dimension = 1;  // 0 1D, 1 2D, 2 3D, 3 cube
  uint32_t width = 1, height = 1, depth = 1;
  bool tiled = true;
  uint32_t pitchField = 0;  // units of 32 texels; 0: the width
  uint32_t endian = 0;
  bool packedMips = false;
  uint32_t base = 0;
  uint32_t mipAddress = 0;  // 0: no mips
  uint32_t highestMip = 0;  // dword 4 bits 6-9
  bool noMipsFlag = false;  // dword 1 bit 10
  bool mipmaps = true;      // the setting
};

// Where the levels lie, in blocks and bytes.
struct Footprint {
  uint32_t blocksWide = 0, blocksHigh = 0, pitchBlocks = 0;
  uint32_t offX = 0, offY = 0;  // the base's place inside a packed tail
  uint32_t rowPitch = 0;        // tiled: blocks; linear: bytes
  uint32_t sliceStride = 0;
  uint32_t length = 0;
  uint32_t layers = 1, depth = 1;
  uint32_t mipCount = 0;     // levels below the base
  uint32_t tailStart = 0;    // t
  uint32_t levelsApart = 0;  // n
  uint32_t mipLength = 0;
};
Footprint GuestFootprint(const TextureDesc& d);

// The untile of one level (0 the base) and one layer (a cube face) or 3D slice.
Untile LevelUntile(const TextureDesc& d, const Footprint& f, uint32_t level, uint32_t layer);
// Texels and blocks of a level.
uint32_t LevelWidth(const TextureDesc& d, uint32_t level);
uint32_t LevelHeight(const TextureDesc& d, uint32_t level);

using Rgba = std::array<float, 4>;

// Texel (x, y) of a level and layer as the host image holds it, before the view's swizzle.
Rgba TexelOf(const uint8_t* memory, const TextureDesc& d, const Footprint& f, uint32_t level, uint32_t layer,
             uint32_t x, uint32_t y);

// The sampler state nearest sampling reads from the fetch constant.
struct Sampling {
  uint32_t clamp[3] = {0, 0, 0};  // guest clamp modes of X, Y, Z
  uint32_t border = 0;            // 1 opaque white, else transparent black
  uint32_t swizzle = 0x688;       // four 3-bit selectors, R first
};
Rgba Swizzled(const Rgba& texel, uint32_t swizzle);
// Nearest sampling at normalised coordinates (u, v; w the 3D depth) of a level and layer.
Rgba SampleNearest(const uint8_t* memory, const TextureDesc& d, const Footprint& f, const Sampling& s, float u,
                   float v, float w, uint32_t level, uint32_t layer = 0);
// A cube's face and its coordinates for a direction, as Vulkan chooses them.
struct CubePoint {
  uint32_t face;
  float u, v;
};
CubePoint CubeFace(float x, float y, float z);
// A channel as an 8-bit UNORM target stores it.
uint8_t ToUnorm8(float v);

// The inverse of the untile: writes the host bytes of block (x, y) of a level and layer
// (2^bytesLog2 bytes; for converted formats the guest element, 2 or 4 bytes) into guest
// memory, swapped as the guest stores it.
void WriteBlock(uint8_t* memory, const TextureDesc& d, const Footprint& f, uint32_t level, uint32_t layer, uint32_t x,
                uint32_t y, const uint8_t* bytes);

}  // namespace surface_reference
