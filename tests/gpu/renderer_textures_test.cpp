// Textures on the harness's lavapipe device with the validation layer: every served format,
// tiled and linear, 2D, cube and 3D, with and without packed mips, loaded from guest memory and
// sampled at texel centres by a compute shader, against the CPU reference (the same cases run
// on the direct and on the staging path, by the entry's DFMNW_UNTILE_DIRECT); the refusals and
// their lines; the slot cache's cases; the verify lines; a release that leaves nothing, and the
// frame end's mipmaps switch releasing what the slots hold. (Two swizzles of one image are the
// texture paths test's.)

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpu/guard/guard.h"
#include "gpu/register_file.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/placeholders.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/texture_release.h"
#include "gpu/renderer/texture_slots.h"
#include "gpu/renderer/texture_verify.h"
#include "platform/crash_handlers.h"
#include "settings/store.h"
#include "tests/gpu/compute_once.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/gpu/texture_sampling.h"
#include "tests/support/stderr_capture.h"
#include "tools/surface_reference/texture_reference.h"
#include "tools/texture_writer/fetch_constant.h"
#include "tools/texture_writer/texture_writer.h"

namespace gpu::renderer {
namespace {

using renderer_harness::OnCommandProcessor;
using surface_reference::Footprint;
using surface_reference::Rgba;
using surface_reference::TextureDesc;
using test_support::StderrCapture;
using texture_writer::FetchSampler;
using texture_sampling::Point;
using texture_sampling::SameInEightBits;
using texture_sampling::SampleOnDevice;

constexpr uint32_t kSwizzleZyxw = 2 | 1 << 3 | 0 << 6 | 3 << 9;
constexpr uint32_t kSwizzleWzyx = 3 | 2 << 3 | 1 << 6 | 0 << 9;

uint8_t* Memory() { return SharedMemory().physicalHost; }

void SetFetch(uint32_t slot, const std::array<uint32_t, 6>& words) {
  std::memcpy(&renderer_harness::Registers().values[kTextureFetchRegister + 6 * slot], words.data(), 24);
}

// The direction to the centre of texel (u, v) of a cube face, the inverse of the face choice.
std::array<float, 3> FaceDirection(uint32_t face, float u, float v) {
  const float sc = 2 * u - 1, tc = 2 * v - 1;
  switch (face) {
    case 0: return {1, -tc, -sc};
    case 1: return {-1, -tc, sc};
    case 2: return {sc, 1, tc};
    case 3: return {sc, -1, -tc};
    case 4: return {sc, -tc, 1};
    default: return {-sc, -tc, -1};
  }
}

struct Reference {
  std::vector<Point> points;
  std::vector<Rgba> texels;
};

// Every texel centre of every level and layer (3D slice, cube face), and what the CPU reference
// samples there.
Reference TexelCentres(const TextureDesc& d, const FetchSampler& fs) {
  const Footprint f = surface_reference::GuestFootprint(d);
  surface_reference::Sampling s;
  std::copy(fs.clamp, fs.clamp + 3, s.clamp);
  s.border = fs.border;
  s.swizzle = fs.swizzle;
  Reference r;
  const uint32_t layers = d.dimension == 3 ? 6 : d.dimension == 2 ? d.depth : 1;
  for (uint32_t level = 0; level <= f.mipCount; ++level) {
    const uint32_t w = surface_reference::LevelWidth(d, level), h = surface_reference::LevelHeight(d, level);
    for (uint32_t layer = 0; layer < layers; ++layer)
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          const float u = (x + 0.5f) / static_cast<float>(w), v = (y + 0.5f) / static_cast<float>(h);
          const float lod = static_cast<float>(level);
          if (d.dimension == 3) {
            const std::array<float, 3> dir = FaceDirection(layer, u, v);
            const surface_reference::CubePoint c = surface_reference::CubeFace(dir[0], dir[1], dir[2]);
            r.points.push_back({dir[0], dir[1], dir[2], lod});
            r.texels.push_back(surface_reference::SampleNearest(Memory(), d, f, s, c.u, c.v, 0, level, c.face));
          } else {
            const float z = (layer + 0.5f) / static_cast<float>(layers);
            r.points.push_back({u, v, z, lod});
            r.texels.push_back(surface_reference::SampleNearest(Memory(), d, f, s, u, v, z, level, 0));
          }
        }
  }
  return r;
}


class Textures : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    guard::Init();
    platform::InstallCrashHandlers(guard::OnHostFault, nullptr);
  }
  void SetUp() override {
    vk_harness::RequireDevice();
    if (HasFatalFailure()) return;
    bool ready = false;
    {
      StderrCapture capture;
      OnCommandProcessor([&] { ready = renderer_harness::BringUp(); });
    }
    ASSERT_TRUE(ready);
  }
  void TearDown() override {
    OnCommandProcessor([] { SubmitAndWaitIdle(); });
    for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
  }
  // A fresh 4 MB guest block for each texture, so that no two cases share a key or a page.
  static uint32_t NextBase() {
    static uint32_t next = 0x04000000;
    const uint32_t base = next;
    next += 0x400000;
    return base;
  }
  // Writes the texture at a fresh base (mips 2 MB above it) and sets slot 0's fetch constant.
  static TextureDesc Place(TextureDesc d, uint32_t seed, const FetchSampler& s, uint32_t slot = 0) {
    d.base = NextBase();
    if (d.highestMip != 0) d.mipAddress = d.base + 0x200000;
    texture_writer::WriteTexture(Memory(), d, seed);
    SetFetch(slot, texture_writer::FetchConstant(d, s));
    return d;
  }
  static VkImageView Load(uint32_t kind, VkSampler& sampler, uint32_t slot = 0) {
    VkImageView view = VK_NULL_HANDLE;
    OnCommandProcessor([&] {
      view = LoadTexture(slot, kind, sampler);
      SubmitAndWaitIdle();
    });
    return view;
  }
};

