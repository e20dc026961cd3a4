// Texture loading's arithmetic without a device: the guest footprints of the base levels and
// mips, where each mip level lies, the texture key and identity hash against values folded by
// hand, the sampler's create information for the fetch constant's cases, the view swizzles and
// the upload log's frame window.
#include <gtest/gtest.h>

#include <cstdint>

#include "gpu/renderer/samplers.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/texture_layout.h"
#include "gpu/renderer/texture_views.h"
#include "gpu/renderer/upload_log.h"

namespace gpu::renderer {
namespace {

// A texture fetch constant's six words from its fields.
struct Fetch {
  uint32_t format = 6;
  uint32_t width = 256;
  uint32_t height = 256;
  uint32_t depth = 1;  // 3D only
  uint32_t dimension = kDimension2D;
  bool tiled = true;
  // In units of 32 texels, so 8 is 256 and 40 is 1280. At 0 the pitch comes from the width.
  uint32_t pitchField = 0;
  uint32_t endian = 2;
  // Or'ed into a word whose low 12 bits hold other fields, so it has to be a multiple of 4096. The
  // same goes for mipAddress.
  uint32_t base = 0x00100000;
  uint32_t mipAddress = 0;
  uint32_t highestMip = 0;
  uint32_t lowestMip = 0;
  bool packed = false;
  bool bit10 = false;
  uint32_t clampX = 0, clampY = 0, clampZ = 0;
  uint32_t mag = 0, min = 0, mipFilter = 0, anisotropy = 0, border = 0;
  // Three bits a component from the lowest up: 0 | 1 << 3 | 2 << 6 | 3 << 9 = 0x688.
  uint32_t swizzle = 0x688;  // X Y Z W

