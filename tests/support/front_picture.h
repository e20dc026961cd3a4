#pragma once
// The known picture of the front-buffer tests, and a guest front buffer that holds it in a
// given layout: rows 0-359 eight bars of 160 columns (white, yellow, cyan, green, magenta,
// red, blue, black), rows 360-719 R = x, G = y, B = x + y (mod 256), so that a tiling or
// byte-order fault shows.
#include <array>
#include <cstdint>
#include <vector>

#include "video/front_buffer.h"

namespace test_support {

inline std::array<std::uint8_t, 3> KnownPixel(std::uint32_t x, std::uint32_t y) {
  if (y < 360) {
    static constexpr std::uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                                 {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    const std::uint8_t* bar = kBars[(x / 160) % 8];
    return {bar[0], bar[1], bar[2]};
  }
  return {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + y)};
}

// One layout of the buffer: its fetch words and how each texel is stored.
struct FrontLayout {
  bool tiled = false;
  bool wide = false;        // 2_10_10_10, else 8_8_8_8
  std::uint32_t order = 0;  // 0 none, 1 8-in-16, 2 8-in-32, 3 16-in-32
  // The channel each of the three outputs takes (0..3).
  std::uint32_t red = 0, green = 1, blue = 2;
};

inline std::array<std::uint32_t, 6> FrontFetch(const FrontLayout& layout, std::uint32_t physical, std::uint32_t width) {
  const std::uint32_t pitch = (width + 31) / 32;
  return {(layout.tiled ? 0x80000000u : 0) | (pitch << 22), physical | (layout.order << 6) | (layout.wide ? 7u : 6u), 0,
          (layout.red << 1) | (layout.green << 4) | (layout.blue << 7), 0, 0};
}

inline std::uint32_t Reorder(std::uint32_t v, std::uint32_t order) {
  switch (order) {
    case 1: return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
    case 2: return __builtin_bswap32(v);
    case 3: return (v << 16) | (v >> 16);
    default: return v;
  }
}

// Writes the known picture into `memory` (the bytes from the buffer's start) as the layout
// stores it. Channels of 2_10_10_10 hold the 8-bit value in bits 2..9, with bits 0..1 set so
// that only the kept bits decide.
inline void WriteFrontBuffer(const FrontLayout& layout, std::uint32_t width, std::uint32_t height, std::uint8_t* memory) {
  const std::uint32_t pitch = (width + 31) / 32 * 32;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::array<std::uint8_t, 3> rgb = KnownPixel(x, y);
      std::uint32_t channel[4] = {0, 0, 0, 0};
      channel[layout.red] = rgb[0];
      channel[layout.green] = rgb[1];
      channel[layout.blue] = rgb[2];
      std::uint32_t v = 0;
      if (layout.wide) {
        v = (channel[0] << 2 | 3u) | (channel[1] << 2 | 3u) << 10 | (channel[2] << 2 | 3u) << 20 | 3u << 30;
      } else {
        v = channel[0] | channel[1] << 8 | channel[2] << 16 | channel[3] << 24;
      }
      v = Reorder(v, layout.order);
      std::uint8_t* texel = memory + video::FrontTexelOffset(layout.tiled, x, y, pitch);
      for (int i = 0; i < 4; ++i) texel[i] = std::uint8_t(v >> (8 * i));
    }
  }
}

}  // namespace test_support