struct FormatCase {
  const char* what;
  TextureDesc d;
  uint32_t kind;
  FetchSampler s;
};

// Whether the texture takes the direct path: one level, not 3D, 32-bit or converted texels.
bool Direct(const TextureDesc& d, const Footprint& f) {
  const auto fmt = surface_reference::ServedFormat(d.format);
  const bool eligible = f.mipCount == 0 && d.dimension != 2 && fmt->block == 1 &&
                        (fmt->convert != 0 || fmt->bytesLog2 == 2) && (d.dimension != 3 || RendererOptions().directCube);
  return eligible && RendererOptions().untileDirect;
}

TEST_F(Textures, EveryServedFormatTiledAndLinearMatchesTheReference) {
  const uint32_t formats[] = {2, 3, 4, 6, 7, 10, 14, 15, 18, 19, 20, 22, 23, 24, 25, 26, 30, 31, 32, 36, 37, 38, 49};
  uint32_t seed = 1;
  for (uint32_t format : formats)
    for (bool tiled : {true, false}) {
      SCOPED_TRACE(testing::Message() << "format " << format << (tiled ? " tiled" : " linear"));
      const auto fmt = surface_reference::ServedFormat(format);
      TextureDesc d{.format = format, .width = 40, .height = 24, .tiled = tiled};
      d.endian = fmt->bytesLog2 == 1 ? 1 : 2;
      FetchSampler s;
      if (format % 3 == 0) s.swizzle = kSwizzleZyxw;
      d = Place(d, seed++, s);
      const TextureCounters before = TextureCounts();
      VkSampler sampler = VK_NULL_HANDLE;
      const VkImageView view = Load(kFetch2D, sampler);
      ASSERT_NE(view, ThePlaceholders().white2d.view);
      const Footprint f = surface_reference::GuestFootprint(d);
      if (Direct(d, f)) EXPECT_GT(TextureCounts().directSlices, before.directSlices);
      else EXPECT_GT(TextureCounts().stagedSlices, before.stagedSlices);
      const Reference r = TexelCentres(d, s);
      EXPECT_TRUE(SameInEightBits(SampleOnDevice(view, sampler, kFetch2D, r.points), r.texels, r.points));
    }
}

