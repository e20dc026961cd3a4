// Front-buffer conversion (see front_buffer.h).

#include "video/front_buffer.h"

#include <algorithm>
#include <cstring>

namespace video {
namespace {

constexpr std::uint32_t kPhysicalBase = 0xA0000000;

std::uint32_t Pitch(const std::uint32_t* fetch, std::uint32_t width) {
  const std::uint32_t pitch = ((fetch[0] >> 22) & 0x1FF) * 32;
  return pitch != 0 ? pitch : (width + 31) / 32 * 32;
}

std::uint32_t ByteOrder(std::uint32_t v, std::uint32_t order) {
  switch (order) {
    case 1:
      return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
    case 2:
      return __builtin_bswap32(v);
    case 3:
      return (v << 16) | (v >> 16);
    default:
      return v;
  }
}

}  // namespace

std::uint32_t FrontBufferAddress(const std::uint32_t* fetch) { return (fetch[1] & 0x1FFFF000) | kPhysicalBase; }

std::uint64_t FrontTexelOffset(bool tiled, std::uint32_t x, std::uint32_t y, std::uint32_t pitch) {
  const std::uint64_t X = x, Y = y, P = pitch;
  if (!tiled) return Y * P * 4 + X * 4;
  return ((X >> 5) + (Y >> 5) * (P >> 5)) * 4096 + ((Y << 7) & 0x700) +
         ((((X >> 3) & 3) ^ ((Y >> 2) & 2)) * 64 + (((Y << 7) & 0x800) | ((Y << 4) & 0x10))) + ((X & 3) << 2) +
         ((X & 4) << 3);
}

bool ConvertFrontBuffer(const std::uint32_t* fetch, std::uint32_t width, std::uint32_t height,
                        const std::uint8_t* view, std::uint64_t viewSize, std::vector<std::uint32_t>& pixels) {
  pixels.clear();
  if (width == 0 || height == 0 || width > kFrontBufferMaxSide || height > kFrontBufferMaxSide) return false;
  const bool tiled = (fetch[0] >> 31) != 0;
  const std::uint32_t pitch = Pitch(fetch, width);
  const std::uint64_t start = FrontBufferAddress(fetch) - kPhysicalBase;
  // The end of what is read: past the last texel of a linear buffer; in tiles, the end of the
  // farthest 4096-byte tile (each texel lies inside its own tile).
  const std::uint64_t end =
      tiled ? ((std::uint64_t(width - 1) >> 5) + (std::uint64_t(height - 1) >> 5) * (pitch >> 5) + 1) * 4096
            : FrontTexelOffset(false, width - 1, height - 1, pitch) + 4;
  if (start + end > viewSize) return false;
  const std::uint8_t* base = view + start;
  const std::uint32_t order = (fetch[1] >> 6) & 3;
  const std::uint32_t format = fetch[1] & 0x3F;
  const bool wide = format == 7 || format == 0x36;
  // Each output channel as (v >> shift & mask) * scale + add: the four stored channels, then
  // the constants 0 and 1.
  struct Channel { std::uint32_t shift, mask, scale, add; };
  auto channel = [&](std::uint32_t bits) -> Channel {
    const std::uint32_t s = std::min<std::uint32_t>(bits, 5);
    if (s == 4) return {0, 0, 0, 0};
    if (s == 5) return {0, 0, 0, 255};
    if (!wide) return {8 * s, 0xFF, 1, 0};
    if (s == 3) return {30, 3, 85, 0};
    return {2 + 10 * s, 0xFF, 1, 0};
  };
  const Channel r = channel((fetch[3] >> 1) & 7), g = channel((fetch[3] >> 4) & 7), b = channel((fetch[3] >> 7) & 7);
  auto pick = [](std::uint32_t v, const Channel& c) { return ((v >> c.shift) & c.mask) * c.scale + c.add; };
  pixels.assign(std::size_t(width) * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint32_t* out = pixels.data() + std::size_t(y) * width;
    // The row's part of the texel offset, once a row.
    const std::uint64_t Y = y, P = pitch;
    const std::uint64_t rowLinear = Y * P * 4;
    const std::uint64_t rowTiles = (Y >> 5) * (P >> 5), rowBits = ((Y << 7) & 0x700) + (((Y << 7) & 0x800) | ((Y << 4) & 0x10));
    const std::uint64_t rowFlip = (Y >> 2) & 2;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint64_t X = x;
      const std::uint64_t offset = tiled ? ((X >> 5) + rowTiles) * 4096 + rowBits + (((X >> 3) & 3) ^ rowFlip) * 64 +
                                               ((X & 3) << 2) + ((X & 4) << 3)
                                         : rowLinear + X * 4;
      std::uint32_t v;
      std::memcpy(&v, base + offset, 4);  // the host is little-endian
      v = ByteOrder(v, order);
      out[x] = 0xFF000000u | pick(v, r) << 16 | pick(v, g) << 8 | pick(v, b);
    }
  }
  return true;
}

}  // namespace video
