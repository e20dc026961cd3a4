/*
 * Turns the six fetch words into sizes, guest memory footprints and hash keys. ReadFetchFields
 * splits the words, LayOutTexture derives the base and mip layout from them, and PlaceMip uses
 * that layout to find one level of one layer. MipLevelBytes serves both, so the length counted for
 * the mips and the addresses they are read from rest on the same level sizes. TextureKey and
 * TextureIdentity hash fields of a finished layout. Sums are done in 64 bits and clamped or cut
 * when narrowed, because large size fields can exceed 32 bits.
 */
#include "gpu/renderer/texture_layout.h"

#include <algorithm>

#include "gpu/renderer/texture.h"
#include "gpu/renderer/tiling.h"

namespace gpu::renderer {
namespace {

constexpr uint32_t kPhysicalEnd = 0x20000000u;

// Works for any multiple, not just powers of two, and leaves exact multiples alone: Up(33, 32) is
// 64, Up(32, 32) is 32.
constexpr uint64_t Up(uint64_t v, uint64_t multiple) { return (v + multiple - 1) / multiple * multiple; }
constexpr uint32_t Ceil(uint32_t v, uint32_t d) { return (v + d - 1) / d; }
// Zero is handled apart because __builtin_clz(0) is undefined.
constexpr uint32_t FloorLog2(uint32_t v) { return v == 0 ? 0 : 31 - static_cast<uint32_t>(__builtin_clz(v)); }
// A power of two stays as it is: 512 gives 512, 640 gives 1024.
constexpr uint32_t PowerOfTwoAbove(uint32_t v) { return 1u << CeilLog2(v); }

// `start` is a masked address of at most 0x1FFFF000, so the subtraction can't wrap and at least 4
// KB remain. A 64 KB texture at 0x1FFFF000 is cut to 0x1000 bytes.
uint32_t Cut(uint64_t total, uint32_t start) {
  return static_cast<uint32_t>(std::min<uint64_t>(total, kPhysicalEnd - start));
}

constexpr uint64_t Fold(uint64_t hash, uint64_t value) { return (hash ^ value) * 0x100000001B3ull; }

}  // namespace

FetchFields ReadFetchFields(const uint32_t w[6]) {
  FetchFields f;
  f.type = w[0] & 3;
  f.pitchField = (w[0] >> 22) & 0x1FF;
  f.tiled = (w[0] >> 31) != 0;
  f.format = w[1] & 0x3F;
  f.endian = (w[1] >> 6) & 3;
  f.bit10 = ((w[1] >> 10) & 1) != 0;
  // The low 12 bits of the word hold format, endian and bit10. Masking them off leaves a 4 KB
  // aligned address below 512 MB.
  f.base = w[1] & 0x1FFFF000u;
  f.sizeField = w[2];
  f.swizzle = (w[3] >> 1) & 0xFFF;
  f.highestMip = (w[4] >> 6) & 0xF;
  f.dimension = (w[5] >> 9) & 3;
  f.packedMips = ((w[5] >> 11) & 1) != 0;
  f.mipAddress = w[5] & 0x1FFFF000u;
  return f;
}

TextureLayout LayOutTexture(const FetchFields& f, uint32_t fetchDimension, bool mipmaps) {
  TextureLayout t;
  // 5.
  if (f.dimension == kDimension1D) {
    t.width = (f.sizeField & 0xFFFFFF) + 1;
    t.height = 1;
  } else if (f.dimension == kDimension3D) {
    t.width = (f.sizeField & 0x7FF) + 1;
    t.height = ((f.sizeField >> 11) & 0x7FF) + 1;
  } else {
    // Sizes are stored less one: 1280x720 is 1279 in the low 13 bits and 719 in the next 13.
    t.width = (f.sizeField & 0x1FFF) + 1;
    t.height = ((f.sizeField >> 13) & 0x1FFF) + 1;
  }
  // Depth and layers follow the shader's fetch dimension, while width and height above follow the
  // constant's own; the two can differ.
  t.depth = fetchDimension == kFetch3D ? (f.sizeField >> 22) + 1 : 1;
  t.layers = fetchDimension == kFetchCube ? 6 : 1;
  t.pitch = f.pitchField != 0 ? f.pitchField * 32 : t.width;
  t.blockSize = ServedBlockSize(f.format);
  t.bpbLog2 = ServedBlockBytesLog2(f.format);
  t.conversion = ServedConversion(f.format);
  const uint32_t B = t.blockSize, b = t.bpbLog2;
  t.blocksAcross = Ceil(t.width, B);
  t.blocksDown = Ceil(t.height, B);
  t.pitchBlocks = Ceil(t.pitch, B);
  // 6.
  const uint32_t ew = CeilLog2(t.width), eh = CeilLog2(t.height);
  // When the smaller side is at most 16 texels, the base itself lies in the packed tail, 16 texels
  // in along one axis. 64x16 moves down (offY), 16x16 moves right (offX); with 4-texel blocks that
  // is 4 blocks.
  if (f.packedMips && std::min(ew, eh) <= 4) {
    if (eh < ew)
      t.offY = 16 / B;
    else
      t.offX = 16 / B;
  }
  // 7.
  const uint64_t bw = t.blocksAcross, bh = t.blocksDown;
  uint64_t total = 0;
  if (f.tiled) {
    // The row must hold the tail offset as well as the width, in whole 32-block tiles. A 1280x720
    // texture of 4-byte texels has 1280 blocks a row and 736 rows, 3768320 bytes.
    const uint64_t rp = Up(std::max<uint64_t>(t.pitchBlocks, bw + t.offX), 32);
    const uint64_t slice = (Up(bh + t.offY, 32) * rp) << b;
    const uint64_t stride = Up(slice, 4096);
    // The last face adds its slice without the padding up to the next stride. A volume rounds its
    // depth up to 4 slices instead.
    total = fetchDimension == kFetch3D ? (Up(t.depth, 4) * Up(bh, 32) * rp) << b : slice + (t.layers - 1) * stride;
    t.rowPitch = static_cast<uint32_t>(rp);
    t.sliceBytes = static_cast<uint32_t>(std::min<uint64_t>(slice, UINT32_MAX));
    t.sliceStride = static_cast<uint32_t>(std::min<uint64_t>(stride, UINT32_MAX));
  } else {
    // Linear rows are padded to 256 bytes: 100 texels of 4 bytes take 512. The stride pads to 32
    // rows, but the last face counts only the rows it has.
    const uint64_t row = Up(uint64_t{t.pitchBlocks} << b, 256);
    const uint64_t stride = Up(bh + t.offY, 32) * row;
    total = fetchDimension == kFetch3D ? t.depth * stride : (bh + t.offY) * row + (t.layers - 1) * stride;
    t.rowPitch = static_cast<uint32_t>(row);
    t.sliceStride = static_cast<uint32_t>(std::min<uint64_t>(stride, UINT32_MAX));
  }
  t.length = Cut(total, f.base);
  // 8.
  if (mipmaps && fetchDimension != kFetch3D && !f.bit10 && f.mipAddress != 0 && f.dimension != kDimension1D) {
    t.mipCount = std::min(FloorLog2(std::max(t.width, t.height)), f.highestMip);
    if (t.mipCount != 0) {
      // The tail starts where the smaller side, rounded up to a power of two, reaches 16: for
      // 256x64 that is level 2 (64 >> 2).
      t.tailStart = std::min(t.width, t.height) <= 1 ? 0 : (std::max(CeilLog2(std::min(t.width, t.height)), 4u) - 4);
      // The tail's own level is counted too, as it holds all later ones. 256x64 with 8 packed mips
      // sums levels 1 and 2 only.
      t.levelsApart = f.packedMips && t.tailStart < t.mipCount ? t.tailStart : t.mipCount;
      uint64_t mips = 0;
      for (uint32_t j = 1; j <= t.levelsApart; ++j) mips += uint64_t{MipLevelBytes(f, t, j)} * t.layers;
      // A tail that starts at level 0 holds every mip and is stored as level 0 at the mip
      // address; counting no level would leave the memory the mips are read from unwatched.
      if (t.levelsApart == 0) mips = uint64_t{MipLevelBytes(f, t, 0)} * t.layers;
      t.mipLength = Cut(mips, f.mipAddress);
    }
  }
  return t;
}

uint32_t MipLevelBytes(const FetchFields& f, const TextureLayout& t, uint32_t j) {
  const uint32_t B = t.blockSize, b = t.bpbLog2;
  // Mips are stored at power-of-two sizes whatever the base's pitch: level 1 of 640x360 takes
  // 512x256 texels.
  const uint64_t cols = Up(Ceil(std::max(PowerOfTwoAbove(t.width) >> j, 1u), B), 32);
  const uint64_t rows = Up(Ceil(std::max(PowerOfTwoAbove(t.height) >> j, 1u), B), 32);
  const uint64_t bytes = f.tiled ? Up((rows * cols) << b, 4096) : rows * Up(cols << b, 256);
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}

MipPlacement PlaceMip(const FetchFields& f, const TextureLayout& t, uint32_t k, uint32_t layer) {
  MipPlacement p;
  const uint32_t B = t.blockSize;
  p.width = std::max(t.width >> k, 1u);
  p.height = std::max(t.height >> k, 1u);
  p.blocksAcross = Ceil(p.width, B);
  p.blocksDown = Ceil(p.height, B);
  const bool inTail = f.packedMips && k >= t.tailStart;
  // Every level from tailStart on is read out of that one level's storage, at its own offset.
  p.storageLevel = f.packedMips && t.tailStart < k ? t.tailStart : k;
  uint64_t source = f.mipAddress;
  // Starts at 1 because level 0 lies at the base address, so storage levels 0 and 1 both begin at
  // the mip address itself.
  for (uint32_t i = 1; i < p.storageLevel; ++i) source += uint64_t{MipLevelBytes(f, t, i)} * t.layers;
  source += uint64_t{layer} * Up(MipLevelBytes(f, t, p.storageLevel), 4096);
  p.source = static_cast<uint32_t>(source & 0xFFFFFFFFu);
  if (inTail) {
    const uint32_t kk = k - t.tailStart;
    const uint32_t ew = CeilLog2(t.width) - t.tailStart, eh = CeilLog2(t.height) - t.tailStart;
    const bool heightSmaller = CeilLog2(t.height) < CeilLog2(t.width);
    // The first three tail levels sit 16, 8 and 4 texels along one axis, later ones along the
    // other. For 256x64, levels 2, 3 and 4 have offY 16, 8 and 4; levels 5 and 6 have offX 32 and
    // 16.
    if (kk <= 2) {
      (heightSmaller ? p.offY : p.offX) = (16u >> kk) / B;
    } else if (heightSmaller) {
      p.offX = ((1u << ew) >> (kk - 2)) / B;
    } else {
      p.offY = ((1u << eh) >> (kk - 2)) / B;
    }
  }
  // The pitch is that of the storage level, not of level k, since a tail level's rows are spaced
  // as wide as the level that holds it.
  const uint32_t colsS = Ceil(std::max(PowerOfTwoAbove(t.width) >> p.storageLevel, 1u), B);
  const uint32_t cols = static_cast<uint32_t>(Up(colsS, 32));
  p.pitch = f.tiled ? cols : static_cast<uint32_t>(Up(uint64_t{cols} << t.bpbLog2, 256));
  return p;
}

uint64_t TextureKey(const FetchFields& f, const TextureLayout& t, bool scaled) {
  // Different seeds keep a scaled copy and the plain texture of the same fetch under separate
  // keys. The swizzle is left out because one texture serves all swizzles through its views.
  uint64_t h = scaled ? 0x5CA1ED5CA1EDull : 0xCBF29CE484222325ull;
  const uint64_t values[] = {f.base, f.format,   t.width,  t.height,     f.tiled ? 1u : 0u, t.pitch,
                             f.endian, f.packedMips ? 1u : 0u, t.layers, t.depth, f.mipAddress, t.mipCount};
  for (uint64_t v : values) h = Fold(h, v);
  return h;
}

uint64_t TextureIdentity(const FetchFields& f, const TextureLayout& t) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  // The base address is not folded in, so textures of one shape share an identity wherever they
  // lie, and ScaledCopyCurrent takes base and length beside it. A linear pitch counts as 0.
  const uint64_t values[] = {f.format, t.width, t.height, f.tiled ? t.rowPitch : 0u, f.endian};
  for (uint64_t v : values) h = Fold(h, v);
  // The low bit keeps the result from being 0, the value an unset identity has.
  return h | 1;
}

}  // namespace gpu::renderer