TEST_F(Textures, CubesVolumesAndMipsMatchTheReference) {
  const FormatCase cases[] = {
      {"a tiled cube at its face centres", {.format = 6, .dimension = 3, .width = 16, .height = 16, .endian = 2}, kFetchCube, {}},
      {"a linear cube of 16-bit texels", {.format = 24, .dimension = 3, .width = 8, .height = 8, .tiled = false, .endian = 1},
       kFetchCube, {}},
      {"a BC1 cube", {.format = 18, .dimension = 3, .width = 16, .height = 16}, kFetchCube, {}},
      {"a tiled 3D texture of depth 3 at its slice centres", {.format = 6, .dimension = 2, .width = 16, .height = 16, .depth = 3, .endian = 2},
       kFetch3D, {}},
      {"a linear 3D texture of 64-bit texels", {.format = 26, .dimension = 2, .width = 8, .height = 8, .depth = 3, .tiled = false, .endian = 2},
       kFetch3D, {}},
      {"64 x 64 with packed mips at each level", {.format = 6, .width = 64, .height = 64, .endian = 2, .packedMips = true, .highestMip = 6},
       kFetch2D, {}},
      {"64 x 32 linear mips, not packed", {.format = 6, .width = 64, .height = 32, .tiled = false, .endian = 2, .highestMip = 5},
       kFetch2D, {}},
      {"BC3 64 x 64 with packed mips", {.format = 20, .width = 64, .height = 64, .packedMips = true, .highestMip = 6}, kFetch2D, {}},
      {"a cube with packed mips", {.format = 6, .dimension = 3, .width = 32, .height = 32, .endian = 2, .packedMips = true, .highestMip = 5},
       kFetchCube, {}},
  };
  uint32_t seed = 40;
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TextureDesc d = Place(c.d, seed++, c.s);
    VkSampler sampler = VK_NULL_HANDLE;
    const VkImageView view = Load(c.kind, sampler);
    ASSERT_NE(view, c.kind == kFetchCube ? ThePlaceholders().whiteCube.view
                     : c.kind == kFetch3D ? ThePlaceholders().white3d.view
                                          : ThePlaceholders().white2d.view);
    const Reference r = TexelCentres(d, c.s);
    EXPECT_TRUE(SameInEightBits(SampleOnDevice(view, sampler, c.kind, r.points), r.texels, r.points));
  }
}

