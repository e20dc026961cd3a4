/*
 * Computes guest surface addresses and pixel conversions on the CPU, one element at a time.
 * Reading goes from a coordinate to a tiled or linear offset, then through ReadWord and Swap to
 * the element, which is copied, expanded or turned into a display colour. The Resolve functions go
 * the other way, packing four float channels into 16, 32 or 64 bits. No state is kept between
 * calls; guest memory is passed in as a plain byte pointer.
 */
#include "tools/surface_reference/surface_reference.h"

#include <cmath>
#include <cstring>

namespace surface_reference {
namespace {

uint32_t Bit(uint32_t v, uint32_t i) { return (v >> i) & 1u; }

// The address bits from the macro-tile index and the in-tile index, bit by bit: 0-3 the
// index's low four, 4 the row's parity, 5 index bit 4, 6-7 the pipe, 8-10 index bits 5-7,
// 11 the bank, 12 up the rest.
uint32_t Assemble(uint32_t index, uint32_t rowParity, uint32_t pipe, uint32_t bank) {
  uint32_t out = index & 0xF;
  out |= rowParity << 4;
  out |= Bit(index, 4) << 5;
  out |= pipe << 6;
  out |= ((index >> 5) & 7) << 8;
  out |= bank << 11;
  // The row parity, pipe and bank take four places between the index bits, so index bit 8 lands at
  // address bit 12.
  out |= (index >> 8) << 12;
  return out;
}

// Rescales to 0-255 with rounding; 16 in 5 bits gives (4080 + 15) / 31 = 132.
uint32_t Channel(uint32_t value, uint32_t bits) {
  const uint32_t max = (1u << bits) - 1;
  return (value * 255 + max / 2) / max;
}

}  // namespace

// Pitch is in elements and b is the log2 of the element's bytes. A macro tile is 32x32 elements,
// of which the index counts 64 and the pipe, bank and parity bits tell apart the rest. With x = 9,
// y = 1, pitch 32 and b = 2, the index is 4, parity 1 and pipe 1, giving 4 + 16 + 64 = 84.
uint32_t Tiled2DOffset(uint32_t x, uint32_t y, uint32_t pitch, uint32_t b) {
  const uint32_t macroTile = (y / 32) * (pitch / 32) + x / 32;
  const uint32_t inTile = ((y / 2) % 8) * 8 + x % 8;
  const uint32_t index = (macroTile * 64 + inTile) << b;
  const uint32_t pipe = ((x / 8) % 4) ^ (Bit(y, 3) * 2);
  return Assemble(index, y % 2, pipe, Bit(y, 4));
}

// Macro tiles here are 32x16 elements and 4 slices deep, hence 128 index steps each. The bank also
// flips the pipe's upper bit: x = 0, y = 8, z = 0 gives bank 1 and pipe 2, so offset 128 + 2048 =
// 2176.
uint32_t Tiled3DOffset(uint32_t x, uint32_t y, uint32_t z, uint32_t pitch, uint32_t heightAligned, uint32_t b) {
  const uint32_t macroTile = ((z / 4) * (heightAligned / 16) + y / 16) * (pitch / 32) + x / 32;
  const uint32_t inTile = (z % 4) * 32 + ((y / 2) % 4) * 8 + x % 8;
  const uint32_t index = (macroTile * 128 + inTile) << b;
  const uint32_t bank = Bit(y, 3) ^ Bit(z, 2);
  const uint32_t pipe = ((x / 8) % 4) ^ (bank * 2);
  return Assemble(index, y % 2, pipe, bank);
}

// For 0x11223344, mode 1 gives 0x22114433, mode 3 gives 0x33441122, and 2 or any other value than
// 0 reverses it to 0x44332211. Each mode undoes itself.
uint32_t Swap(uint32_t word, uint32_t endian) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(word >> (8 * i));
  uint8_t o[4];
  switch (endian) {
    case 0: std::memcpy(o, b, 4); break;
    case 1: o[0] = b[1], o[1] = b[0], o[2] = b[3], o[3] = b[2]; break;
    case 3: o[0] = b[2], o[1] = b[3], o[2] = b[0], o[3] = b[1]; break;
    default: o[0] = b[3], o[1] = b[2], o[2] = b[1], o[3] = b[0]; break;
  }
  return uint32_t{o[0]} | uint32_t{o[1]} << 8 | uint32_t{o[2]} << 16 | uint32_t{o[3]} << 24;
}

