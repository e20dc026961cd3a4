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

template <std::uint32_t Order>
std::uint32_t ByteOrder(std::uint32_t v) {
  if constexpr (Order == 1) return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
  if constexpr (Order == 2) return __builtin_bswap32(v);
  if constexpr (Order == 3) return (v << 16) | (v >> 16);
  return v;
}

// One output channel: ((v >> shift & mask) | add) × scale; the 2-bit alpha of 2_10_10_10 is
// widened by 85. Swizzle codes: the four stored channels, then the constants 0 and 1.
struct Pick {
  std::uint32_t shift = 0, mask = 0, add = 0, scale = 1;
};
struct Picks {
  Pick r, g, b;
};

Pick PickOf(std::uint32_t code, bool wide) {
  const std::uint32_t s = std::min<std::uint32_t>(code, 5);
  if (s == 4) return {0, 0, 0};
  if (s == 5) return {0, 0, 255};
  if (!wide) return {8 * s, 0xFF, 0};
  if (s == 3) return {30, 3, 0, 85};
  return {2 + 10 * s, 0xFF, 0};
}

inline std::uint32_t Take(std::uint32_t v, const Pick& p) {
  return (((v >> p.shift) & p.mask) | p.add) * p.scale;
}

// The stored texels, already in picture order, into pixels in place. Kept free of branches on
// the texel, so it vectorises.
template <std::uint32_t Order>
void ConvertInPlace(std::uint32_t* texels, std::size_t n, const Picks picks) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t v = ByteOrder<Order>(texels[i]);  // the host is little-endian
    texels[i] = 0xFF000000u | Take(v, picks.r) << 16 | Take(v, picks.g) << 8 | Take(v, picks.b);
  }
}

// A linear buffer straight from guest memory, a row at a time.
template <std::uint32_t Order>
void ConvertLinear(const std::uint8_t* base, std::uint32_t width, std::uint32_t height, std::uint32_t pitch,
                   const Picks picks, std::uint32_t* pixels) {
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* __restrict row = base + std::uint64_t(y) * pitch * 4;
    std::uint32_t* __restrict out = pixels + std::size_t(y) * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t v;
      std::memcpy(&v, row + std::size_t(x) * 4, 4);
      v = ByteOrder<Order>(v);
      out[x] = 0xFF000000u | Take(v, picks.r) << 16 | Take(v, picks.g) << 8 | Take(v, picks.b);
    }
  }
}

// A tiled buffer's texels in picture order. A tile's texels come in runs of four (16 bytes), eight
// runs a row of the tile, at offsets that depend on the row's place in its tile only. Tiles
// are read one after the other, all their rows at once: rows of tiles side by side lie 4096
// bytes apart and would fight over the same cache sets.
void GatherTiles(const std::uint8_t* base, std::uint32_t width, std::uint32_t height, std::uint32_t pitch,
                 std::uint32_t* texels) {
  std::uint32_t runOffset[32][8];
  for (std::uint32_t Y = 0; Y < 32; ++Y) {
    const std::uint32_t rowBits = ((Y << 7) & 0x700) + (((Y << 7) & 0x800) | ((Y << 4) & 0x10));
    const std::uint32_t rowFlip = (Y >> 2) & 2;
    for (std::uint32_t j = 0; j < 8; ++j) runOffset[Y][j] = rowBits + ((((j >> 1) & 3) ^ rowFlip) * 64) + (j & 1) * 32;
  }
  const std::uint64_t tilesAcross = pitch >> 5;
  for (std::uint32_t band = 0; band * 32 < height; ++band) {
    const std::uint32_t rows = std::min<std::uint32_t>(32, height - band * 32);
    for (std::uint32_t tx = 0; tx * 32 < width; ++tx) {
      const std::uint8_t* tile = base + (tx + band * tilesAcross) * 4096;
      const std::uint32_t columns = std::min<std::uint32_t>(32, width - tx * 32);
      for (std::uint32_t yy = 0; yy < rows; ++yy) {
        std::uint32_t* out = texels + std::size_t(band * 32 + yy) * width + tx * 32;
        if (columns == 32) {
          for (std::uint32_t j = 0; j < 8; ++j) std::memcpy(out + j * 4, tile + runOffset[yy][j], 16);
        } else {
          for (std::uint32_t x = 0; x < columns; x += 4)
            std::memcpy(out + x, tile + runOffset[yy][x >> 2], std::min<std::uint32_t>(4, columns - x) * 4);
        }
      }
    }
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
  const Picks picks{PickOf((fetch[3] >> 1) & 7, wide), PickOf((fetch[3] >> 4) & 7, wide),
                    PickOf((fetch[3] >> 7) & 7, wide)};
  pixels.resize(std::size_t(width) * height);
  if (!tiled) {
    switch (order) {
      case 0: ConvertLinear<0>(base, width, height, pitch, picks, pixels.data()); break;
      case 1: ConvertLinear<1>(base, width, height, pitch, picks, pixels.data()); break;
      case 2: ConvertLinear<2>(base, width, height, pitch, picks, pixels.data()); break;
      default: ConvertLinear<3>(base, width, height, pitch, picks, pixels.data()); break;
    }
    return true;
  }
  GatherTiles(base, width, height, pitch, pixels.data());
  const std::size_t n = pixels.size();
  switch (order) {
    case 0: ConvertInPlace<0>(pixels.data(), n, picks); break;
    case 1: ConvertInPlace<1>(pixels.data(), n, picks); break;
    case 2: ConvertInPlace<2>(pixels.data(), n, picks); break;
    default: ConvertInPlace<3>(pixels.data(), n, picks); break;
  }
  return true;
}

}  // namespace video