// Swizzles with every address mode and both border colours, sampled inside and outside [0, 1].
TEST_F(Textures, SwizzlesAddressModesAndBorders) {
  struct Case {
    const char* what;
    uint32_t clamp, border, swizzle;
  };
  const Case cases[] = {
      {"repeat, X Y Z W", 0, 0, 0x688},       {"mirrored repeat, Z Y X W", 1, 0, kSwizzleZyxw},
      {"clamp to edge, W Z Y X", 2, 0, kSwizzleWzyx}, {"clamp mode 5, 0 1 Z W", 5, 0, 4 | 5 << 3 | 2 << 6 | 3 << 9},
      {"border black", 6, 0, kSwizzleZyxw},   {"border white", 7, 1, 0x688},
  };
  const float coords[] = {-1.3f, -0.2f, 0.1f, 0.45f, 0.9f, 1.2f, 2.6f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FetchSampler s;
    s.clamp[0] = s.clamp[1] = c.clamp;
    s.border = c.border;
    s.swizzle = c.swizzle;
    const TextureDesc d = Place({.format = 6, .width = 8, .height = 4, .endian = 2}, 77, s);
    VkSampler sampler = VK_NULL_HANDLE;
    const VkImageView view = Load(kFetch2D, sampler);
    const Footprint f = surface_reference::GuestFootprint(d);
    surface_reference::Sampling rs;
    rs.clamp[0] = rs.clamp[1] = c.clamp;
    rs.border = c.border;
    rs.swizzle = c.swizzle;
    Reference r;
    for (float u : coords)
      for (float v : coords) {
        r.points.push_back({u, v, 0, 0});
        r.texels.push_back(surface_reference::SampleNearest(Memory(), d, f, rs, u, v, 0, 0));
      }
    EXPECT_TRUE(SameInEightBits(SampleOnDevice(view, sampler, kFetch2D, r.points), r.texels, r.points));
  }
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Textures, RefusalsGiveTheWhitePlaceholderAndTellOnce) {
  const Placeholders& p = ThePlaceholders();
  struct Case {
    const char* what;
    TextureDesc d;
    uint32_t kind, slot;
    VkImageView placeholder;
    std::string line;
  };
  const Case cases[] = {
      {"a cube fetched as 2D", {.format = 6, .dimension = 3, .width = 16, .height = 16}, kFetch2D, 4, p.white2d.view,
       "a cube texture (format 6, base "},
      {"a 2D texture fetched as a cube", {.format = 6, .width = 16, .height = 16}, kFetchCube, 5, p.whiteCube.view,
       "a 2D texture (format 6, base "},
      {"a 2D texture fetched as 3D", {.format = 6, .width = 16, .height = 16}, kFetch3D, 6, p.white3d.view,
       "a 2D texture (format 6, base "},
      {"format 12", {.format = 12, .width = 16, .height = 16}, kFetch2D, 7, p.white2d.view,
       "[renderer] texture format 12 not implemented"},
      {"no base level", {.format = 6, .width = 16, .height = 16}, kFetch2D, 8, p.white2d.view,
       "[renderer] texture without a base level (mips only)"},
      {"a 1D texture wider than the device's images", {.format = 6, .dimension = 0, .width = 1u << 24, .height = 1},
       kFetch2D, 9, p.white2d.view, "texture 16777216x1x1 format 6 is beyond the device's images"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureDesc d = c.d;
    d.base = c.line.find("base level") != std::string::npos ? 0 : NextBase();
    SetFetch(c.slot, texture_writer::FetchConstant(d));
    StderrCapture capture;
    for (int draw = 0; draw < 2; ++draw) {
      VkSampler sampler = VK_NULL_HANDLE;
      EXPECT_EQ(Load(c.kind, sampler, c.slot), c.placeholder);
      EXPECT_EQ(sampler, TheRenderer().defaultSampler);
    }
    const std::string text = capture.Take();
    EXPECT_EQ(Count(text, c.line), 1u) << text;
  }
}

TEST_F(Textures, SlotCacheCases) {
  TextureSlotCache& cache = TheTextureSlots();
  ASSERT_TRUE(cache.enabled);
  OnCommandProcessor([] { AdvanceTextureSlotEpoch(); });
  const TextureDesc d = Place({.format = 6, .width = 32, .height = 32, .endian = 2}, 9, {}, 3);
  SetFetch(7, texture_writer::FetchConstant(d));
  const TextureSlotCounters before = cache.counts;
  const TextureSlotCacheCounts baseFigures = TextureSlotCacheCounters();
  VkImageView third = VK_NULL_HANDLE, seventh = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  OnCommandProcessor([&] {
    third = GetTextureSlot(3, kFetch2D, sampler);
    seventh = GetTextureSlot(7, kFetch2D, sampler);
    SubmitAndWaitIdle();
  });
  EXPECT_EQ(third, seventh);
  EXPECT_EQ(cache.counts.fullLookups, before.fullLookups + 1) << "slot 3 looked up, slot 7 served by the second level";
  EXPECT_EQ(cache.counts.secondLevelHits, before.secondLevelHits + 1);

  // A fetch that gives the placeholder is looked up in full at every draw.
  TextureDesc refused{.format = 12, .width = 16, .height = 16, .base = NextBase()};
  SetFetch(11, texture_writer::FetchConstant(refused));
  const TextureSlotCounters placeholder = cache.counts;
  {
    StderrCapture quiet;
    OnCommandProcessor([&] {
      for (int draw = 0; draw < 3; ++draw) EXPECT_EQ(GetTextureSlot(11, kFetch2D, sampler), ThePlaceholders().white2d.view);
    });
  }
  EXPECT_EQ(cache.counts.fullLookups, placeholder.fullLookups + 3);
  EXPECT_EQ(cache.counts.noTexture, placeholder.noTexture + 3);

  // A CPU write between two draws: the page is stamped above the texture's write sequence, so
  // the slot is looked up again and the texture loaded again.
  const uint64_t uploads = TextureCounts().uploads;
  OnCommandProcessor([&] { GetTextureSlot(3, kFetch2D, sampler); });
  EXPECT_EQ(TextureCounts().uploads, uploads) << "a hit loads nothing";
  const uint64_t stamped = guard::StampedPageCount();
  Memory()[(d.base & 0x1FFFFFFF) + 8] ^= 0xFF;  // this thread is the game's: the guard stamps it
  EXPECT_GT(guard::StampedPageCount(), stamped);
  const TextureSlotCounters written = cache.counts;
  OnCommandProcessor([&] {
    GetTextureSlot(3, kFetch2D, sampler);
    SubmitAndWaitIdle();
  });
  EXPECT_EQ(cache.counts.fullLookups, written.fullLookups + 1);
  EXPECT_EQ(TextureCounts().uploads, uploads + 1);

  // A write into another texture's page moves the stamped-page count: slot 3 is checked and kept.
  const TextureDesc other = Place({.format = 6, .width = 32, .height = 32, .endian = 2}, 10, {}, 8);
  OnCommandProcessor([&] {
    GetTextureSlot(8, kFetch2D, sampler);
    SubmitAndWaitIdle();
  });
  Memory()[(other.base & 0x1FFFFFFF) + 8] ^= 0xFF;
  OnCommandProcessor([&] { GetTextureSlot(3, kFetch2D, sampler); });
  EXPECT_EQ(TextureCounts().uploads, uploads + 2) << "only the other texture's first load";

  // The "[cpcache]" figures of all these lookups: kept (slot 7 by the second level, the hit
  // before the write, the check after the other write), stale (the two first loads and the
  // reload) and not keepable (the placeholder's three).
  const TextureSlotCacheCounts f = TextureSlotCacheCounters();
  EXPECT_EQ(f.lookups - baseFigures.lookups, 9u);
  EXPECT_EQ(f.kept - baseFigures.kept, 3u);
  EXPECT_EQ(f.keptByHash - baseFigures.keptByHash, 1u);
  EXPECT_EQ(f.keptAfterWrite - baseFigures.keptAfterWrite, 1u);
  EXPECT_EQ(f.stale - baseFigures.stale, 3u);
  EXPECT_EQ(f.notKeepable - baseFigures.notKeepable, 3u);
}

// The figures the "[hitch]" line and the memory use read: this frame's uploads with their guest
// bytes (nothing for an unchanged texture or a refusal, the next frame starting at 0), and the
// cached textures' images, those with memory of their own apart.
TEST_F(Textures, TheFrameStatisticsCountUploadsAndCachedImages) {
  OnCommandProcessor([] {
    SubmitAndWaitIdle();
    AdvanceTextureSlotEpoch();
    ReleaseCachedTextures();
    TakeTextureFrameCosts();
  });
  EXPECT_EQ(CachedTextureBytes().count, 0u);
  EXPECT_EQ(CachedTextureBytes().bytes, 0u);
  const TextureDesc small = Place({.format = 6, .width = 32, .height = 32, .endian = 2}, 71, {}, 0);
  const TextureDesc large = Place({.format = 6, .width = 64, .height = 128, .endian = 2}, 72, {}, 1);
  TextureDesc refused{.format = 12, .width = 16, .height = 16, .base = NextBase()};
  SetFetch(2, texture_writer::FetchConstant(refused));
  const auto loadAll = [&] {
    TextureFrameCosts costs;
    StderrCapture quiet;
    OnCommandProcessor([&] {
      VkSampler sampler = VK_NULL_HANDLE;
      for (uint32_t slot = 0; slot < 3; ++slot) LoadTexture(slot, kFetch2D, sampler);
      SubmitAndWaitIdle();
      costs = TakeTextureFrameCosts();
    });
    return costs;
  };
  const uint32_t smallBytes = surface_reference::GuestFootprint(small).length;
  const uint32_t largeBytes = surface_reference::GuestFootprint(large).length;
  ASSERT_EQ(smallBytes, 32u * 32 * 4);
  TextureFrameCosts costs = loadAll();
  EXPECT_EQ(costs.loads, 2u);
  EXPECT_EQ(costs.bytes, uint64_t{smallBytes} + largeBytes);
  EXPECT_EQ(costs.scaled, 0u);
  EXPECT_GE(costs.ms, 0.0);
  costs = loadAll();
  EXPECT_EQ(costs.loads, 0u) << "unchanged";
  EXPECT_EQ(costs.bytes, 0u);
  EXPECT_EQ(costs.ms, 0.0);
  Memory()[(large.base & 0x1FFFFFFF) + 16] ^= 0xFF;
  costs = loadAll();
  EXPECT_EQ(costs.loads, 1u);
  EXPECT_EQ(costs.bytes, largeBytes);

  const CachedTextureMemory memory = CachedTextureBytes();
  EXPECT_EQ(memory.count, 2u) << "the refusal holds no texture";
  uint64_t bytes = 0, aloneBytes = 0;
  uint32_t alone = 0;
  for (const auto& [key, texture] : TheTextures().byKey) {
    EXPECT_TRUE(texture->base == small.base || texture->base == large.base);
    EXPECT_GE(texture->image.size, texture->base == small.base ? smallBytes : largeBytes);
    bytes += texture->image.size;
    if (texture->image.block != nullptr) continue;
    ++alone;
    aloneBytes += texture->image.size;
  }
  EXPECT_EQ(memory.bytes, bytes);
  EXPECT_EQ(memory.aloneCount, alone);
  EXPECT_EQ(memory.aloneBytes, aloneBytes);
  MemoryUse use;
  GetMemoryBudget(use);
  EXPECT_EQ(use.textureCount, 2u);
  EXPECT_EQ(use.textureBytes, bytes);
}

// Release undoes every map entry of the textures it drops.
TEST_F(Textures, ReleaseLeavesNoMapEntryOrOwner) {
  for (uint32_t i = 0; i < 3; ++i) {
    Place({.format = 6, .width = 32, .height = 32, .endian = 2}, 60 + i, {});
    VkSampler sampler = VK_NULL_HANDLE;
    Load(kFetch2D, sampler);
  }
  TextureMaps& maps = TheTextures();
  EXPECT_FALSE(maps.byKey.empty());
  size_t released = 0;
  const size_t held = maps.byKey.size();
  OnCommandProcessor([&] {
    SubmitAndWaitIdle();
    AdvanceTextureSlotEpoch();
    released = ReleaseCachedTextures();
  });
  EXPECT_EQ(released, held);
  EXPECT_TRUE(maps.byKey.empty());
  EXPECT_TRUE(maps.directByBase.empty());
  EXPECT_TRUE(maps.orderedDirect.empty());
  EXPECT_TRUE(maps.scaledStores.empty());
}

// The frame end's mipmaps switch, with textures held by the slot cache: every one released
// (no map keeps one), the epoch moved so that no slot answers with a released view, and the
// next lookups make them again, with one level while mipmaps are off and all of them after.
TEST_F(Textures, FrameEndMipmapsSwitchReleasesWhatTheSlotsHold) {
  constexpr settings::Id kMipmaps = 17;
  FrameEndInputs().hdrOutput = [] { return false; };
  TextureSlotCache& cache = TheTextureSlots();
  ASSERT_TRUE(cache.enabled);
  ASSERT_TRUE(TheRenderer().mipmaps);
  const TextureDesc flat = Place({.format = 6, .width = 32, .height = 32, .endian = 2}, 81, {}, 3);
  const TextureDesc mipped = Place({.format = 6, .width = 64, .height = 64, .endian = 2, .highestMip = 6}, 82, {}, 4);
  Place({.format = 6, .dimension = 3, .width = 16, .height = 16, .endian = 2}, 83, {}, 5);
  constexpr uint32_t kSlots[3][2] = {{3, kFetch2D}, {4, kFetch2D}, {5, kFetchCube}};
  VkImageView views[3] = {};
  VkSampler samplers[3] = {};
  const auto lookUp = [&] {
    OnCommandProcessor([&] {
      for (uint32_t i = 0; i < 3; ++i) views[i] = GetTextureSlot(kSlots[i][0], kSlots[i][1], samplers[i]);
      SubmitAndWaitIdle();
    });
  };
  const auto textureAt = [](uint32_t base) -> const Texture* {
    for (const auto& [key, t] : TheTextures().byKey)
      if (t->base == (base & 0x1FFFFFFF)) return t.get();
    return nullptr;
  };
  lookUp();
  lookUp();  // hits
  TextureMaps& maps = TheTextures();
  ASSERT_EQ(textureAt(mipped.base)->mipLevels, 7u);
  EXPECT_FALSE(maps.directByBase.empty());
  EXPECT_FALSE(maps.orderedDirect.empty()) << "the direct cube";
  uint64_t frame = TheRenderer().frame;
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "mipmaps on again" : "mipmaps off");
    const size_t held = maps.byKey.size();
    const uint32_t epoch = cache.epoch;
    settings::Set(kMipmaps, on ? 1 : 0);
    StderrCapture capture;
    OnCommandProcessor([&] { EndFrame(++frame); });
    const std::string text = capture.Take();
    EXPECT_NE(text.find(fmt::format("[renderer] mipmaps {}: {} textures dropped in ", on ? "on" : "off", held)),
              std::string::npos)
        << text;
    EXPECT_EQ(TheRenderer().mipmaps, on);
    EXPECT_TRUE(maps.byKey.empty());
    EXPECT_TRUE(maps.directByBase.empty());
    EXPECT_TRUE(maps.orderedDirect.empty());
    EXPECT_TRUE(maps.scaledStores.empty());
    EXPECT_NE(cache.epoch, epoch);
    for (const auto& [slot, kind] : kSlots) EXPECT_EQ(cache.slots[kind][slot].epoch, epoch) << "slot " << slot;
    const TextureSlotCounters before = cache.counts;
    lookUp();
    EXPECT_EQ(cache.counts.hits, before.hits) << "a hit would answer with a released view";
    EXPECT_EQ(cache.counts.fullLookups, before.fullLookups + 3);
    EXPECT_EQ(maps.byKey.size(), held);
    ASSERT_NE(textureAt(mipped.base), nullptr);
    EXPECT_EQ(textureAt(mipped.base)->mipLevels, on ? 7u : 1u);
    const Reference r = TexelCentres(flat, {});
    EXPECT_TRUE(SameInEightBits(SampleOnDevice(views[0], samplers[0], kFetch2D, r.points), r.texels, r.points));
    if (!on) continue;
    const Reference m = TexelCentres(mipped, {});
    EXPECT_TRUE(SameInEightBits(SampleOnDevice(views[1], samplers[1], kFetch2D, m.points), m.texels, m.points));
  }
}

