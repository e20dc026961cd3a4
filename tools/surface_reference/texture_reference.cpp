/*
 * Finds where each level and layer of a guest texture lies in physical memory, and reads or writes
 * single blocks there. GuestFootprint turns a TextureDesc into a Footprint, LevelUntile turns the
 * two into the Untile of one level and layer, and UntileAddress gives a block's address from that.
 * TexelOf and WriteBlock share this path, so a layout change reaches reading and writing alike. A
 * Footprint must come from the same TextureDesc it is passed with; nothing is kept between calls.
 */
#include "tools/surface_reference/texture_reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace surface_reference {
namespace {

constexpr uint64_t kPhysicalEnd = 0x20000000;

uint32_t CeilLog2(uint32_t n) { return n <= 1 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(n - 1)); }
uint32_t FloorLog2(uint32_t n) { return n <= 1 ? 0 : 31 - static_cast<uint32_t>(__builtin_clz(n)); }
uint64_t Align(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }
uint32_t CeilDiv(uint32_t v, uint32_t d) { return (v + d - 1) / d; }
uint32_t Cut(uint64_t length, uint32_t start) { return static_cast<uint32_t>(std::min(length, kPhysicalEnd - start)); }

// The height has the smaller exponent: the packed tail runs down, else across.
bool TailDown(const TextureDesc& d) { return CeilLog2(d.height) < CeilLog2(d.width); }

// The guest size of mip level j (j >= 0) of a texture, from its sides raised to powers of two.
uint64_t MipLevelSize(const TextureDesc& d, const TextureFormat& fmt, uint32_t j) {
  // A 100x100 texture of 4x4 blocks counts as 128x128, so level 2 is 32x32 texels or 8x8 blocks,
  // raised to 32x32; tiled with 8 bytes a block that is 8192 bytes.
  const uint32_t p2w = 1u << CeilLog2(d.width), p2h = 1u << CeilLog2(d.height);
  const uint64_t cols = Align(CeilDiv(std::max(p2w >> j, 1u), fmt.block), 32);
  const uint64_t rows = Align(CeilDiv(std::max(p2h >> j, 1u), fmt.block), 32);
  if (d.tiled) return Align((rows * cols) << fmt.bytesLog2, 4096);
  return rows * Align(cols << fmt.bytesLog2, 256);
}

float Half(uint32_t h) {
  const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float v;
  // A zero exponent scales the bare mantissa (zero and subnormals). Otherwise 1024 is the implied
  // leading one and 25 the bias of 15 plus ten mantissa bits: 0x3C00 gives 1024 * 2^-10 = 1.
  if (exponent == 0) v = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31) v = mantissa != 0 ? NAN : INFINITY;
  else v = std::ldexp(static_cast<float>(mantissa | 1024), static_cast<int>(exponent) - 25);
  return sign != 0 ? -v : v;
}