  // Packs the fields without masking them, so a value too wide for its place spills into its
  // neighbour. Sizes are stored less one: a width of 256 goes in as 255.
  void Words(uint32_t w[6]) const {
    w[0] = 2 | clampX << 10 | clampY << 13 | clampZ << 16 | pitchField << 22 | (tiled ? 1u << 31 : 0u);
    w[1] = format | endian << 6 | (bit10 ? 1u << 10 : 0u) | base;
    // The size word is split by dimension: 1D gives all of it to the width, 3D has 11, 11 and 10
    // bits, the others 13 and 13. A width of 70000 therefore fits only as 1D.
    if (dimension == kDimension1D)
      w[2] = width - 1;
    else if (dimension == kDimension3D)
      w[2] = (width - 1) | (height - 1) << 11 | (depth - 1) << 22;
    else
      w[2] = (width - 1) | (height - 1) << 13;
    w[3] = swizzle << 1 | mag << 19 | min << 21 | mipFilter << 23 | anisotropy << 25;
    w[4] = lowestMip << 2 | highestMip << 6;
    w[5] = border | dimension << 9 | (packed ? 1u << 11 : 0u) | mipAddress;
  }
  // Goes through the packed words and ReadFetchFields instead of filling FetchFields directly, so
  // the layout tests exercise the decoding too.
  FetchFields Fields() const {
    uint32_t w[6];
    Words(w);
    return ReadFetchFields(w);
  }
};

// 1D textures go through the 2D fetch, as cubes and volumes have fetches of their own and
// everything else falls to kFetch2D.
uint32_t FetchOf(uint32_t dimension) {
  return dimension == kDimension3D ? kFetch3D : dimension == kDimensionCube ? kFetchCube : kFetch2D;
}

TEST(TextureLayout, FootprintsOfTheBaseLevels) {
  struct Case {
    const char* what;
    Fetch fetch;
    // rowPitch counts blocks for a tiled texture and bytes for a linear one: 256 texels of format
    // 6 give 256 tiled, while 1280 linear texels give 5120. The stride and the length are bytes in
    // both cases.
    uint32_t rowPitch, offX, offY, sliceStride, length;
  };
  Fetch square;
  square.pitchField = 8;
  Fetch bc1;
  bc1.format = 18;
  bc1.width = bc1.height = 16;
  // With packed mips a base this small lies inside the tail itself, so even level 0 has an offset.
  // With equal sides it moves across.
  bc1.packed = true;
  // Copied after bc1 is complete, so it keeps the format, the height of 16 and the packed flag.
  Fetch wide = bc1;
  wide.width = 64;  // the height's exponent is the smaller: down
  Fetch linear;
  linear.tiled = false;
  linear.width = 1280;
  linear.height = 720;
  // 40 * 32 = 1280 texels, or 5120 bytes a row. The stride pads 720 rows to 736, a multiple of 32,
  // but the length counts only the 720 that hold texels: 3,686,400 bytes.
  linear.pitchField = 40;
  Fetch volume;
  volume.dimension = kDimension3D;
  volume.width = volume.height = 32;
  // Tiled slices are reserved in fours, so 3 becomes 4. The linear copy below keeps 3, but its
  // rows of 32 * 4 = 128 bytes grow to 256.
  volume.depth = 3;
  Fetch linearVolume = volume;
  linearVolume.tiled = false;
  Fetch cube;
  cube.dimension = kDimensionCube;
  cube.width = cube.height = 40;  // 40 rows, 64 a row: slices of 16 KB stride 16 KB
  Fetch high = square;
  // The full 262144 bytes would cross 0x20000000, so only 0x20000000 - 0x1FFFF000 = 0x1000 remain.
  // The stride isn't cut.
  high.base = 0x1FFFF000;  // runs past the 512 MB
  Fetch r8;
  r8.format = 2;
  r8.tiled = false;
  // 100 bytes a row round up to 256. Ten rows make the length 2560, while the stride covers 32
  // rows, 8192 bytes.
  r8.width = 100;
  r8.height = 10;
  const Case cases[] = {
      {"256x256 format 6, pitch field 8", square, 256, 0, 0, 262144, 262144},
      {"16x16 BC1 with packed mips: the base 4 blocks across in the tail", bc1, 32, 4, 0, 8192, 8192},
      {"64x16 BC1 with packed mips: the tail below it", wide, 32, 0, 4, 8192, 8192},
      {"1280x720 linear, pitch field 40", linear, 5120, 0, 0, 5120 * 736, 3686400},
      {"3D tiled of depth 3 reserves 4 slices", volume, 32, 0, 0, 4096, 4 * 32 * 32 * 4},
      {"3D linear of depth 3: exactly 3 slices", linearVolume, 256, 0, 0, 32 * 256, 3 * 32 * 256},
      {"cube: six faces a 4 KB-rounded stride apart", cube, 64, 0, 0, 16384, 64 * 64 * 4 + 5 * 16384},
      {"cut at the end of physical memory", high, 256, 0, 0, 262144, 0x1000},
      {"R8 linear: rows of 256 bytes", r8, 256, 0, 0, 256 * 32, 2560},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The mipmaps setting is on, but these fetches have no mip address, so only the base level is
    // laid out.
    const TextureLayout t = LayOutTexture(c.fetch.Fields(), FetchOf(c.fetch.dimension), true);
    EXPECT_EQ(t.rowPitch, c.rowPitch);
    EXPECT_EQ(t.offX, c.offX);
    EXPECT_EQ(t.offY, c.offY);
    EXPECT_EQ(t.sliceStride, c.sliceStride);
    EXPECT_EQ(t.length, c.length);
  }
}

TEST(TextureLayout, SizesFollowTheDimensionAndFetch) {
  Fetch oneD;
  oneD.dimension = kDimension1D;
  oneD.width = 70000;  // beyond 13 bits
  TextureLayout t = LayOutTexture(oneD.Fields(), kFetch2D, true);
  // Read from the whole size word; 13 bits would hold no more than 8192.
  EXPECT_EQ(t.width, 70000u);
  EXPECT_EQ(t.height, 1u);
  Fetch cube;
  cube.dimension = kDimensionCube;
  t = LayOutTexture(cube.Fields(), kFetchCube, true);
  // A cube's faces count as layers, not as depth.
  EXPECT_EQ(t.layers, 6u);
  EXPECT_EQ(t.depth, 1u);
  Fetch bc;
  bc.format = 20;
  bc.width = 30;  // 8 blocks across, pitch 32 texels: 8 blocks
  bc.height = 6;
  t = LayOutTexture(bc.Fields(), kFetch2D, true);
  // Partial blocks count whole: (30 + 3) / 4 = 8 across and (6 + 3) / 4 = 2 down.
  EXPECT_EQ(t.blocksAcross, 8u);
  EXPECT_EQ(t.blocksDown, 2u);
  // The pitch in texels keeps the width of 30; the rounding up to 32 shows only in the pitch in
  // blocks, 32 / 4 = 8.
  EXPECT_EQ(t.pitch, 30u);
  EXPECT_EQ(t.pitchBlocks, 8u);
}

TEST(TextureLayout, MipsAndWhereEachLevelLies) {
  Fetch mipped;
  mipped.width = mipped.height = 64;
  mipped.mipAddress = 0x00200000;
  // More levels than a 64x64 texture has, so the size sets the count: 32, 16, 8, 4, 2 and 1 make
  // six.
  mipped.highestMip = 15;
  // Levels 1-6 each one 32x32-block tile of 4 KB.
  TextureLayout t = LayOutTexture(mipped.Fields(), kFetch2D, true);
  EXPECT_EQ(t.mipCount, 6u);
  // The first level whose smaller side is at most 16: 64 >> 2 = 16. It is computed even when the
  // mips aren't packed, but then every level is still stored apart.
  EXPECT_EQ(t.tailStart, 2u);
  EXPECT_EQ(t.levelsApart, 6u);
  EXPECT_EQ(t.mipLength, 6u * 4096);

  Fetch packed = mipped;
  packed.packed = true;
  const FetchFields pf = packed.Fields();
  t = LayOutTexture(pf, kFetch2D, true);
  // Level 1 has storage of its own and levels 2 to 6 share one tile, so two tiles of 4 KB take the
  // place of six.
  EXPECT_EQ(t.levelsApart, 2u);
  EXPECT_EQ(t.mipLength, 2u * 4096);
  struct Level {
    // storage is the level whose memory holds the texels. For levels in the tail it is the tail's
    // first level, and the offsets find the level inside that tile.
    uint32_t level, storage, source, offX, offY, width;
  };
  const Level levels[] = {
      {1, 1, 0x00200000, 0, 0, 32},
      {2, 2, 0x00201000, 16, 0, 16},  // the tail's first level, 16 texels across
      {3, 2, 0x00201000, 8, 0, 8},
      {4, 2, 0x00201000, 4, 0, 4},
      {5, 2, 0x00201000, 0, 8, 2},  // past k' = 2: down by (1 << eh) >> 1
      {6, 2, 0x00201000, 0, 4, 1},
  };
  for (const Level& l : levels) {
    SCOPED_TRACE(l.level);
    // All the tail's levels share the source 0x00201000, one tile past level 1. Their offsets keep
    // them apart: levels 2, 3 and 4 lie across at 16, 8 and 4, levels 5 and 6 down at 8 and 4.
    const MipPlacement m = PlaceMip(pf, t, l.level, 0);
    EXPECT_EQ(m.storageLevel, l.storage);
    EXPECT_EQ(m.source, l.source);
    EXPECT_EQ(m.offX, l.offX);
    EXPECT_EQ(m.offY, l.offY);
    EXPECT_EQ(m.width, l.width);
    // Each level is stored in rows of at least 32 blocks, so even the 1-texel level is read with a
    // pitch of 32.
    EXPECT_EQ(m.pitch, 32u);
  }

  // Copied from the unpacked texture, so each of its six levels has a tile for each face.
  Fetch cube = mipped;
  cube.dimension = kDimensionCube;
  t = LayOutTexture(cube.Fields(), kFetchCube, true);
  EXPECT_EQ(t.mipLength, 6u * 6 * 4096) << "every level times the layers";
  // Faces are stored together within a level: six tiles of level 1 and three of level 2 come
  // first, which gives 0x00209000.
  EXPECT_EQ(PlaceMip(cube.Fields(), t, 2, 3).source, 0x00200000u + 6 * 4096 + 3 * 4096)
      << "level 2's layer 3: past level 1's six faces and three of its own";

  struct NoMips {
    const char* what;
    Fetch fetch;
    // Given apart from the texture's own dimension, since the 1D row is fetched as 2D and has to
    // lose its mips for its dimension alone.
    uint32_t fetchDimension;
    bool mipmaps;
  };
  // Each fetch here changes one thing in a texture that otherwise has six mips, so a row that
  // fails names the condition that was missed.
  Fetch tiny = mipped;
  tiny.width = tiny.height = 1;
  Fetch flagged = mipped;
  flagged.bit10 = true;
  Fetch noAddress = mipped;
  noAddress.mipAddress = 0;
  Fetch oneD = mipped;
  oneD.dimension = kDimension1D;
  Fetch volume = mipped;
  volume.dimension = kDimension3D;
  Fetch capped = mipped;
  capped.highestMip = 0;
  const NoMips none[] = {
      {"1x1: no level below the base", tiny, kFetch2D, true},
      {"the mipmaps setting off", mipped, kFetch2D, false},
      {"the bit-10 flag", flagged, kFetch2D, true},
      {"no mip address", noAddress, kFetch2D, true},
      {"1D", oneD, kFetch2D, true},
      {"a 3D fetch", volume, kFetch3D, true},
      {"highest mip level 0", capped, kFetch2D, true},
  };
  for (const NoMips& c : none) {
    SCOPED_TRACE(c.what);
    t = LayOutTexture(c.fetch.Fields(), c.fetchDimension, c.mipmaps);
    // Count and length have to be 0 together: a length without levels would give the texture a mip
    // range that nothing reads.
    EXPECT_EQ(t.mipCount, 0u);
    EXPECT_EQ(t.mipLength, 0u);
  }
}

// The mip range is what gets watched, guarded and hashed: every layer of every level must be
// read from inside it, a packed tail that starts at level 0 included.
TEST(TextureLayout, MipRangeHoldsEveryLevelRead) {
  struct Case {
    const char* what;
    Fetch fetch;
    uint32_t mipCount, mipLength;
  };
  // Packed, with the highest level at 15, so the count in each row comes from the texture's larger
  // side.
  Fetch base;
  base.mipAddress = 0x00200000;
  base.highestMip = 15;
  base.packed = true;
  Fetch bc1 = base;
  bc1.format = 18;
  bc1.width = bc1.height = 16;
  Fetch wide = base;
  wide.width = 32;
  wide.height = 16;
  Fetch row = base;
  row.width = 8;
  // The smaller side decides where the tail starts and the larger one how many levels there are: 8
  // gives 4, 2 and 1, so three.
  row.height = 1;
  Fetch linear = base;
  linear.tiled = false;
  linear.width = linear.height = 16;
  Fetch cube = base;
  cube.dimension = kDimensionCube;
  cube.width = cube.height = 16;
  Fetch tall = base;
  // Level 1 is 32x64 texels, two tiles or 8192 bytes. Level 2 is 16x32 and starts the tail, one
  // tile more; unpacked, levels 2 to 7 take a tile each.
  tall.width = 64;
  tall.height = 128;
  Fetch apart = tall;
  apart.packed = false;
  const Case cases[] = {
      {"16x16 BC1: the whole tail of 32x32 blocks", bc1, 4, 8192},
      {"32x16: a tile of 4 KB", wide, 5, 4096},
      {"8x1: the smaller side of 1 starts the tail at level 0", row, 3, 4096},
      {"16x16 linear: 32 rows of 256 bytes", linear, 4, 8192},
      {"a 16x16 cube: the tail times six faces", cube, 4, 6 * 4096},
      {"64x128: levels 1 and 2 apart, the tail is level 2", tall, 7, 8192 + 4096},
      {"64x128 not packed: every level apart", apart, 7, 8192 + 6 * 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FetchFields f = c.fetch.Fields();
    const TextureLayout t = LayOutTexture(f, FetchOf(c.fetch.dimension), true);
    EXPECT_EQ(t.mipCount, c.mipCount);
    EXPECT_EQ(t.mipLength, c.mipLength);
    // Level 0 is left out because it is read from the base address, not from the mip range. The
    // count is itself the last level, hence the <=.
    for (uint32_t level = 1; level <= t.mipCount; ++level)
      for (uint32_t layer = 0; layer < t.layers; ++layer) {
        const MipPlacement m = PlaceMip(f, t, level, layer);
        EXPECT_GE(m.source, f.mipAddress) << "level " << level << " layer " << layer;
        // Measured by the storage level: a level in the tail is read out of the whole tail, so all
        // of that has to fit. The sums are made in 64 bits so that an address near the top of 32
        // bits can't wrap and pass.
        EXPECT_LE(uint64_t{m.source} + MipLevelBytes(f, t, m.storageLevel), uint64_t{f.mipAddress} + t.mipLength)
            << "level " << level << " layer " << layer;
      }
  }
}

TEST(TextureLayout, KeyAndIdentityAsFoldedByHand) {
  Fetch f;
  f.pitchField = 8;
  const FetchFields fields = f.Fields();
  const TextureLayout t = LayOutTexture(fields, kFetch2D, true);
  // Pinned values: folding another field, or the same ones in another order, shows up here. The
  // bool argument is part of the key, so the same texture has two keys.
  EXPECT_EQ(TextureKey(fields, t, false), 0x6C43DCC034583EA6ull);
  EXPECT_EQ(TextureKey(fields, t, true), 0x7DE541F458AFF0EEull);
  EXPECT_EQ(TextureIdentity(fields, t), 0xC6FEC271F2ABE4F3ull);
  Fetch linear;
  linear.tiled = false;
  linear.width = 1280;
  linear.height = 720;
  linear.pitchField = 40;
  const FetchFields lf = linear.Fields();
  EXPECT_EQ(TextureIdentity(lf, LayOutTexture(lf, kFetch2D, true)), 0x392191182D56B7E3ull)
      << "a linear texture folds 0 for its row pitch";
  Fetch other = f;
  other.swizzle = 0x0C2;  // swizzles and filters share one texture
  // Filters and swizzle belong to the sampler and the view. If they entered the key, one guest
  // texture would be made again for each way it is sampled.
  other.min = 1;
  EXPECT_EQ(TextureKey(other.Fields(), t, false), TextureKey(fields, t, false));
}

TEST(Samplers, CreateInformationOfTheFetchConstant) {
  struct Case {
    const char* what;
    Fetch fetch;
    uint32_t mipCount;
    // 16 asks for 16x, 0 for the automatic level, which the loop passes as 4, and -1 for the fetch
    // constant's own field.
    int32_t setting;
    // The most the device can do; 1 stands for a device without anisotropic filtering.
    float deviceMax;
    bool anisotropic;
    float anisotropy;
    float minLod, maxLod;
  };
  Fetch linear;
  linear.mag = linear.min = 1;
  linear.anisotropy = 3;  // 4x
  Fetch depth = linear;
  depth.format = 22;
  Fetch field5 = linear;
  // Field 3 is 4x and each step doubles, so field 5 asks for 16x and a device maximum of 8 cuts it
  // down.
  field5.anisotropy = 5;
  Fetch nearest = field5;
  nearest.min = 0;
  Fetch mipped = linear;
  // Shows only when there are mips: with 5 of them the range is 3 to 5, with none it is 0 to 0.
  mipped.lowestMip = 3;
  mipped.mipFilter = 1;
  Fetch lowAbove = mipped;
  lowAbove.lowestMip = 9;
  Fetch basemap = mipped;
  // Keeps the lowest level of 3, yet the range is 0 to 0: mip filter 2 overrides the level fields.
  basemap.mipFilter = 2;
  const Case cases[] = {
      {"depth formats keep the fetch's own under a 16x setting", depth, 0, 16, 16, true, 4, 0, 0},
      {"a colour format takes the 16x setting", linear, 0, 16, 16, true, 16, 0, 0},
      {"the automatic level for setting 0", linear, 0, 0, 16, true, 4, 0, 0},
      {"field 5 on a device maximum of 8: 8", field5, 0, -1, 8, true, 8, 0, 0},
      {"a nearest minification filter: none", nearest, 0, -1, 8, false, 0, 0, 0},
      {"no mips: LOD 0-0 whatever the lowest level", mipped, 0, -1, 16, true, 4, 0, 0},
      {"mips: from the lowest level to the count", mipped, 5, -1, 16, true, 4, 3, 5},
      {"a lowest level above the count: the count", lowAbove, 5, -1, 16, true, 4, 5, 5},
      {"mip filter 2: the base only", basemap, 5, -1, 16, true, 4, 0, 0},
      {"a device without the feature", linear, 0, 16, 1, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t w[6];
    c.fetch.Words(w);
    // Two steps: this one settles the setting against the format, giving -1 where the fetch's own
    // field is to count, and SamplerCreateInfo then applies the filter and the device's limit.
    const int32_t inForce = AnisotropyInForce(c.fetch.format, c.setting, 4);
    const VkSamplerCreateInfo info = SamplerCreateInfo(w, c.mipCount, inForce, c.deviceMax);
    EXPECT_EQ(info.anisotropyEnable == VK_TRUE, c.anisotropic);
    // Vulkan ignores maxAnisotropy while the feature is off, so it is compared only when it is on.
    if (c.anisotropic) {
      EXPECT_EQ(info.maxAnisotropy, c.anisotropy);
    }
    EXPECT_EQ(info.minLod, c.minLod);
    EXPECT_EQ(info.maxLod, c.maxLod);
  }
}

TEST(Samplers, FiltersAddressModesBorderAndKey) {
  Fetch f;
  f.clampX = 0;
  f.clampY = 1;
  f.clampZ = 6;
  // 2 is an anisotropic filter; Vulkan has no such VkFilter, so it becomes linear.
  f.mag = 2;
  f.min = 0;
  f.mipFilter = 1;
  f.border = 1;
  uint32_t w[6];
  f.Words(w);
  VkSamplerCreateInfo info = SamplerCreateInfo(w, 2, 4, 16);
  EXPECT_EQ(info.magFilter, VK_FILTER_LINEAR);
  EXPECT_EQ(info.minFilter, VK_FILTER_NEAREST);
  EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_LINEAR);
  EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_REPEAT);
  EXPECT_EQ(info.addressModeV, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT);
  EXPECT_EQ(info.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
  EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);
  EXPECT_EQ(info.mipLodBias, 0.0f);
  EXPECT_EQ(info.compareEnable, VK_FALSE);
  EXPECT_EQ(info.unnormalizedCoordinates, VK_FALSE);
  f.clampX = 5;
  f.border = 2;
  // The words are a snapshot, so they have to be packed again after the fields change.
  f.Words(w);
  info = SamplerCreateInfo(w, 2, 4, 16);
  EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
  EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);