// With the cache verify on, a cached slot whose texture the full lookup loads again while no
// page was stamped is reported once, ending ", reloaded", and the full lookup's answer is used.
TEST_F(Textures, CacheVerifyReportsAReloadWithoutAStampedPage) {
  TextureSlotCache& cache = TheTextureSlots();
  ASSERT_TRUE(cache.verify);
  const TextureDesc d = Place({.format = 6, .width = 32, .height = 32, .endian = 2}, 21, {}, 2);
  VkSampler sampler = VK_NULL_HANDLE;
  OnCommandProcessor([&] {
    GetTextureSlot(2, kFetch2D, sampler);
    SubmitAndWaitIdle();
  });
  Texture* texture = cache.slots[kFetch2D][2].texture;
  ASSERT_NE(texture, nullptr);
  StderrCapture capture;
  OnCommandProcessor([&] {
    GetTextureSlot(2, kFetch2D, sampler);  // a hit, checked: nothing to say
    texture->loaded = 0;                   // as if its last upload had not finished
    GetTextureSlot(2, kFetch2D, sampler);
    SubmitAndWaitIdle();
  });
  const std::string text = capture.Take();
  EXPECT_EQ(Count(text, "[cpverify] texture slot 2 dim 0: cached view "), 1u) << text;
  EXPECT_NE(text.find(", reloaded (fetch "), std::string::npos) << text;
  EXPECT_EQ(cache.slots[kFetch2D][2].epoch, 0u);
}