uint32_t Le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
float F32(const uint8_t* p) {
  const uint32_t bits = Le32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// A BC colour block's texel i (0-15); fourColour forces the opaque four-colour mode.
Rgba BcColour(const uint8_t* block, uint32_t i, bool fourColour) {
  const uint32_t c0 = Le16(block), c1 = Le16(block + 2);
  const uint32_t index = (Le32(block + 4) >> (2 * i)) & 3;
  // Endpoints widen to 8 bits by repeating their top bits, as the decoders do.
  const auto expand = [](uint32_t c) {
    const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    return Rgba{((r << 3) | (r >> 2)) / 255.0f, ((g << 2) | (g >> 4)) / 255.0f, ((b << 3) | (b >> 2)) / 255.0f, 1.0f};
  };
  const Rgba a = expand(c0), b = expand(c1);
  Rgba out{};
  for (int k = 0; k < 3; ++k) {
    if (fourColour || c0 > c1) {
      const float p[4] = {a[k], b[k], (2 * a[k] + b[k]) / 3, (a[k] + 2 * b[k]) / 3};
      out[k] = p[index];
    } else {
      const float p[4] = {a[k], b[k], (a[k] + b[k]) / 2, 0.0f};
      out[k] = p[index];
    }
  }
  // Index 3 of the three-colour mode is black with alpha 0. BC2 and BC3 force the four-colour mode
  // and then replace this alpha with their own.
  out[3] = (!fourColour && c0 <= c1 && index == 3) ? 0.0f : 1.0f;
  return out;
}

// A BC3 alpha or BC5 channel block's texel i.
float BcChannel(const uint8_t* block, uint32_t i) {
  const float a0 = block[0] / 255.0f, a1 = block[1] / 255.0f;
  uint64_t bits = 0;
  // The 48 index bits become one number because a 3-bit index can cross bytes: texel 5 takes bits
  // 15 to 17.
  for (int k = 0; k < 6; ++k) bits |= uint64_t{block[2 + k]} << (8 * k);
  const uint32_t index = static_cast<uint32_t>(bits >> (3 * i)) & 7;
  if (index == 0) return a0;
  if (index == 1) return a1;
  // With the first endpoint larger, indices 2 to 7 step in sevenths: 2 is (6 a0 + a1) / 7.
  // Otherwise 2 to 5 step in fifths and 6 and 7 are constants.
  if (block[0] > block[1]) return ((8 - index) * a0 + (index - 1) * a1) / 7;
  if (index == 6) return 0.0f;
  if (index == 7) return 1.0f;
  return ((6 - index) * a0 + (index - 1) * a1) / 5;
}

// Channels the kind doesn't hold come out as 0, alpha as 1. i matters to the BC kinds alone; the
// others hold one texel a block.
Rgba DecodeBlock(Decode kind, const uint8_t* b, uint32_t i) {
  switch (kind) {
    case Decode::R8: return {b[0] / 255.0f, 0, 0, 1};
    case Decode::Rgba8: return {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f};
    case Decode::A2Bgr10: {
      const uint32_t w = Le32(b);
      return {(w & 1023) / 1023.0f, ((w >> 10) & 1023) / 1023.0f, ((w >> 20) & 1023) / 1023.0f, (w >> 30) / 3.0f};
    }
    case Decode::Rg8: return {b[0] / 255.0f, b[1] / 255.0f, 0, 1};
    case Decode::Bc1: return BcColour(b, i, false);
    case Decode::Bc2: {
      Rgba c = BcColour(b + 8, i, true);
      c[3] = ((b[i / 2] >> (4 * (i % 2))) & 15) / 15.0f;
      return c;
    }
    case Decode::Bc3: {
      Rgba c = BcColour(b + 8, i, true);
      c[3] = BcChannel(b, i);
      return c;
    }
    case Decode::Bc5: return {BcChannel(b, i), BcChannel(b + 8, i), 0, 1};
    case Decode::R32f: return {F32(b), 0, 0, 1};
    case Decode::R16: return {Le16(b) / 65535.0f, 0, 0, 1};
    case Decode::Rg16: return {Le16(b) / 65535.0f, Le16(b + 2) / 65535.0f, 0, 1};
    case Decode::Rgba16:
      return {Le16(b) / 65535.0f, Le16(b + 2) / 65535.0f, Le16(b + 4) / 65535.0f, Le16(b + 6) / 65535.0f};
    case Decode::R16f: return {Half(Le16(b)), 0, 0, 1};
    case Decode::Rg16f: return {Half(Le16(b)), Half(Le16(b + 2)), 0, 1};
    case Decode::Rgba16f: return {Half(Le16(b)), Half(Le16(b + 2)), Half(Le16(b + 4)), Half(Le16(b + 6))};
    case Decode::Rg32f: return {F32(b), F32(b + 4), 0, 1};
    case Decode::Rgba32f: return {F32(b), F32(b + 4), F32(b + 8), F32(b + 12)};
  }
  return {};
}

// The host bytes of block (x, y) as the untile leaves them: converted texels as their 32-bit
// word, others as their swapped bytes.
void HostBlock(const uint8_t* memory, const Untile& u, uint32_t x, uint32_t y, uint8_t out[16]) {
  const uint32_t a = UntileAddress(u, x, y);
  uint32_t words[4] = {};
  if (u.convert == 4) {
    words[0] = DepthToFloatBits(Swap(ReadWord(memory, a), u.endian));
  } else if (u.convert != 0) {
    const uint32_t word = Swap(ReadWord(memory, a), u.endian);
    // The swap works on the whole word, so the half is picked after it, by bit 1 of the address.
    const uint32_t e = (a & 2) != 0 ? word >> 16 : word & 0xFFFF;
    words[0] = u.convert == 1 ? Expand565(e) : u.convert == 2 ? Expand1555(e) : Expand4444(e);
  } else if (u.bpbLog2 >= 2) {
    for (uint32_t k = 0; k < (1u << (u.bpbLog2 - 2)); ++k) words[k] = Swap(ReadWord(memory, a + 4 * k), u.endian);
  } else {
    // Shifts the element down to byte 0. Bytes of its neighbours may stay above it; the one- and
    // two-byte kinds in DecodeBlock don't read them.
    words[0] = Swap(ReadWord(memory, a), u.endian) >> ((a % 4) * 8);
  }
  for (uint32_t k = 0; k < 16; ++k) out[k] = static_cast<uint8_t>(words[k / 4] >> (8 * (k % 4)));
}

}  // namespace

