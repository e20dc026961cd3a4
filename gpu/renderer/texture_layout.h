#pragma once
// A texture fetch constant decoded into what loading needs: the guest format and dimension,
// the size in texels and blocks, where the base levels and the mips lie in guest memory and
// how long they are, and the keys that name the texture. Pure arithmetic on the six words, so
// the footprint rules can be checked case by case without a device.

#include <cstdint>

namespace gpu::renderer {

// The dimension field of word 5.
inline constexpr uint32_t kDimension1D = 0;
inline constexpr uint32_t kDimension2D = 1;
inline constexpr uint32_t kDimension3D = 2;
inline constexpr uint32_t kDimensionCube = 3;

// The fields of the six words that loading reads, as they stand.
struct FetchFields {
  uint32_t type = 0;
  uint32_t pitchField = 0;  // units of 32 texels; 0: the width
  bool tiled = false;
  uint32_t format = 0;
  uint32_t endian = 0;
  bool bit10 = false;  // no mips, no scaled copy, no direct cube
  uint32_t base = 0;   // masked; 0: no base level
  uint32_t sizeField = 0;
  uint32_t swizzle = 0;
  uint32_t highestMip = 0;
  uint32_t dimension = 0;
  bool packedMips = false;
  uint32_t mipAddress = 0;  // masked; 0: no mips
};
FetchFields ReadFetchFields(const uint32_t words[6]);

// A served texture's decode for one fetch dimension; lengths already cut at the end of the
// 512 MB physical range.
struct TextureLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 1;   // a 3D fetch's depth
  uint32_t layers = 1;  // 6 for a cube fetch
  uint32_t pitch = 0;   // texels
  uint32_t blockSize = 1;
  uint32_t bpbLog2 = 2;
  uint32_t conversion = 0;
  uint32_t blocksAcross = 0;
  uint32_t blocksDown = 0;
  uint32_t pitchBlocks = 0;
  uint32_t offX = 0;  // the base's blocks into the packed tail
  uint32_t offY = 0;
  uint32_t rowPitch = 0;     // tiled: blocks, a multiple of 32; linear: bytes, a multiple of 256
  uint32_t sliceBytes = 0;   // tiled only: one slice's bytes before the 4 KB stride
  uint32_t sliceStride = 0;  // between a cube's faces (or linear 3D slices)
  uint32_t length = 0;
  uint32_t mipCount = 0;     // levels below the base that are loaded
  uint32_t tailStart = 0;
  uint32_t levelsApart = 0;  // mip levels stored before the packed tail
  uint32_t mipLength = 0;
};

// Steps 5 to 8 of loading: sizes, the base in the tail, the footprints and the mips. The
// format must be served; `mipmaps` is the setting.
TextureLayout LayOutTexture(const FetchFields& fetch, uint32_t fetchDimension, bool mipmaps);

// Bytes of mip level j of one layer in guest memory (level 0: a packed tail that starts there).
uint32_t MipLevelBytes(const FetchFields& fetch, const TextureLayout& layout, uint32_t level);

// Where layer `layer` of mip level k lies and how the untile shader reads it.
struct MipPlacement {
  uint32_t width = 0;  // texels
  uint32_t height = 0;
  uint32_t blocksAcross = 0;
  uint32_t blocksDown = 0;
  uint32_t storageLevel = 0;
  uint32_t source = 0;  // guest address
  uint32_t offX = 0;    // blocks
  uint32_t offY = 0;
  uint32_t pitch = 0;   // tiled: blocks; linear: bytes
};
MipPlacement PlaceMip(const FetchFields& fetch, const TextureLayout& layout, uint32_t level, uint32_t layer);

// ceil(log2 v), 0 for v <= 1.
constexpr uint32_t CeilLog2(uint32_t v) { return v <= 1 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(v - 1)); }

// The key two fetches share a texture by; scaled when a scaled copy will be used.
uint64_t TextureKey(const FetchFields& fetch, const TextureLayout& layout, bool scaled);
// The name of a texture that may take a scaled copy, for the scaled-resolve memory.
uint64_t TextureIdentity(const FetchFields& fetch, const TextureLayout& layout);

}  // namespace gpu::renderer