uint32_t ReadWord(const uint8_t* memory, uint32_t address) {
  // Drops the two low bits and wraps at 512 MB, so callers with smaller elements must pick their
  // bytes from the word themselves.
  const uint32_t a = address & 0x1FFFFFFCu;
  return uint32_t{memory[a]} | uint32_t{memory[a + 1]} << 8 | uint32_t{memory[a + 2]} << 16 |
         uint32_t{memory[a + 3]} << 24;
}

void WriteWord(uint8_t* memory, uint32_t address, uint32_t word) {
  // Same mask and byte order as ReadWord, so a word written here reads back unchanged at the same
  // address.
  const uint32_t a = address & 0x1FFFFFFCu;
  for (uint32_t i = 0; i < 4; ++i) memory[a + i] = static_cast<uint8_t>(word >> (8 * i));
}

uint32_t Expand565(uint32_t e) {
  return Channel(e & 31, 5) | Channel((e >> 5) & 63, 6) << 8 | Channel((e >> 11) & 31, 5) << 16 | 0xFF000000u;
}
uint32_t Expand1555(uint32_t e) {
  // The lowest field goes to the lowest byte, and bit 15 alone makes alpha 0 or 255.
  return Channel(e & 31, 5) | Channel((e >> 5) & 31, 5) << 8 | Channel((e >> 10) & 31, 5) << 16 |
         ((e & 0x8000) != 0 ? 0xFF000000u : 0u);
}
uint32_t Expand4444(uint32_t e) {
  return Channel(e & 15, 4) | Channel((e >> 4) & 15, 4) << 8 | Channel((e >> 8) & 15, 4) << 16 |
         Channel((e >> 12) & 15, 4) << 24;
}
uint32_t DepthToFloatBits(uint32_t word) {
  // Depth is the upper 24 bits; the low byte is ignored. 0xFFFFFF gives exactly 1.0.
  const float f = static_cast<float>(word >> 8) / 16777215.0f;
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

uint32_t UntileRowWords(const Untile& u) {
  // Converted texels take one word each, whatever their guest size. Small elements are packed and
  // the row rounded up: 5 one-byte elements need 2 words.
  if (u.convert != 0) return u.width;
  if (u.bpbLog2 >= 2) return u.width * (1u << (u.bpbLog2 - 2));
  const uint32_t perWord = 4 >> u.bpbLog2;
  return (u.width + perWord - 1) / perWord;
}

uint32_t UntileAddress(const Untile& u, uint32_t x, uint32_t y) {
  const uint32_t bx = x + u.offX, by = y + u.offY;
  uint32_t offset = 0;
  if (u.tiled == 1) offset = Tiled2DOffset(bx, by, u.pitch, u.bpbLog2);
  else if (u.tiled == 2) offset = Tiled3DOffset(bx, by, u.z, u.pitch, u.heightAligned, u.bpbLog2);
  else offset = by * u.pitch + bx * (1u << u.bpbLog2);
  return (u.base + offset) & 0x1FFFFFFFu;
}

std::vector<uint32_t> UntileWords(const uint8_t* memory, const Untile& u) {
  const uint32_t rowWords = UntileRowWords(u);
  // The zero fill matters, since elements below 32 bits are ORed into their word.
  std::vector<uint32_t> out(size_t{rowWords} * u.height, 0);
  const auto address = [&](uint32_t x, uint32_t y) { return UntileAddress(u, x, y); };
  const uint32_t bytes = 1u << u.bpbLog2;
  for (uint32_t y = 0; y < u.height; ++y) {
    uint32_t* row = out.data() + size_t{y} * rowWords;
    for (uint32_t x = 0; x < u.width; ++x) {
      const uint32_t a = address(x, y);
      if (u.convert == 4) {
        row[x] = DepthToFloatBits(Swap(ReadWord(memory, a), u.endian));
      } else if (u.convert != 0) {
        const uint32_t word = Swap(ReadWord(memory, a), u.endian);
        // ReadWord ignored address bit 1, so it selects the 16-bit half here, after the swap.
        const uint32_t e = (a & 2) != 0 ? word >> 16 : word & 0xFFFF;
        row[x] = u.convert == 1 ? Expand565(e) : u.convert == 2 ? Expand1555(e) : Expand4444(e);
      } else if (bytes >= 4) {
        for (uint32_t k = 0; k < bytes / 4; ++k) row[x * (bytes / 4) + k] = Swap(ReadWord(memory, a + 4 * k), u.endian);
      } else {
        // Elements packed from the low bits of their word, the element's bytes as the swap
        // leaves them at its address.
        const uint32_t word = Swap(ReadWord(memory, a), u.endian);
        const uint32_t shift = (a % 4) * 8;
        const uint32_t element = (word >> shift) & ((1u << (8 * bytes)) - 1);
        const uint32_t perWord = 4 / bytes;
        // With one-byte elements, x = 5 goes to word 1, shifted by 8.
        row[x / perWord] |= element << ((x % perWord) * 8 * bytes);
      }
    }
  }
  return out;
}

void FrontPixel(uint32_t word, uint32_t format, uint32_t swizzle, uint8_t out[4]) {
  double channel[6];
  if (format == 7 || format == 54) {
    channel[0] = (word & 1023) / 1023.0;
    channel[1] = ((word >> 10) & 1023) / 1023.0;
    channel[2] = ((word >> 20) & 1023) / 1023.0;
    channel[3] = (word >> 30) / 3.0;
  } else {
    for (int i = 0; i < 4; ++i) channel[i] = ((word >> (8 * i)) & 255) / 255.0;
  }
  channel[4] = 0.0;
  channel[5] = 1.0;
  for (int c = 0; c < 3; ++c) {
    // Selectors 0-3 name the word's channels, 4 is zero and 5 is one; 6 and 7 count as one too. A
    // swizzle of 10 (2, 1, 0) reverses the colour order.
    uint32_t selector = (swizzle >> (3 * c)) & 7;
    if (selector > 5) selector = 5;
    out[c] = static_cast<uint8_t>(std::lround(channel[selector] * 255.0));
  }
  out[3] = 255;
}

std::vector<uint8_t> FrontPicture(const uint8_t* memory, const Front& f) {
  std::vector<uint8_t> out(size_t{f.width} * f.height * 4);
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) {
      // Pitch is in pixels in both branches, unlike the byte pitch of a linear Untile.
      const uint32_t offset = f.tiled ? Tiled2DOffset(x, y, f.pitch, 2) : (y * f.pitch + x) * 4;
      const uint32_t word = Swap(ReadWord(memory, f.base + offset), f.endian);
      FrontPixel(word, f.format, f.swizzle, out.data() + (size_t{y} * f.width + x) * 4);
    }
  return out;
}