// bytesLog2 is the size in guest memory while decode names the host texel, so the converted 16-bit
// formats pair 2 bytes with Rgba8. For nullopt the layout functions below fall back to a default
// TextureFormat.
std::optional<TextureFormat> ServedFormat(uint32_t f) {
  using D = Decode;
  switch (f) {
    case 2: return TextureFormat{1, 0, 0, D::R8};
    case 3: return TextureFormat{1, 1, 2, D::Rgba8};
    case 4: return TextureFormat{1, 1, 1, D::Rgba8};
    case 6: return TextureFormat{1, 2, 0, D::Rgba8};
    case 7: return TextureFormat{1, 2, 0, D::A2Bgr10};
    case 10: return TextureFormat{1, 1, 0, D::Rg8};
    case 14: return TextureFormat{1, 2, 0, D::Rgba8};
    case 15: return TextureFormat{1, 1, 3, D::Rgba8};
    case 18: return TextureFormat{4, 3, 0, D::Bc1};
    case 19: return TextureFormat{4, 4, 0, D::Bc2};
    case 20: return TextureFormat{4, 4, 0, D::Bc3};
    case 22:
    case 23: return TextureFormat{1, 2, 4, D::R32f};
    case 24: return TextureFormat{1, 1, 0, D::R16};
    case 25: return TextureFormat{1, 2, 0, D::Rg16};
    case 26: return TextureFormat{1, 3, 0, D::Rgba16};
    case 30: return TextureFormat{1, 1, 0, D::R16f};
    case 31: return TextureFormat{1, 2, 0, D::Rg16f};
    case 32: return TextureFormat{1, 3, 0, D::Rgba16f};
    case 36: return TextureFormat{1, 2, 0, D::R32f};
    case 37: return TextureFormat{1, 3, 0, D::Rg32f};
    case 38: return TextureFormat{1, 4, 0, D::Rgba32f};
    case 49: return TextureFormat{4, 4, 0, D::Bc5};
    default: return std::nullopt;
  }
}