  // Clamp 5, 1, 6 (0x18D), filters 2 (0x4 << 9), border 2, mip filter 1, lowest 0, 2 mips,
  // anisotropy 4; the depth formats' -1 as 0xFF.
  EXPECT_EQ(SamplerKey(w, 2, 4), 0x18Dull | 0x2ull << 9 | 0x2ull << 13 | 0x1ull << 15 | 0x2ull << 24 | 0x4ull << 32);
  // Shifted down whole, so this also shows that -1 is cut to eight bits and doesn't fill the upper
  // half of the key.
  EXPECT_EQ(SamplerKey(w, 2, AnisotropyInForce(23, 16, 4)) >> 32, 0xFFu);
  EXPECT_EQ(AnisotropyInForce(6, -1, 4), -1) << "the game's own";
}

TEST(TextureViews, SwizzlesToComponents) {
  // VkComponentMapping is a plain C struct without a comparison of its own.
  auto same = [](VkComponentMapping a, VkComponentMapping b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
  };
  const uint32_t zyxw = 2 | 1 << 3 | 0 << 6 | 3 << 9;
  EXPECT_TRUE(same(TextureComponents(zyxw),
                   {VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_A}));
  // 5 is one and 4 is zero; 6 and 7 both leave the component as it is, which Vulkan calls
  // identity.
  const uint32_t one0keep = 5 | 4 << 3 | 6 << 6 | 7 << 9;
  EXPECT_TRUE(same(TextureComponents(one0keep), {VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_ZERO,
                                                 VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY}));
  // The swap exchanges red and blue: a component that asks for X reads blue and one that asks for
  // Z reads red, with Y and W unmoved.
  EXPECT_TRUE(same(FloatCopyComponents(true, 0x688),
                   {VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_A}))
      << "a swapped float copy read X Y Z W gives blue, green, red, alpha";
  EXPECT_TRUE(same(FloatCopyComponents(false, 0x688), TextureComponents(0x688)));
  // In the result 0 is depth, 1 is zero and 2 is one. Only X reads the depth; Y and Z read zero
  // and W reads one.
  EXPECT_EQ(LentDepthDigits(0x688), "0112") << "X Y Z W: depth, zero, zero, one";
  EXPECT_EQ(LentDepthDigits(6 | 6 << 3 | 6 << 6 | 6 << 9), "0112") << "keep: depth, zero, zero, one";
  // Digit by digit: W gives 2, X gives 0, the constant zero gives 1 and the constant one gives 2.
  EXPECT_EQ(LentDepthDigits(3 | 0 << 3 | 4 << 6 | 5 << 9), "2012");
}

TEST(UploadLog, TheWindowHoldsFirstToLast) {
  UploadLog log;
  log.first = 49;
  log.last = 53;
  const struct {
    uint64_t frame;
    // Both ends are inside the window. The frames after 53 use the same log, so the flag has to be
    // cleared again and not only set.
    bool logging;
  } frames[] = {{48, false}, {49, true}, {51, true}, {53, true}, {54, false}, {0, false}};
  for (const auto& f : frames) {
    SetUploadLogWindow(log, f.frame);
    EXPECT_EQ(log.logging, f.logging) << f.frame;
  }
}

}  // namespace
}  // namespace gpu::renderer