namespace {
uint32_t Unorm(float v, float max) {
  const float c = v < 0 ? 0.0f : v > 1 ? 1.0f : v;
  return static_cast<uint32_t>(c * max + 0.5f);
}
uint32_t Snorm16(float v) {
  const float c = v < -1 ? -1.0f : v > 1 ? 1.0f : v;
  // The mask keeps a negative value's sign bits out of the neighbouring channel: -1 becomes
  // 0x8001.
  return static_cast<uint32_t>(static_cast<int32_t>(std::lround(c * 32767.0f))) & 0xFFFF;
}
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
}  // namespace

// Rounds to nearest, ties to even. Exponents too large for a half, including that of infinity,
// give signed infinity.
uint16_t FloatToHalf(float f) {
  const uint32_t b = Bits(f);
  const uint32_t sign = (b >> 16) & 0x8000;
  const int32_t exponent = static_cast<int32_t>((b >> 23) & 0xFF) - 127 + 15;
  uint32_t mantissa = b & 0x7FFFFF;
  if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7C00);
  if (exponent <= 0) {
    if (exponent < -10) return static_cast<uint16_t>(sign);
    mantissa |= 0x800000;
    // Denormal result: the implicit one is made explicit and shifted down to units of 2^-24.
    // Magnitudes below 2^-25 have already returned as signed zero.
    const uint32_t shift = static_cast<uint32_t>(14 - exponent);
    uint32_t half = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1), midpoint = 1u << (shift - 1);
    if (rest > midpoint || (rest == midpoint && (half & 1))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = static_cast<uint32_t>(exponent) << 10 | mantissa >> 13;
  const uint32_t rest = mantissa & 0x1FFF;
  // A carry may run into the exponent, which is still correct: 65520 rounds up from 0x7BFF to
  // 0x7C00, infinity.
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
  return static_cast<uint16_t>(sign | half);
}

