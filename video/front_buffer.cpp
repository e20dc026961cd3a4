// Front-buffer conversion (see front_buffer.h).

#include "video/front_buffer.h"

#include <algorithm>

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
  auto pick = [](std::uint32_t bits) { return std::min<std::uint32_t>(bits, 5); };
  const std::uint32_t sx = pick((fetch[3] >> 1) & 7), sy = pick((fetch[3] >> 4) & 7), sz = pick((fetch[3] >> 7) & 7);
  pixels.assign(std::size_t(width) * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* t = base + FrontTexelOffset(tiled, x, y, pitch);
      std::uint32_t v = std::uint32_t(t[0]) | std::uint32_t(t[1]) << 8 | std::uint32_t(t[2]) << 16 |
                        std::uint32_t(t[3]) << 24;
      v = ByteOrder(v, order);
      std::uint32_t c[6];
      if (wide) {
        c[0] = (v >> 2) & 0xFF;
        c[1] = (v >> 12) & 0xFF;
        c[2] = (v >> 22) & 0xFF;
        c[3] = (v >> 30) * 85;
      } else {
        for (int i = 0; i < 4; ++i) c[i] = (v >> (8 * i)) & 0xFF;
      }
      c[4] = 0;
      c[5] = 255;
      pixels[std::size_t(y) * width + x] = 0xFF000000u | c[sx] << 16 | c[sy] << 8 | c[sz];
    }
  }
  return true;
}

}  // namespace video
