// Tiled addressing on the host: the layout's worked cases, every block of a surface at its
// own block-sized place inside the footprint, the host functions against the CPU reference
// written on its own, and the table of served formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gpu/renderer/tiling.h"
#include "tools/surface_reference/surface_reference.h"

namespace gpu::renderer {
namespace {

TEST(Tiling, WorkedCasesOfTheLayout) {
  struct Case {
    const char* what;
    uint32_t x, y, pitch, b, offset;
  };
  const Case cases[] = {
      {"block (0, 1): the odd row's bit 4", 0, 1, 32, 2, 16},
      {"block (8, 0): pipe 1", 8, 0, 32, 2, 64},
      {"block (0, 0)", 0, 0, 32, 2, 0},
      {"block (0, 8): pipe 2 from row bit 3, in-tile row 4", 0, 8, 32, 2, 1152},
      {"block (0, 16): bank 1", 0, 16, 32, 2, 2048},
      {"block (32, 0): the next macro tile, 64 blocks on", 32, 0, 64, 2, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Tiled2D(c.x, c.y, c.pitch, c.b), c.offset);
    EXPECT_EQ(surface_reference::Tiled2DOffset(c.x, c.y, c.pitch, c.b), c.offset);
  }
}

TEST(Tiling, EndianModesOfTheBytes11223344) {
  // The guest bytes 11 22 33 44 as the guest-memory buffer reads them.
  constexpr uint32_t word = 0x44332211u;
  struct Case {
    uint32_t endian, swapped;
  };
  // Read back as bytes: mode 2 44 33 22 11, mode 1 22 11 44 33, mode 3 33 44 11 22.
  const Case cases[] = {{0, 0x44332211u}, {1, 0x33441122u}, {2, 0x11223344u}, {3, 0x22114433u}, {4, 0x11223344u},
                        {7, 0x11223344u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endian);
    EXPECT_EQ(SwapWord(word, c.endian), c.swapped);
    EXPECT_EQ(surface_reference::Swap(word, c.endian), c.swapped);
  }
  // As words: endian 2 on 0x11223344 is 0x44332211, 1 0x22114433, 3 0x33441122.
  EXPECT_EQ(SwapWord(0x11223344u, 2), 0x44332211u);
  EXPECT_EQ(SwapWord(0x11223344u, 1), 0x22114433u);
  EXPECT_EQ(SwapWord(0x11223344u, 3), 0x33441122u);
}

// Every block of a surface lands on a distinct multiple of the block size inside the
// surface's footprint, at every block size, in 2D and in 3D.
TEST(Tiling, EveryBlockHasItsOwnPlaceInsideTheFootprint) {
  for (uint32_t b = 0; b <= 4; ++b) {
    SCOPED_TRACE(b);
    const uint32_t pitch = 64, height = 64;
    std::vector<uint32_t> offsets;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < pitch; ++x) offsets.push_back(Tiled2D(x, y, pitch, b));
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(std::adjacent_find(offsets.begin(), offsets.end()), offsets.end()) << "2D offsets repeat";
    for (uint32_t o : offsets) EXPECT_EQ(o % (1u << b), 0u);
    EXPECT_LT(offsets.back(), (pitch * height) << b);

    const uint32_t depth = 8, heightAligned = 32;
    std::vector<uint32_t> offsets3;
    for (uint32_t z = 0; z < depth; ++z)
      for (uint32_t y = 0; y < heightAligned; ++y)
        for (uint32_t x = 0; x < pitch; ++x) offsets3.push_back(Tiled3D(x, y, z, pitch, heightAligned, b));
    std::sort(offsets3.begin(), offsets3.end());
    EXPECT_EQ(std::adjacent_find(offsets3.begin(), offsets3.end()), offsets3.end()) << "3D offsets repeat";
    for (uint32_t o : offsets3) EXPECT_EQ(o % (1u << b), 0u);
    EXPECT_LT(offsets3.back(), (pitch * heightAligned * depth) << b);
  }
}

TEST(Tiling, HostFunctionsEqualTheReferenceOverOddSurfaces) {
  for (uint32_t b = 0; b <= 4; ++b)
    for (uint32_t pitch : {32u, 96u, 1280u})
      for (uint32_t y = 0; y < 70; y += 3)
        for (uint32_t x = 0; x < pitch; x += 5) {
          ASSERT_EQ(Tiled2D(x, y, pitch, b), surface_reference::Tiled2DOffset(x, y, pitch, b))
              << x << "," << y << " pitch " << pitch << " b " << b;
          for (uint32_t z : {0u, 3u, 6u})
            ASSERT_EQ(Tiled3D(x, y, z, pitch, 96, b), surface_reference::Tiled3DOffset(x, y, z, pitch, 96, b))
                << x << "," << y << "," << z << " pitch " << pitch << " b " << b;
        }
  EXPECT_EQ(LinearOffset(3, 2, 100, 2), 212u);
  EXPECT_EQ(PhysicalAddress(0x9FFFFFF0u, 0x20), 0x10u);
}

TEST(Tiling, TheServedFormatsAreTheTablesTwentyThree) {
  const uint32_t served[] = {2, 3, 4, 6, 7, 10, 14, 15, 18, 19, 20, 22, 23, 24, 25, 26, 30, 31, 32, 36, 37, 38, 49};
  uint32_t count = 0;
  for (uint32_t f = 0; f < 64; ++f) {
    const bool listed = std::find(std::begin(served), std::end(served), f) != std::end(served);
    EXPECT_EQ(FormatServed(f), listed) << f;
    count += FormatServed(f) ? 1 : 0;
  }
  EXPECT_EQ(count, 23u);
  EXPECT_EQ(__builtin_popcountll(kServedFormats.mask), 23);
  EXPECT_EQ(ServedVkFormat(7), VK_FORMAT_A2B10G10R10_UNORM_PACK32);
  EXPECT_EQ(ServedVkFormat(49), VK_FORMAT_BC5_UNORM_BLOCK);
  EXPECT_EQ(ServedBlockSize(18), 4u);
  EXPECT_EQ(ServedBlockBytesLog2(38), 4u);
  EXPECT_EQ(ServedBlockBytesLog2(2), 0u);
  EXPECT_EQ(ServedConversion(4), 1u);
  EXPECT_EQ(ServedConversion(3), 2u);
  EXPECT_EQ(ServedConversion(15), 3u);
  EXPECT_EQ(ServedConversion(23), 4u);
}

}  // namespace
}  // namespace gpu::renderer