uint32_t Depth24(float v) {
  const uint32_t d = Unorm(v, 16777215.0f);
  // Needed for v = 1: adding 0.5 to 16777215 rounds to 16777216 in float, one past 24 bits.
  return d > 0xFFFFFF ? 0xFFFFFF : d;
}

// Log2 of the bytes per pixel: 1, 2 and 3 match the 16-, 32- and 64-bit pack functions below.
uint32_t ResolveBppLog2(uint32_t f) {
  if (f == 2) return 0;
  if (f == 3 || f == 4 || f == 10 || f == 15 || f == 24 || f == 30) return 1;
  if (f == 26 || f == 32 || f == 34 || f == 37) return 3;
  return 2;
}

uint32_t ResolvePack32(uint32_t f, const float c[4]) {
  switch (f) {
    case 7: return Unorm(c[0], 1023) | Unorm(c[1], 1023) << 10 | Unorm(c[2], 1023) << 20 | Unorm(c[3], 3) << 30;
    case 22:
    // Depth sits above a zero low byte, where DepthToFloatBits looks for it.
    case 23: return Depth24(c[0]) << 8;
    case 25: return Snorm16(c[0]) | Snorm16(c[1]) << 16;
    case 31: return uint32_t{FloatToHalf(c[0])} | uint32_t{FloatToHalf(c[1])} << 16;
    case 33:
    // Raw float bits, with no clamping.
    case 36: return Bits(c[0]);
    default: return Unorm(c[0], 255) | Unorm(c[1], 255) << 8 | Unorm(c[2], 255) << 16 | Unorm(c[3], 255) << 24;
  }
}

uint32_t ResolvePack16(uint32_t f, const float c[4]) {
  switch (f) {
    // The one-bit alpha is set from 0.5 upwards; the fields lie as Expand1555 reads them.
    case 3: return Unorm(c[0], 31) | Unorm(c[1], 31) << 5 | Unorm(c[2], 31) << 10 | Unorm(c[3], 1) << 15;
    case 4: return Unorm(c[0], 31) | Unorm(c[1], 63) << 5 | Unorm(c[2], 31) << 11;
    case 15: return Unorm(c[0], 15) | Unorm(c[1], 15) << 4 | Unorm(c[2], 15) << 8 | Unorm(c[3], 15) << 12;
    case 10: return Unorm(c[0], 255) | Unorm(c[1], 255) << 8;
    case 30: return FloatToHalf(c[0]);
    default: return Unorm(c[0], 65535);
  }
}

void ResolvePack64(uint32_t f, const float c[4], uint32_t out[2]) {
  if (f == 26) {
    out[0] = Snorm16(c[0]) | Snorm16(c[1]) << 16;
    out[1] = Snorm16(c[2]) | Snorm16(c[3]) << 16;
  } else if (f == 32) {
    out[0] = uint32_t{FloatToHalf(c[0])} | uint32_t{FloatToHalf(c[1])} << 16;
    out[1] = uint32_t{FloatToHalf(c[2])} | uint32_t{FloatToHalf(c[3])} << 16;
  } else {
    // Two raw floats fill the 64 bits, so channels 2 and 3 are dropped.
    out[0] = Bits(c[0]);
    out[1] = Bits(c[1]);
  }
}

}  // namespace surface_reference