Footprint GuestFootprint(const TextureDesc& d) {
  const TextureFormat fmt = ServedFormat(d.format).value_or(TextureFormat{});
  const uint32_t B = fmt.block, b = fmt.bytesLog2;
  const uint32_t W = d.width, H = d.dimension == 0 ? 1 : d.height;
  Footprint f;
  f.depth = d.dimension == 2 ? d.depth : 1;
  f.layers = d.dimension == 3 ? 6 : 1;
  const uint32_t pitch = d.pitchField != 0 ? d.pitchField * 32 : W;
  f.blocksWide = CeilDiv(W, B);
  f.blocksHigh = CeilDiv(H, B);
  f.pitchBlocks = CeilDiv(pitch, B);
  // A base whose shorter side is at most 16 texels lies in the packed tail itself: 64x16 gets offY
  // 16, or 4 with 4x4 blocks. Equal exponents go across, into offX.
  if (d.packedMips && std::min(CeilLog2(W), CeilLog2(H)) <= 4) (TailDown(d) ? f.offY : f.offX) = 16 / B;
  uint64_t total;
  if (d.tiled) {
    f.rowPitch = static_cast<uint32_t>(Align(std::max(f.pitchBlocks, f.blocksWide + f.offX), 32));
    const uint64_t slice = (Align(f.blocksHigh + f.offY, 32) * f.rowPitch) << b;
    f.sliceStride = static_cast<uint32_t>(Align(slice, 4096));
    // Tiled 3D slices are addressed together, so the depth is rounded up to a multiple of 4 and 5
    // slices take the room of 8. Layers of the other kinds lie sliceStride apart.
    total = d.dimension == 2 ? (Align(f.depth, 4) * Align(f.blocksHigh, 32) * f.rowPitch) << b
                             : slice + uint64_t{f.layers - 1} * f.sliceStride;
  } else {
    // Linear rows are in bytes, so the sizes below need no shift by b. 100x100 texels of 4 bytes
    // take rows of 512; faces start 128 rows apart, but the last counts its 100 alone.
    f.rowPitch = static_cast<uint32_t>(Align(uint64_t{f.pitchBlocks} << b, 256));
    f.sliceStride = static_cast<uint32_t>(Align(f.blocksHigh + f.offY, 32) * f.rowPitch);
    total = d.dimension == 2 ? uint64_t{f.depth} * f.sliceStride
                             : uint64_t{f.blocksHigh + f.offY} * f.rowPitch + uint64_t{f.layers - 1} * f.sliceStride;
  }
  f.length = Cut(total, d.base);
  if (d.mipmaps && d.dimension != 2 && !d.noMipsFlag && d.mipAddress != 0 && d.dimension != 0) {
    f.mipCount = std::min(FloorLog2(std::max(W, H)), d.highestMip);
    const uint32_t small = std::min(W, H);
    // The tail starts at the level whose shorter side, raised to a power of two, is 16: level 2 of
    // 64x64. Shorter sides of 16 or less put it at level 0.
    f.tailStart = small <= 1 ? 0 : std::max<int32_t>(0, static_cast<int32_t>(CeilLog2(small)) - 4);
    // Levels stored on their own, the tail counting as one: packed 64x64 with 6 mips has 2, level
    // 1 and the tail at level 2; unpacked it has 6.
    f.levelsApart = d.packedMips && f.tailStart < f.mipCount ? f.tailStart : f.mipCount;
    uint64_t mips = 0;
    for (uint32_t j = 1; j <= f.levelsApart; ++j) mips += MipLevelSize(d, fmt, j) * f.layers;
    // With the tail at level 0 every mip is read from the tail stored as level 0.
    if (f.levelsApart == 0) mips = MipLevelSize(d, fmt, 0) * f.layers;
    f.mipLength = f.mipCount == 0 ? 0 : Cut(mips, d.mipAddress);
  }
  return f;
}

uint32_t LevelWidth(const TextureDesc& d, uint32_t level) { return std::max(d.width >> level, 1u); }
uint32_t LevelHeight(const TextureDesc& d, uint32_t level) {
  return std::max((d.dimension == 0 ? 1 : d.height) >> level, 1u);
}

