// The CPU reference of guest textures that the texture tests compare against: the footprint
// rules' worked cases, decoding of hand-made texels, the writer's pattern read back exactly
// for every served format, tiled and linear, nearest addressing and cube faces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tools/surface_reference/texture_reference.h"
#include "tools/texture_writer/texture_writer.h"

namespace {

using namespace surface_reference;

// Checks GuestFootprint against sizes worked out by hand. Tiled rows are expected in blocks and
// linear rows in bytes, so rowPitch reads 256 for the 256-wide tiled case but 5,120 for the linear
// one.
TEST(TextureReference, FootprintsOfTheWorkedCases) {
  struct Case {
    const char* what;
    TextureDesc d;
    uint32_t length, rowPitch, offX, mipCount, mipLength;
  };
  // Pitch field 8 stands for 256 texels, so one step is 32 texels. At 4 bytes a texel that gives
  // 256 * 256 * 4 = 262,144 bytes.
  TextureDesc tiled256{.format = 6, .width = 256, .height = 256, .pitchField = 8, .base = 0x100000};
  // 16 x 16 texels are only 4 x 4 blocks, yet storage is padded to 32 x 32 blocks of 8 bytes, or
  // 8,192 bytes. With packed mips the base itself lies in the tail, hence the expected offX of 4.
  TextureDesc bc16{.format = 18, .width = 16, .height = 16, .packedMips = true, .base = 0x100000};
  TextureDesc linear720{.format = 6, .width = 1280, .height = 720, .tiled = false, .pitchField = 40, .base = 0x100000};
  TextureDesc volume{.format = 6, .dimension = 2, .width = 32, .height = 32, .depth = 3, .base = 0x100000};
  // A 1 x 1 texture has nothing smaller to hold, so highestMip 9 must still give a mipCount of 0.
  // The base is padded to 32 x 32 texels, 4,096 bytes.
  TextureDesc tiny{.format = 6, .width = 1, .height = 1, .base = 0x100000, .mipAddress = 0x200000, .highestMip = 9};
  // The size limits the chain, not highestMip 15: 32, 16, 8, 4, 2 and 1 make 6 mips. Level 1 takes
  // 32 * 32 * 4 = 4,096 bytes and the shared tail another 4,096, together the 8,192 expected.
  TextureDesc packed64{.format = 6, .width = 64, .height = 64, .packedMips = true, .base = 0x100000,
                       .mipAddress = 0x200000, .highestMip = 15};
  // The first mip is already 16 x 8, so all 5 mips share one 4,096-byte tail and no level has
  // storage of its own.
  TextureDesc packed32x16{.format = 6, .width = 32, .height = 16, .packedMips = true, .base = 0x100000,
                         .mipAddress = 0x200000, .highestMip = 15};
  // Differs from packed64 in this flag alone, so the base must keep its 16,384 bytes while both
  // mip fields drop to 0.
  TextureDesc mipsOff = packed64;
  mipsOff.mipmaps = false;
  TextureDesc nearEnd = tiled256;
  // Only 0x10000 bytes remain between this base and 0x20000000, so the length is cut from 262,144
  // to 65,536 while the row pitch stays 256.
  nearEnd.base = 0x1FFF0000;
  const Case cases[] = {
      {"256 x 256 format 6, pitch field 8: 256 blocks a row", tiled256, 262144, 256, 0, 0, 0},
      {"16 x 16 BC1 with packed mips: the base 4 blocks across in the tail", bc16, 8192, 32, 4, 0, 0},
      {"1280 x 720 linear, pitch field 40: rows of 5,120 bytes", linear720, 3686400, 5120, 0, 0, 0},
      {"3D of depth 3 reserves 4 slices", volume, 4 * 32 * 32 * 4, 32, 0, 0, 0},
      {"1 x 1 with mips has no mip level", tiny, 4096, 32, 0, 0, 0},
      {"64 x 64 packed: levels 1 and 2 apart, the rest in level 2's tail", packed64, 16384, 64, 0, 6, 8192},
      {"32 x 16 packed: every mip in the tail stored as level 0", packed32x16, 4096, 32, 0, 5, 4096},
      {"the mipmaps setting off: no mips", mipsOff, 16384, 64, 0, 0, 0},
      {"cut at the end of physical memory", nearEnd, 0x10000, 256, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Footprint f = GuestFootprint(c.d);
    EXPECT_EQ(f.length, c.length);
    EXPECT_EQ(f.rowPitch, c.rowPitch);
    EXPECT_EQ(f.offX, c.offX);
    EXPECT_EQ(f.mipCount, c.mipCount);
    EXPECT_EQ(f.mipLength, c.mipLength);
  }
}

// Follows each mip of a 64 x 64 texture from the footprint to the place LevelUntile reads it from.
// Levels in the tail share a base and differ only in their offsets.
TEST(TextureReference, PackedMipsLieInTheTailOfTheirStorageLevel) {
  TextureDesc d{.format = 6, .width = 64, .height = 64, .packedMips = true, .base = 0x100000, .mipAddress = 0x200000,
                .highestMip = 6};
  const Footprint f = GuestFootprint(d);
  // The table below holds only if the tail starts at level 2, so the test stops here otherwise.
  ASSERT_EQ(f.tailStart, 2u);
  struct Case {
    uint32_t level, base, offX, offY, width;
  };
  // Level 1 at the mip address, 2 after it 16 texels across, 3 and 4 further in, then down.
  const Case cases[] = {{1, 0x200000, 0, 0, 32}, {2, 0x201000, 16, 0, 16}, {3, 0x201000, 8, 0, 8},
                        {4, 0x201000, 4, 0, 4},  {5, 0x201000, 0, 8, 2},  {6, 0x201000, 0, 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // Level 1 fills 32 * 32 * 4 = 0x1000 bytes from the mip address, which puts the tail at
    // 0x201000 for level 2 and all later ones.
    const Untile u = LevelUntile(d, f, c.level, 0);
    EXPECT_EQ(u.base, c.base);
    EXPECT_EQ(u.offX, c.offX);
    EXPECT_EQ(u.offY, c.offY);
    EXPECT_EQ(u.width, c.width);
    // The pitch is that of the storage, not of the level: even the 1-texel level 6 steps 32 texels
    // a row.
    EXPECT_EQ(u.pitch, 32u);
  }
}

// One block written by hand at the base of a linear texture, read back as the host samples it.
Rgba OneTexel(uint32_t format, const std::vector<uint8_t>& guestBytes, uint32_t endian, uint32_t x = 0) {
  // The bytes around the block are zero. The copy below is unchecked, so guestBytes may hold at
  // most 0x2000 bytes from offset 0x1000.
  std::vector<uint8_t> memory(0x3000, 0);
  std::memcpy(memory.data() + 0x1000, guestBytes.data(), guestBytes.size());
  // x selects a texel of the first row: the next element for plain formats, the next texel of the
  // same block for BC formats.
  TextureDesc d{.format = format, .width = 4, .height = 4, .tiled = false, .endian = endian, .base = 0x1000};
  return TexelOf(memory.data(), d, GuestFootprint(d), 0, 0, x, 0);
}

// Each row gives raw guest bytes and the texel they must decode to. Channels a format does not
// store come back as 0 for colour and 1 for alpha, as the 16:16 float case shows.
TEST(TextureReference, DecodesHandMadeTexels) {
  struct Case {
    const char* what;
    uint32_t format, endian, x;
    std::vector<uint8_t> bytes;
    Rgba texel;
  };
  // Some rows traced: FF 03 00 C0 is the word 0xC00003FF, whose low ten bits give red 1 and top
  // two alpha 1. BC1 red 28 widens by repeating its top bits, 28 * 8 + 28 / 4 = 231, where plain
  // scaling would give about 230.3. In the blue BC1 case the index byte 0x04 gives texel 0 index 0
  // and texel 1 index 1, the second endpoint.
  const Case cases[] = {
      {"RGBA8 with every byte of its word reversed", 6, 2, 0, {0x44, 0x33, 0x22, 0x11}, {0x11 / 255.f, 0x22 / 255.f, 0x33 / 255.f, 0x44 / 255.f}},
      {"10:10:10:2: red low", 7, 0, 0, {0xFF, 0x03, 0x00, 0xC0}, {1, 0, 0, 1}},
      {"5:6:5 white through conversion 1", 4, 0, 0, {0xFF, 0xFF}, {1, 1, 1, 1}},
      {"1:5:5:5 without its top bit has alpha 0", 3, 0, 0, {0xFF, 0x7F}, {1, 1, 1, 0}},
      {"4:4:4:4 red only", 15, 0, 0, {0x0F, 0x00}, {1, 0, 0, 0}},
      {"half 1.0 and -2.0 in a 16:16 float", 31, 0, 0, {0x00, 0x3C, 0x00, 0xC0}, {1, -2, 0, 1}},
      {"24-bit depth of all ones is 1.0", 22, 0, 0, {0x00, 0xFF, 0xFF, 0xFF}, {1, 0, 0, 1}},
      {"16-bit element 1 with bytes swapped in halves", 24, 1, 1, {0x00, 0x00, 0xFF, 0xFF}, {1, 0, 0, 1}},
      {"BC1 endpoint red 28 of 31 widens to 231 of 255", 18, 0, 0, {0x00, 0xE0, 0, 0, 0, 0, 0, 0}, {231 / 255.f, 0, 0, 1}},
      {"BC1 c0 > c1: texel 0 red, texel 1 blue", 18, 0, 1, {0x00, 0xF8, 0x1F, 0x00, 0x04, 0, 0, 0}, {0, 0, 1, 1}},
      {"BC1 c0 <= c1: index 3 is transparent black", 18, 0, 0, {0x1F, 0x00, 0x00, 0xF8, 0x03, 0, 0, 0}, {0, 0, 0, 0}},
      {"BC3 alpha endpoint 1", 20, 0, 0, {0xF0, 0x10, 0x01, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0x10 / 255.f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Rgba t = OneTexel(c.format, c.bytes, c.endian, c.x);
    // An 8-bit step is about 0.0039, so this tolerance forgives float rounding but not a
    // neighbouring value.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(t[k], c.texel[k], 1e-6) << k;
  }
}

// Every served format, tiled and linear, in two byte orders: the written pattern reads back as
// the 8-bit values it was chosen for.
TEST(TextureReference, WrittenPatternsReadBackExactlyInEightBits) {
  const uint32_t formats[] = {2, 3, 4, 6, 7, 10, 14, 15, 18, 19, 20, 22, 23, 24, 25, 26, 30, 31, 32, 36, 37, 38, 49};
  std::vector<uint8_t> memory(0x200000);
  for (uint32_t format : formats)
    for (bool tiled : {true, false})
      for (uint32_t endian : {0u, 2u}) {
        SCOPED_TRACE(testing::Message() << "format " << format << (tiled ? " tiled" : " linear") << " endian " << endian);
        // Without the clearing, texels left by the previous format could stand in for ones the
        // writer failed to write.
        std::fill(memory.begin(), memory.end(), 0);
        // Both sides divide by 4, so block formats get 10 x 6 whole blocks.
        TextureDesc d{.format = format, .width = 40, .height = 24, .tiled = tiled, .endian = endian, .base = 0x10000};
        // Seed 5 returns below as the 5 * 29 term of the expected value; the two must change
        // together.
        texture_writer::WriteTexture(memory.data(), d, 5);
        const Footprint f = GuestFootprint(d);
        // The result is dereferenced unchecked, so the list above may hold only served formats.
        const TextureFormat fmt = *ServedFormat(format);
        // Steps of 5 and 3 are odd, so the samples reach every row and column position inside a 4
        // x 4 block (x gives 0, 3, 2, 1) without reading every texel.
        for (uint32_t y = 0; y < 24; y += 5)
          for (uint32_t x = 0; x < 40; x += 3) {
            uint8_t block[16];
            texture_writer::PatternBlock(format, 5, 0, 0, x / fmt.block, y / fmt.block, block);
            const Rgba t = TexelOf(memory.data(), d, f, 0, 0, x, y);
            if (fmt.convert != 0) {
              // Expanded channels land on whole 8-bit steps.
              for (int k = 0; k < 4; ++k) EXPECT_NEAR(t[k] * 255.0f, std::round(t[k] * 255.0f), 0.01f) << k;
              continue;
            }
            if (fmt.block == 4) {
              // Only endpoints: colours widened to whole 8-bit steps, BC2's alphas on 4-bit ones.
              for (int k = 0; k < 4; ++k) {
                // BC2 stores alpha as 4 bits a texel, so its values are multiples of 1/15 rather
                // than 1/255.
                const float steps = fmt.decode == Decode::Bc2 && k == 3 ? 15.0f : 255.0f;
                EXPECT_NEAR(t[k] * steps, std::round(t[k] * steps), 0.001f) << k;
              }
              continue;
            }
            // Counts the channels that can carry an 8-bit pattern value. The 2-bit alpha of
            // A2Bgr10 cannot, so only three of its channels are compared.
            const uint32_t channels = fmt.decode == Decode::R8 || fmt.decode == Decode::R16 || fmt.decode == Decode::R16f ||
                                              fmt.decode == Decode::R32f
                                          ? 1
                                      : fmt.decode == Decode::Rg8 || fmt.decode == Decode::Rg16 ||
                                              fmt.decode == Decode::Rg16f || fmt.decode == Decode::Rg32f
                                          ? 2
                                          : fmt.decode == Decode::A2Bgr10 ? 3 : 4;
            for (uint32_t k = 0; k < channels; ++k) {
              // For a one-texel block at x 3, y 5, channel 1: 111 + 55 + 145 + 64 = 375, which
              // wraps to 119.
              const uint32_t expected = (x / fmt.block * 37 + y / fmt.block * 11 + 5 * 29 + k * 64) & 0xFF;
              EXPECT_EQ(ToUnorm8(t[k]), expected) << "x " << x << " y " << y << " channel " << k;
            }
          }
      }
}

TEST(TextureReference, NearestAddressingOfEachModeAndBorder) {
  std::vector<uint8_t> memory(0x3000, 0);
  TextureDesc d{.format = 2, .width = 4, .height = 1, .tiled = false, .base = 0x1000};
  // Four different values, so the red that comes back tells which texel was picked.
  const uint8_t row[4] = {10, 20, 30, 40};
  std::memcpy(memory.data() + 0x1000, row, 4);
  const Footprint f = GuestFootprint(d);
  struct Case {
    const char* what;
    uint32_t clamp, border;
    float u;
    float red;
  };
  // The address is wrapped first and then multiplied by the width of 4. Repeat turns -0.125 into
  // 0.875, or 3.5, which is texel 3 (40); mirroring turns 1.375 into 0.625, or 2.5, which is texel
  // 2 (30). A border colour applies only outside 0 to 1, as the last row checks.
  const Case cases[] = {
      {"repeat left of 0", 0, 0, -0.125f, 40}, {"repeat past 1", 0, 0, 1.125f, 10},
      {"mirrored left of 0", 1, 0, -0.125f, 10}, {"mirrored past 1", 1, 0, 1.375f, 30},
      {"clamp to edge", 2, 0, -3.0f, 10},       {"clamp to edge mode 5", 5, 0, 7.0f, 40},
      {"border black", 6, 0, -0.125f, 0},       {"border white", 7, 1, 1.125f, 255},
      {"inside with a border mode", 6, 1, 0.6f, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sampling s;
    // Only the first axis is set, since v stays at 0.5, inside the texture.
    s.clamp[0] = c.clamp;
    s.border = c.border;
    EXPECT_FLOAT_EQ(SampleNearest(memory.data(), d, f, s, c.u, 0.5f, 0, 0)[0] * 255.0f, c.red);
  }
}

TEST(TextureReference, SwizzlesAndCubeFaces) {
  const Rgba texel{0.1f, 0.2f, 0.3f, 0.4f};
  // A swizzle holds three bits for each output channel, red lowest. 0 to 3 pick a source channel,
  // so this one exchanges red and blue.
  const Rgba zyxw = Swizzled(texel, 2 | 1 << 3 | 0 << 6 | 3 << 9);
  EXPECT_EQ(zyxw, (Rgba{0.3f, 0.2f, 0.1f, 0.4f}));
  // 4 and 5 are the constants 0 and 1, while 6 and 7 leave the output channel with its own source
  // value, here blue 0.3 and alpha 0.4.
  const Rgba constants = Swizzled(texel, 4 | 5 << 3 | 6 << 6 | 7 << 9);
  EXPECT_EQ(constants, (Rgba{0.0f, 1.0f, 0.3f, 0.4f}));
  struct Case {
    float x, y, z;
    uint32_t face;
    float u, v;
  };
  // The largest component picks the face and divides the other two. For (1, -0.5, 0.5) on face 0,
  // u = (-0.5 + 1) / 2 = 0.25 comes from -z and v = (0.5 + 1) / 2 = 0.75 from -y; on face 2, u
  // follows x and v follows z.
  const Case cases[] = {{1, 0, 0, 0, 0.5f, 0.5f},     {-1, 0, 0, 1, 0.5f, 0.5f},  {0, 1, 0, 2, 0.5f, 0.5f},
                        {0, -1, 0, 3, 0.5f, 0.5f},    {0, 0, 1, 4, 0.5f, 0.5f},   {0, 0, -1, 5, 0.5f, 0.5f},
                        {1, -0.5f, 0.5f, 0, 0.25f, 0.75f}, {0.5f, 1, 0.5f, 2, 0.75f, 0.75f}};
  for (const Case& c : cases) {
    const CubePoint p = CubeFace(c.x, c.y, c.z);
    EXPECT_EQ(p.face, c.face);
    EXPECT_FLOAT_EQ(p.u, c.u);
    EXPECT_FLOAT_EQ(p.v, c.v);
  }
}

// The parser takes key=value words separated by spaces and reports failure by returning false with
// a message in error.
TEST(TextureWriter, ParsesItsDescriptionAndRefusesBadOnes) {
  TextureDesc d;
  uint32_t seed = 0;
  std::string error;
  ASSERT_TRUE(texture_writer::ParseTexture("format=18 dim=cube width=64 height=64 tiled=0 endian=2 seed=9", d, seed, error));
  EXPECT_EQ(d.format, 18u);
  EXPECT_EQ(d.dimension, 3u);
  EXPECT_FALSE(d.tiled);
  EXPECT_EQ(seed, 9u);
  // In turn: a format not served, a zero size, an unknown dimension, a key without a value, an
  // unknown key and a number with trailing letters.
  for (const char* bad : {"format=12", "width=0", "dim=2.5d", "width", "colour=3", "width=12x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(texture_writer::ParseTexture(bad, d, seed, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
