// The guest front buffer converted in host memory: layouts, formats, byte orders, the
// swizzle, hand-computed tile addresses, and the buffers refused for their size or place.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "video/front_buffer.h"

namespace {

// Three-bit fields from bit 1 up name the stored component that red, green and blue are taken
// from; here each takes its own (0, 1, 2).
constexpr std::uint32_t kIdentity = (0u << 1) | (1u << 4) | (2u << 7);

// Each order undoes itself, so the same swap serves for storing and for reading. 0x11223344
// becomes 0x22114433 with order 1, 0x44332211 with 2 and 0x33441122 with 3.
std::uint32_t Reorder(std::uint32_t v, std::uint32_t order) {
  switch (order) {
    case 1: return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
    case 2: return __builtin_bswap32(v);
    case 3: return (v << 16) | (v >> 16);
    default: return v;
  }
}

// Writes the lowest byte first, whatever the host's own byte order.
void Store(std::vector<std::uint8_t>& memory, std::uint64_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) memory[offset + i] = std::uint8_t(v >> (8 * i));
}

// A tile is 32x32 texels of 4 bytes, 4096 bytes in all: x = 32 starts the second tile, and y = 32
// starts the next row of tiles, two tiles on at pitch 64, at 8192.
TEST(FrontBuffer, TileAddressesOfAFewTexels) {
  struct Case { std::uint32_t x, y, pitch; std::uint64_t offset; };
  const Case cases[] = {
      {0, 0, 64, 0},    {1, 0, 64, 4},       {4, 0, 64, 32},    {8, 0, 64, 64},    {0, 1, 64, 16},
      {0, 4, 64, 512},  {0, 8, 64, 1152},    {0, 16, 64, 2048}, {32, 0, 64, 4096}, {0, 32, 64, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(video::FrontTexelOffset(true, c.x, c.y, c.pitch), c.offset);
  }
  EXPECT_EQ(video::FrontTexelOffset(false, 3, 2, 64), (2u * 64 + 3) * 4);
}

// Each texel of a 64×40 buffer is stored from a known colour; the conversion must give it back.
TEST(FrontBuffer, LayoutsFormatsAndByteOrdersGiveTheStoredPicture) {
  constexpr std::uint32_t kWidth = 64, kHeight = 40, kAt = 0x3000;
  for (bool tiled : {false, true}) {
    for (bool wide : {false, true}) {
      for (std::uint32_t order = 0; order < 4; ++order) {
        SCOPED_TRACE(testing::Message() << "tiled " << tiled << " 2_10_10_10 " << wide << " order " << order);
        // Tiled rows come in groups of 32, so 40 rows need the room of 64.
        std::vector<std::uint8_t> memory(0x3000 + 64 * 64 * 4 + 4096, 0);
        // The pitch field counts units of 32 texels: 2 gives the 64 used for the offsets below.
        const std::uint32_t fetch[6] = {(tiled ? 0x80000000u : 0) | (2u << 22),
                                        kAt | (order << 6) | (wide ? 7u : 6u), 0, kIdentity, 0, 0};
        std::vector<std::uint32_t> want(kWidth * kHeight);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
          for (std::uint32_t x = 0; x < kWidth; ++x) {
            const std::uint32_t r = (x * 4) & 0xFF, g = (y * 6) & 0xFF, b = (x + y * 3) & 0xFF;
            // The ten-bit form holds each 8-bit level shifted up by two, so the conversion can
            // return it exactly.
            const std::uint32_t v = wide ? (r << 2) | (g << 12) | (b << 22) | (3u << 30)
                                         : r | (g << 8) | (b << 16) | (0xFFu << 24);
            Store(memory, kAt + video::FrontTexelOffset(tiled, x, y, 64), Reorder(v, order));
            want[y * kWidth + x] = 0xFF000000u | r << 16 | g << 8 | b;
          }
        }
        std::vector<std::uint32_t> got;
        ASSERT_TRUE(video::ConvertFrontBuffer(fetch, kWidth, kHeight, memory.data(), memory.size(), got));
        EXPECT_TRUE(got == want);
      }
    }
  }
}

TEST(FrontBuffer, SwizzleTwoOneZeroOfTenBitChannels) {
  std::vector<std::uint8_t> memory(4096, 0);
  const std::uint32_t fetch[6] = {0, 0x36, 0, (2u << 1) | (1u << 4) | (0u << 7), 0, 0};
  // Component 2 holds 0xAB and goes to red, component 0 holds 0x12 and goes to blue, and green
  // keeps 0x55.
  Store(memory, 0, (0xABu << 22) | (0x55u << 12) | (0x12u << 2));
  std::vector<std::uint32_t> got;
  ASSERT_TRUE(video::ConvertFrontBuffer(fetch, 1, 1, memory.data(), memory.size(), got));
  EXPECT_EQ(got.at(0), 0xFFAB5512u);
}

// The memory holds exactly 64x64 texels, 16384 bytes, so a 65th row runs past it. In 32 bits the
// huge product would wrap to 1 and seem to fit.
TEST(FrontBuffer, RefusesSizesAndPlacesOutsideGuestMemory) {
  std::vector<std::uint8_t> memory(64 * 64 * 4, 0);
  struct Case { const char* name; std::uint32_t fetch1, width, height; bool fits; };
  const Case cases[] = {
      {"fits exactly", 0, 64, 64, true},
      {"zero width", 0, 0, 64, false},
      {"zero height", 0, 64, 0, false},
      {"wider than 8192", 0, 8193, 1, false},
      {"huge sizes whose product overflows 32 bits", 0, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
      {"one row too many", 0, 64, 65, false},
      {"at the end of the physical region", 0x1FFFF000, 64, 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t fetch[6] = {2u << 22, c.fetch1 | 6u, 0, kIdentity, 0, 0};
    // Starts with one element so that a refusal is seen to empty the output.
    std::vector<std::uint32_t> got{1};
    EXPECT_EQ(video::ConvertFrontBuffer(fetch, c.width, c.height, memory.data(), memory.size(), got), c.fits);
    if (!c.fits) EXPECT_TRUE(got.empty());
  }
}

}  // namespace