Untile LevelUntile(const TextureDesc& d, const Footprint& f, uint32_t level, uint32_t layer) {
  const TextureFormat fmt = ServedFormat(d.format).value_or(TextureFormat{});
  Untile u;
  u.tiled = d.tiled ? 1 : 0;
  u.bpbLog2 = fmt.bytesLog2;
  u.endian = d.endian;
  u.convert = fmt.convert;
  if (level == 0) {
    u.base = d.base + layer * f.sliceStride;
    // Tiled 3D slices have no start of their own: all share the base, and the slice enters the
    // address as z.
    if (d.dimension == 2 && d.tiled) {
      u.base = d.base;
      u.tiled = 2;
      u.z = layer;
      u.heightAligned = static_cast<uint32_t>(Align(f.blocksHigh, 32));
    }
    u.pitch = f.rowPitch;
    u.offX = f.offX;
    u.offY = f.offY;
    u.width = f.blocksWide;
    u.height = f.blocksHigh;
    return u;
  }
  const uint32_t t = f.tailStart;
  const uint32_t s = d.packedMips && t < level ? t : level;
  uint64_t source = d.mipAddress;
  // Sums the stored levels before s, from 1 as the base lies elsewhere. Written as i + 1 <= s
  // because s - 1 would wrap for s = 0.
  for (uint32_t i = 1; i + 1 <= s; ++i) source += MipLevelSize(d, fmt, i) * f.layers;
  source += uint64_t{layer} * Align(MipLevelSize(d, fmt, s), 4096);
  u.base = static_cast<uint32_t>(source);
  if (d.packedMips && level >= t) {
    // The tail's first three levels lie 16, 8 and 4 texels along it, later ones along the other
    // axis by that side's size. For 64x64 with one-texel blocks, levels 2, 3 and 4 get offX 16, 8
    // and 4, levels 5 and 6 offY 8 and 4.
    const uint32_t k = level - t;
    const uint32_t ew = CeilLog2(d.width) - t, eh = CeilLog2(d.height) - t;
    const bool down = TailDown(d);
    if (k <= 2) (down ? u.offY : u.offX) = (16u >> k) / fmt.block;
    else if (down) u.offX = ((1u << ew) >> (k - 2)) / fmt.block;
    else u.offY = ((1u << eh) >> (k - 2)) / fmt.block;
  }
  // A mip's pitch comes from the raised width and not from pitchField: level 1 of a texture 100
  // wide holds 50 texels in rows of 64.
  const uint32_t p2w = 1u << CeilLog2(d.width);
  const uint64_t cols = Align(CeilDiv(std::max(p2w >> s, 1u), fmt.block), 32);
  u.pitch = static_cast<uint32_t>(d.tiled ? cols : Align(cols << fmt.bytesLog2, 256));
  u.width = CeilDiv(LevelWidth(d, level), fmt.block);
  u.height = CeilDiv(LevelHeight(d, level), fmt.block);
  return u;
}

Rgba TexelOf(const uint8_t* memory, const TextureDesc& d, const Footprint& f, uint32_t level, uint32_t layer,
             uint32_t x, uint32_t y) {
  const TextureFormat fmt = ServedFormat(d.format).value_or(TextureFormat{});
  const Untile u = LevelUntile(d, f, level, layer);
  uint8_t bytes[16];
  HostBlock(memory, u, x / fmt.block, y / fmt.block, bytes);
  return DecodeBlock(fmt.decode, bytes, (y % fmt.block) * 4 + x % fmt.block);
}

Rgba Swizzled(const Rgba& texel, uint32_t swizzle) {
  Rgba out{};
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t selector = (swizzle >> (3 * c)) & 7;
    // Selectors 6 and 7 keep the channel in its own place. 0x688 is 0, 1, 2, 3 from the low bits
    // up, the identity.
    out[c] = selector <= 3 ? texel[selector] : selector == 4 ? 0.0f : selector == 5 ? 1.0f : texel[c];
  }
  return out;
}