// DFMNW_TEXTURE_VERIFY with the guard on hashes at load and finds nothing at the next frame's use.
TEST_F(Textures, TextureVerifyWithTheGuardHashesAndStaysQuiet) {
  ASSERT_TRUE(TextureGuardActive());
  const TextureDesc d = Place({.format = 6, .width = 64, .height = 64, .endian = 2}, 30, {});
  (void)d;
  StderrCapture capture;
  VkSampler sampler = VK_NULL_HANDLE;
  Load(kFetch2D, sampler);
  OnCommandProcessor([] { ++TheRenderer().frame; });
  Load(kFetch2D, sampler);
  const std::string text = capture.Take();
  EXPECT_EQ(Count(text, "DFMNW_TEXTURE_VERIFY: texture pages hashed at each load, checked at the first use each frame"),
            1u)
      << text;
  EXPECT_EQ(Count(text, "[texverify]"), 0u) << text;
}

// A caller that saw no page stamped, yet the pages changed: reported once a frame with the
// changed page, and the new hashes kept.
TEST_F(Textures, TextureVerifyWithTheGuardReportsAChangeNoStampExplains) {
  const TextureDesc d = Place({.format = 6, .width = 64, .height = 64, .endian = 2}, 33, {});
  VkSampler sampler = VK_NULL_HANDLE;
  {
    StderrCapture quiet;
    Load(kFetch2D, sampler);
  }
  Texture* texture = nullptr;
  for (auto& [key, t] : TheTextures().byKey)
    if (t->base == (d.base & 0x1FFFFFFF)) texture = t.get();
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(texture->pageHashes.size(), 4u);
  Memory()[(d.base & 0x1FFFFFFF) + 0x1008] ^= 0xFF;  // the second page
  StderrCapture capture;
  OnCommandProcessor([&] {
    ++TheRenderer().frame;
    texture->Verify(guard::StampedPageCount());
    texture->Verify(guard::StampedPageCount());  // once a frame
  });
  const std::string text = capture.Take();
  const std::string line = fmt::format(
      "[texverify] frame {} texture {:08X}+16384 mips 00000000+0 64x64 vk37: 1 of 4 pages changed since its load "
      "with no write recorded: {:08X}\n",
      TheRenderer().frame, d.base & 0x1FFFFFFF, (d.base & 0x1FFFFFFF) + 0x1000);
  EXPECT_EQ(Count(text, "[texverify]"), 1u) << text;
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(TextureVerifyCounts().changed, 1u);
}

// With eager writes off and guest memory used directly the guard can't tell writes: one line,
// no hashes.
TEST_F(Textures, TextureVerifyWithoutTheGuardChecksNothing) {
  SharedMemoryBuffer& shared = SharedMemory();
  const bool copy = shared.copy;
  shared.copy = false;
  ASSERT_FALSE(TextureGuardActive());
  StderrCapture capture;
  for (int i = 0; i < 2; ++i) {
    Place({.format = 6, .width = 32, .height = 32, .endian = 2}, 31 + i, {});
    VkSampler sampler = VK_NULL_HANDLE;
    Load(kFetch2D, sampler);
  }
  shared.copy = copy;
  const std::string text = capture.Take();
  EXPECT_EQ(Count(text, "DFMNW_TEXTURE_VERIFY needs the GPU guard (DFMNW_EAGER_WRITES=0 turns it off): nothing checked"),
            1u)
      << text;
  for (auto& [key, t] : TheTextures().byKey) EXPECT_TRUE(t->pageHashes.empty());
}

}  // namespace
}  // namespace gpu::renderer