namespace {
// The texel index along an axis for nearest sampling, or -1 for the border.
int32_t Address(float coordinate, uint32_t size, uint32_t clamp) {
  const auto n = static_cast<int64_t>(size);
  const auto i = static_cast<int64_t>(std::floor(coordinate * static_cast<float>(size)));
  if (clamp == 0) return static_cast<int32_t>(((i % n) + n) % n);
  if (clamp == 1) {
    // Mirrors with a period of 2n: with 4 texels, 4 gives 3, 5 gives 2 and -1 gives 0.
    const int64_t t = ((i % (2 * n)) + 2 * n) % (2 * n);
    return static_cast<int32_t>(t < n ? t : 2 * n - 1 - t);
  }
  if (clamp <= 5) return static_cast<int32_t>(std::clamp<int64_t>(i, 0, n - 1));
  return i < 0 || i >= n ? -1 : static_cast<int32_t>(i);
}
}  // namespace

Rgba SampleNearest(const uint8_t* memory, const TextureDesc& d, const Footprint& f, const Sampling& s, float u,
                   float v, float w, uint32_t level, uint32_t layer) {
  const int32_t x = Address(u, LevelWidth(d, level), s.clamp[0]);
  const int32_t y = Address(v, LevelHeight(d, level), s.clamp[1]);
  const int32_t z = d.dimension == 2 ? Address(w, f.depth, s.clamp[2]) : static_cast<int32_t>(layer);
  // Tested before TexelOf, whose unsigned coordinates would turn -1 into a huge one. The border
  // colour goes through the swizzle too.
  if (x < 0 || y < 0 || z < 0) {
    const float b = s.border == 1 ? 1.0f : 0.0f;
    return Swizzled({b, b, b, b}, s.swizzle);
  }
  return Swizzled(TexelOf(memory, d, f, level, static_cast<uint32_t>(z), static_cast<uint32_t>(x),
                          static_cast<uint32_t>(y)),
                  s.swizzle);
}

// The longest axis chooses the face, ties going to x, then y; the direction must not be zero, as
// its length divides. (2, 1, -1) gives face 0, u = 0.75 and v = 0.25.
CubePoint CubeFace(float x, float y, float z) {
  const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  uint32_t face;
  float sc, tc, ma;
  if (ax >= ay && ax >= az) {
    face = x >= 0 ? 0 : 1, sc = x >= 0 ? -z : z, tc = -y, ma = ax;
  } else if (ay >= az) {
    face = y >= 0 ? 2 : 3, sc = x, tc = y >= 0 ? z : -z, ma = ay;
  } else {
    face = z >= 0 ? 4 : 5, sc = z >= 0 ? x : -x, tc = -y, ma = az;
  }
  return {face, 0.5f * (sc / ma + 1.0f), 0.5f * (tc / ma + 1.0f)};
}

uint8_t ToUnorm8(float v) {
  // NaN is taken out first because clamp would let it through to lround, which has no defined
  // result for it. 0.5 gives 127.5, rounded up to 128.
  const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  return static_cast<uint8_t>(std::lround(c * 255.0f));
}

void WriteBlock(uint8_t* memory, const TextureDesc& d, const Footprint& f, uint32_t level, uint32_t layer, uint32_t x,
                uint32_t y, const uint8_t* bytes) {
  const Untile u = LevelUntile(d, f, level, layer);
  const uint32_t a = UntileAddress(u, x, y);
  // Elements of a word or more own their words, so nothing is read back. Using one Swap for both
  // directions relies on each mode undoing itself.
  if (u.bpbLog2 >= 2) {
    for (uint32_t k = 0; k < (1u << (u.bpbLog2 - 2)); ++k)
      WriteWord(memory, a + 4 * k, Swap(Le32(bytes + 4 * k), u.endian));
    return;
  }
  // An element shares its word with its neighbours: swap the word in, place it, swap it back.
  const uint32_t elementBits = 8u << u.bpbLog2, shift = (a % 4) * 8;
  // elementBits is 8 or 16 here. A 16-bit element at shift 16 has the mask 0xFFFF0000.
  const uint32_t mask = ((1u << elementBits) - 1) << shift;
  const uint32_t element = u.bpbLog2 == 0 ? bytes[0] : Le16(bytes);
  const uint32_t word = Swap(ReadWord(memory, a), u.endian);
  WriteWord(memory, a, Swap((word & ~mask) | (element << shift), u.endian));
}

}  // namespace surface_reference
