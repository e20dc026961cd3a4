// Texture loading on lavapipe, through the paths it chooses: the direct path and the staging
// path give the same sampled texels (and the CPU reference's), for 2D textures and for the six
// faces of a cube, and a cube the device refuses to store directly is staged; a 64-bit format
// stages even with the direct path on; a texture the device can't make and one too large for a
// staging slot give the placeholder and their lines once; two swizzles make two views of one
// image; every mip level, apart or packed, holds its own texels; a CPU write after a load
// makes the next fetch load the new texels; an upload inside the upload log's window is its
// line; and DFMNW_GPU_EXP's 4 and 16 leave a load's untile dispatch or its copy out.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/placeholders.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/texture_layout.h"
#include "gpu/renderer/tiling.h"
#include "gpu/renderer/upload_log.h"
#include "gpu/renderer/upload_ring.h"
#include "tests/gpu/compute_once.h"
#include "tests/gpu/surface_fixture.h"
#include "tools/surface_reference/surface_reference.h"

namespace gpu::renderer {
namespace {

constexpr uint32_t kXyzw = 0x688;
constexpr uint32_t kZyxw = 2 | 1 << 3 | 0 << 6 | 3 << 9;

struct Fetch {
  uint32_t format = 6;
  uint32_t width = 48;
  uint32_t height = 40;
  uint32_t dimension = kDimension2D;
  bool tiled = true;
  uint32_t endian = 2;
  uint32_t base = 0;
  uint32_t swizzle = kXyzw;
  uint32_t mipAddress = 0;  // with every level the size allows
  bool packed = false;
};

// Fetch slot 0 holds the constant; nearest filtering, no mips.
void SetFetch(const Fetch& f) {
  uint32_t* w = &renderer_harness::Registers().values[kTextureFetchRegister];
  w[0] = 2 | (f.tiled ? 1u << 31 : 0u);
  w[1] = f.format | f.endian << 6 | f.base;
  w[2] = f.dimension == kDimension1D ? f.width - 1 : (f.width - 1) | (f.height - 1) << 13;
  w[3] = f.swizzle << 1;
  w[4] = f.mipAddress != 0 ? 15u << 6 : 0u;
  w[5] = f.dimension << 9 | (f.packed ? 1u << 11 : 0u) | f.mipAddress;
}

struct Loaded {
  VkImageView view = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  Texture* texture = nullptr;
};

Loaded Load(const Fetch& f, bool direct = true, uint32_t fetchDimension = kFetch2D) {
  Loaded out;
  renderer_harness::OnCommandProcessor([&] {
    SetFetch(f);
    RendererOptions().untileDirect = direct;
    TextureSlotRecord record;
    out.view = LoadTexture(0, fetchDimension, out.sampler, &record);
    out.texture = record.texture;
    RendererOptions().untileDirect = true;
    SubmitAndWaitIdle();
  });
  return out;
}

// Runs a sampling shader of `count` invocations over the loaded view and sampler (binding 0),
// each writing one vec4 to binding 1.
std::vector<float> RunSampling(const std::string& glsl, const Loaded& loaded, uint32_t count) {
  vk_harness::Buffer out = vk_harness::CreateBuffer(uint64_t{count} * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  EXPECT_EQ(compute_once::Run(glsl,
                              {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_NULL_HANDLE, loaded.view, loaded.sampler},
                               {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, out.buffer}},
                              (count + 63) / 64),
            "");
  std::vector<float> texels(uint64_t{count} * 4);
  std::memcpy(texels.data(), out.mapped, texels.size() * 4);
  vk_harness::DestroyBuffer(out);
  return texels;
}

// Every texel as the shader reads it through the view, by texelFetch.
std::vector<float> Sampled(const Loaded& loaded, uint32_t width, uint32_t height, uint32_t level = 0) {
  const uint32_t count = width * height;
  const std::string glsl = fmt::format(R"(#version 460
layout(local_size_x = 64) in;
layout(binding = 0) uniform sampler2D tex;
layout(binding = 1, std430) buffer Out {{ vec4 texels[]; }} o;
void main() {{
  uint i = gl_GlobalInvocationID.x;
  if (i >= {}u) return;
  o.texels[i] = texelFetch(tex, ivec2(i % {}u, i / {}u), {});
}})",
                                       count, width, width, level);
  return RunSampling(glsl, loaded, count);
}

// Every texel of the six faces of a cube view, at its centre, faces in layer order.
std::vector<float> SampledCube(const Loaded& loaded, uint32_t side) {
  const uint32_t count = side * side * 6;
  const std::string glsl = fmt::format(R"(#version 460
layout(local_size_x = 64) in;
layout(binding = 0) uniform samplerCube tex;
layout(binding = 1, std430) buffer Out {{ vec4 texels[]; }} o;
void main() {{
  uint i = gl_GlobalInvocationID.x;
  if (i >= {0}u) return;
  uint face = i / ({1}u * {1}u), x = i % {1}u, y = (i / {1}u) % {1}u;
  float sc = (float(x) + 0.5) / {1}.0 * 2.0 - 1.0, tc = (float(y) + 0.5) / {1}.0 * 2.0 - 1.0;
  vec3 d = face == 0u ? vec3(1.0, -tc, -sc) : face == 1u ? vec3(-1.0, -tc, sc) : face == 2u ? vec3(sc, 1.0, tc)
         : face == 3u ? vec3(sc, -1.0, -tc) : face == 4u ? vec3(sc, -tc, 1.0) : vec3(-sc, -tc, -1.0);
  o.texels[i] = textureLod(tex, d, 0.0);
}})",
                                       count, side);
  return RunSampling(glsl, loaded, count);
}

// The fetch's words as the register file holds them.
FetchFields FieldsOf(const Fetch& f) {
  SetFetch(f);
  uint32_t w[6];
  std::memcpy(w, &renderer_harness::Registers().values[kTextureFetchRegister], sizeof w);
  return ReadFetchFields(w);
}

// The untile shader's words for the whole base level, as the CPU reference writes them.
std::vector<uint32_t> ReferenceWords(const Fetch& f, uint32_t face = 0) {
  const FetchFields fields = FieldsOf(f);
  const TextureLayout t = LayOutTexture(fields, f.dimension == kDimensionCube ? kFetchCube : kFetch2D, true);
  surface_reference::Untile u;
  u.base = f.base + face * t.sliceStride;
  u.tiled = f.tiled ? 1 : 0;
  u.pitch = t.rowPitch;
  u.bpbLog2 = t.bpbLog2;
  u.width = t.blocksAcross;
  u.height = t.blocksDown;
  u.endian = f.endian;
  u.convert = t.conversion;
  return surface_reference::UntileWords(surface_fixture::Guest(), u);
}

std::string Stderr(const std::function<void()>& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TexturePaths : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(surface_fixture::BringUpRenderer()); }
};

TEST_F(TexturePaths, DirectAndStagingGiveTheSameTexels) {
  struct Case {
    const char* what;
    uint32_t format;
    bool tiled;
  };
  const Case cases[] = {
      {"8:8:8:8 tiled", 6, true},       {"8:8:8:8 linear", 6, false},     {"2:10:10:10", 7, true},
      {"16:16", 25, true},              {"16:16 float", 31, true},        {"32 float", 36, true},
      {"1:5:5:5 converted", 3, true},   {"5:6:5 converted", 4, true},     {"4:4:4:4 converted", 15, true},
      {"24-bit depth to float", 22, true},
  };
  uint32_t base = 0x02000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fetch f;
    f.format = c.format;
    f.tiled = c.tiled;
    f.base = base;
    Fetch g = f;
    g.base = base + 0x100000;
    surface_fixture::FillGuest(f.base, 0x100000, c.format * 7 + (c.tiled ? 1 : 0));
    std::memcpy(surface_fixture::Guest() + g.base, surface_fixture::Guest() + f.base, 0x100000);
    base += 0x200000;
    const Loaded direct = Load(f, true);
    const Loaded staged = Load(g, false);
    ASSERT_NE(direct.texture, nullptr);
    ASSERT_NE(staged.texture, nullptr);
    EXPECT_NE(direct.texture->storageViewCount, 0u) << "the direct path";
    EXPECT_EQ(staged.texture->storageViewCount, 0u) << "the staging path";
    const std::vector<float> a = Sampled(direct, f.width, f.height), b = Sampled(staged, f.width, f.height);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0);
    if (c.format == 6) {
      const std::vector<uint32_t> words = ReferenceWords(g);
      uint32_t wrong = 0;
      for (uint32_t i = 0; i < f.width * f.height; ++i)
        for (uint32_t k = 0; k < 4; ++k)
          if (std::lround(b[i * 4 + k] * 255) != static_cast<long>((words[i] >> (8 * k)) & 0xFF) && wrong++ < 4)
            ADD_FAILURE() << "texel " << i << " channel " << k;
      EXPECT_EQ(wrong, 0u);
    }
  }
}

TEST_F(TexturePaths, ADirectCubeSamplesAsItsStagedTwinFaceByFace) {
  Fetch f;
  f.dimension = kDimensionCube;
  f.width = f.height = 40;  // faces 16 KB apart
  f.base = 0x03000000;
  Fetch g = f;
  g.base = 0x03100000;
  surface_fixture::FillGuest(f.base, 0x20000, 31);
  std::memcpy(surface_fixture::Guest() + g.base, surface_fixture::Guest() + f.base, 0x20000);
  Loaded direct, staged;
  renderer_harness::OnCommandProcessor([] { RendererOptions().directCube = true; });
  direct = Load(f, true, kFetchCube);
  renderer_harness::OnCommandProcessor([] { RendererOptions().directCube = false; });
  staged = Load(g, true, kFetchCube);
  ASSERT_NE(direct.texture, nullptr);
  ASSERT_NE(staged.texture, nullptr);
  EXPECT_EQ(direct.texture->storageViewCount, 6u) << "one storage view a face";
  EXPECT_EQ(staged.texture->storageViewCount, 0u);
  const std::vector<float> a = SampledCube(direct, f.width), b = SampledCube(staged, f.width);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0);
  uint32_t wrong = 0;
  for (uint32_t face = 0; face < 6; ++face) {
    const std::vector<uint32_t> words = ReferenceWords(g, face);
    for (uint32_t i = 0; i < f.width * f.height; ++i) {
      const float* texel = &b[(face * f.width * f.height + i) * 4];
      for (uint32_t k = 0; k < 4; ++k)
        if (std::lround(texel[k] * 255) != static_cast<long>((words[i] >> (8 * k)) & 0xFF) && wrong++ < 4)
          ADD_FAILURE() << "face " << face << " texel " << i << " channel " << k;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Texels of mip level `level` that differ from the guest's words where the level lies.
uint32_t WrongMipTexels(const Loaded& loaded, const Fetch& f, uint32_t level) {
  const FetchFields fields = FieldsOf(f);
  const TextureLayout t = LayOutTexture(fields, kFetch2D, true);
  const MipPlacement m = PlaceMip(fields, t, level, 0);
  surface_reference::Untile u;
  u.base = m.source;
  u.tiled = 1;
  u.pitch = m.pitch;
  u.bpbLog2 = 2;
  u.offX = m.offX;
  u.offY = m.offY;
  u.width = m.blocksAcross;
  u.height = m.blocksDown;
  u.endian = f.endian;
  const std::vector<uint32_t> words = surface_reference::UntileWords(surface_fixture::Guest(), u);
  const std::vector<float> texels = Sampled(loaded, m.width, m.height, level);
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < m.width * m.height; ++i)
    for (uint32_t k = 0; k < 4; ++k)
      if (std::lround(texels[i * 4 + k] * 255) != static_cast<long>((words[i] >> (8 * k)) & 0xFF) && wrong++ < 4)
        ADD_FAILURE() << "level " << level << " texel " << i << " channel " << k;
  return wrong;
}

TEST_F(TexturePaths, EveryMipLevelHoldsItsOwnTexels) {
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed mips" : "mips apart");
    Fetch f;
    f.width = f.height = 64;
    f.base = packed ? 0x0A000000 : 0x0A100000;
    f.mipAddress = f.base + 0x10000;
    f.packed = packed;
    surface_fixture::FillGuest(f.base, 0x40000, packed ? 51 : 52);
    const Loaded loaded = Load(f);
    ASSERT_NE(loaded.texture, nullptr);
    EXPECT_EQ(loaded.texture->mipLevels, 7u);
    for (uint32_t level = 1; level <= 6; ++level) EXPECT_EQ(WrongMipTexels(loaded, f, level), 0u) << "level " << level;
  }
}

// A packed tail that starts at level 0 holds every mip at the mip address: a CPU write there
// must make the next fetch load the new mips.
TEST_F(TexturePaths, AWriteToATailFromLevelZeroLoadsTheNewMips) {
  Fetch f;
  f.width = 32;
  f.height = 16;
  f.base = 0x0A200000;
  f.mipAddress = f.base + 0x10000;
  f.packed = true;
  surface_fixture::FillGuest(f.base, 0x20000, 53);
  const Loaded first = Load(f);
  ASSERT_NE(first.texture, nullptr);
  ASSERT_EQ(first.texture->mipLevels, 6u);
  EXPECT_EQ(first.texture->mipLength, 4096u);
  const uint64_t uploads = TextureCounts().uploads;
  surface_fixture::FillGuest(f.mipAddress, 0x1000, 54);
  const Loaded written = Load(f);
  EXPECT_EQ(TextureCounts().uploads, uploads + 1) << "the tail's page was written";
  for (uint32_t level = 1; level <= 5; ++level) EXPECT_EQ(WrongMipTexels(written, f, level), 0u) << "level " << level;
}

TEST_F(TexturePaths, SixtyFourBitTexelsStageEvenWithTheDirectPathOn) {
  Fetch f;
  f.format = 26;
  f.base = 0x03800000;
  surface_fixture::FillGuest(f.base, 0x100000, 26);
  const Loaded loaded = Load(f, true);
  ASSERT_NE(loaded.texture, nullptr);
  EXPECT_EQ(loaded.texture->storageViewCount, 0u);
  const std::vector<float> texels = Sampled(loaded, f.width, f.height);
  const std::vector<uint32_t> words = ReferenceWords(f);
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < f.width * f.height; ++i)
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t expected = (words[i * 2 + k / 2] >> (16 * (k % 2))) & 0xFFFF;
      if (std::lround(texels[i * 4 + k] * 65535) != static_cast<long>(expected) && wrong++ < 4)
        ADD_FAILURE() << "texel " << i << " channel " << k;
    }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(TexturePaths, WhatCantBeMadeGivesThePlaceholderAndItsLineOnce) {
  Fetch huge;
  huge.dimension = kDimension1D;  // 1D widths reach 2^24 texels, beyond any device's 2D images
  huge.width = 20000;
  huge.base = 0x04000000;
  Fetch staged;
  staged.format = 26;  // 2048 x 2048 x 8 bytes: 32 MB, twice a staging slot
  staged.width = staged.height = 2048;
  staged.base = 0x05000000;
  Fetch oblong;
  oblong.dimension = kDimensionCube;
  oblong.width = 64;
  oblong.height = 32;
  oblong.base = 0x04800000;
  Loaded a, b, c;
  uint64_t uploads = 0;
  const std::string printed = Stderr([&] {
    for (int i = 0; i < 2; ++i) a = Load(huge);
    for (int i = 0; i < 2; ++i) c = Load(oblong, true, kFetchCube);
    const uint64_t before = TextureCounts().uploads;
    for (int i = 0; i < 2; ++i) b = Load(staged);
    uploads = TextureCounts().uploads - before;
  });
  EXPECT_EQ(a.view, ThePlaceholders().white2d.view);
  EXPECT_EQ(a.sampler, TheRenderer().defaultSampler);
  EXPECT_EQ(Count(printed, "[renderer] texture 20000x1x1 format 6 is beyond the device's images (largest side "), 1u)
      << printed;
  EXPECT_EQ(c.view, ThePlaceholders().whiteCube.view);
  EXPECT_EQ(Count(printed, "[renderer] cube texture 64x32 format 6 has faces that aren't square: a white placeholder\n"),
            1u);
  EXPECT_EQ(b.view, ThePlaceholders().white2d.view);
  EXPECT_EQ(b.texture, nullptr);
  EXPECT_EQ(Count(printed, "[renderer] texture 2048x2048 format 26 is too large for a staging slot\n"), 1u) << printed;
  EXPECT_EQ(uploads, 2u) << "never loaded, so tried again at the next fetch";
}

TEST_F(TexturePaths, TwoSwizzlesAreTwoViewsOfOneImage) {
  Fetch f;
  f.base = 0x06000000;
  surface_fixture::FillGuest(f.base, 0x100000, 5);
  const size_t textures = TheTextures().byKey.size();
  const Loaded plain = Load(f);
  Fetch swapped = f;
  swapped.swizzle = kZyxw;
  const Loaded other = Load(swapped);
  EXPECT_EQ(TheTextures().byKey.size(), textures + 1);
  ASSERT_EQ(plain.texture, other.texture);
  EXPECT_NE(plain.view, other.view);
  EXPECT_EQ(plain.texture->views.size(), 2u);
  const std::vector<float> a = Sampled(plain, f.width, f.height), b = Sampled(other, f.width, f.height);
  for (uint32_t i = 0; i < f.width * f.height; i += 37) {
    EXPECT_EQ(a[i * 4], b[i * 4 + 2]);
    EXPECT_EQ(a[i * 4 + 1], b[i * 4 + 1]);
    EXPECT_EQ(a[i * 4 + 2], b[i * 4]);
    EXPECT_EQ(a[i * 4 + 3], b[i * 4 + 3]);
  }
}

TEST_F(TexturePaths, ACpuWriteAfterTheLoadLoadsTheNewTexels) {
  Fetch f;
  f.base = 0x07000000;
  surface_fixture::FillGuest(f.base, 0x100000, 9);
  const Loaded first = Load(f);
  const uint64_t uploads = TextureCounts().uploads;
  const Loaded again = Load(f);
  EXPECT_EQ(TextureCounts().uploads, uploads) << "unchanged: not uploaded again";
  EXPECT_EQ(again.view, first.view);
  surface_fixture::FillGuest(f.base, 0x1000, 10);  // the first tile's page, through the guard
  const Loaded written = Load(f);
  EXPECT_EQ(TextureCounts().uploads, uploads + 1);
  const std::vector<float> texels = Sampled(written, f.width, f.height);
  const std::vector<uint32_t> words = ReferenceWords(f);
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < f.width * f.height; ++i)
    if (std::lround(texels[i * 4] * 255) != static_cast<long>(words[i] & 0xFF) && wrong++ < 4)
      ADD_FAILURE() << "texel " << i;
  EXPECT_EQ(wrong, 0u);
}

// In a process of its own, with a device that refuses compute-stored cube images: a direct
// cube falls back to staging with its line, once for the format, and still samples right.
VkResult RefuseStoredCubes(VkDevice device, const VkImageCreateInfo* info, const VkAllocationCallbacks* callbacks,
                           VkImage* image) {
  if ((info->flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) != 0 && (info->usage & VK_IMAGE_USAGE_STORAGE_BIT) != 0)
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  return vkCreateImage(device, info, callbacks, image);
}

TEST(TextureCubeRefused, ARefusedDirectCubeIsStagedAndSaidOnceForItsFormat) {
  renderer_harness::WrapDeviceCommands([](DeviceCommands& commands) { commands.createImage = RefuseStoredCubes; });
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  Fetch f;
  f.dimension = kDimensionCube;
  f.width = f.height = 40;
  f.base = 0x09000000;
  Fetch g = f;
  g.base = 0x09100000;
  surface_fixture::FillGuest(f.base, 0x20000, 41);
  surface_fixture::FillGuest(g.base, 0x20000, 42);
  renderer_harness::OnCommandProcessor([] { RendererOptions().directCube = true; });
  Loaded first, second;
  const std::string printed = Stderr([&] {
    first = Load(f, true, kFetchCube);
    second = Load(g, true, kFetchCube);
  });
  EXPECT_EQ(Count(printed, "[renderer] cube 40x40 format 37 can't be stored directly (image or view refused): staged\n"),
            1u)
      << printed;
  ASSERT_NE(first.texture, nullptr);
  ASSERT_NE(second.texture, nullptr);
  EXPECT_EQ(first.texture->storageViewCount, 0u);
  EXPECT_EQ(second.texture->storageViewCount, 0u);
  EXPECT_TRUE(TheTextures().orderedDirect.empty()) << "a staged cube isn't a direct texture";
  const std::vector<float> texels = SampledCube(first, f.width);
  const std::vector<uint32_t> words = ReferenceWords(f, 5);
  const float* face = &texels[5 * f.width * f.height * 4];
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < f.width * f.height; ++i)
    if (std::lround(face[i * 4 + 2] * 255) != static_cast<long>((words[i] >> 16) & 0xFF) && wrong++ < 4)
      ADD_FAILURE() << "texel " << i;
  EXPECT_EQ(wrong, 0u);
}

// In a process of its own, with the device's recorded dispatches and buffer-to-image copies
// counted: DFMNW_GPU_EXP 4 leaves out a load's untile dispatch, 16 its copy into the image.
// Either way the load counts (the texture is current as of it), and the image holds only what
// was recorded into it: a reload after a CPU write keeps the old texels, or on the staging path
// with no dispatch takes whatever the ring held.
uint32_t g_dispatches = 0, g_copies = 0;
PFN_vkCmdDispatch g_realDispatch = nullptr;
PFN_vkCmdCopyBufferToImage g_realCopy = nullptr;

void CountRecordedWork(DeviceCommands& commands) {
  g_realDispatch = commands.cmdDispatch;
  g_realCopy = commands.cmdCopyBufferToImage;
  commands.cmdDispatch = [](VkCommandBuffer buffer, uint32_t x, uint32_t y, uint32_t z) {
    ++g_dispatches;
    g_realDispatch(buffer, x, y, z);
  };
  commands.cmdCopyBufferToImage = [](VkCommandBuffer buffer, VkBuffer from, VkImage to, VkImageLayout layout,
                                     uint32_t count, const VkBufferImageCopy* regions) {
    ++g_copies;
    g_realCopy(buffer, from, to, layout, count, regions);
  };
}

// Texels whose 8-bit channels aren't the untile shader's words.
uint32_t WrongTexels(const std::vector<float>& texels, const std::vector<uint32_t>& words) {
  uint32_t wrong = 0;
  for (size_t i = 0; i < words.size(); ++i)
    for (uint32_t k = 0; k < 4; ++k)
      if (std::lround(texels[i * 4 + k] * 255) != static_cast<long>((words[i] >> (8 * k)) & 0xFF)) {
        if (wrong < 4) ADD_FAILURE() << "texel " << i << " channel " << k;
        ++wrong;
        break;
      }
  return wrong;
}

TEST(TextureGpuExp, FourLeavesOutTheUntileDispatchAndSixteenTheCopy) {
  renderer_harness::WrapDeviceCommands(CountRecordedWork);
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  ASSERT_EQ(RendererOptions().gpuExp, 0);
  enum Holds { kOldTexels, kNewTexels, kRingBytes };
  struct Case {
    const char* what;
    int32_t gpuExp;
    bool direct;
    uint32_t dispatches, copies;
    Holds holds;
  };
  const Case cases[] = {
      {"4, direct: nothing stores the new texels", 4, true, 0, 0, kOldTexels},
      {"4, staging: the copy takes what the ring held", 4, false, 0, 1, kRingBytes},
      {"16, direct: the direct path copies nothing anyway", 16, true, 1, 0, kNewTexels},
      {"16, staging: untiled into the ring, never copied", 16, false, 1, 0, kOldTexels},
      {"both, staging: nothing recorded at all", 20, false, 0, 0, kOldTexels},
  };
  uint32_t base = 0x0B000000, seed = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fetch f;
    f.base = base;
    base += 0x100000;
    surface_fixture::FillGuest(f.base, 0x10000, seed++);
    g_dispatches = g_copies = 0;
    const Loaded first = Load(f, c.direct);
    ASSERT_NE(first.texture, nullptr);
    EXPECT_EQ(g_dispatches, 1u) << "a plain load";
    EXPECT_EQ(g_copies, c.direct ? 0u : 1u);
    const std::vector<uint32_t> old = ReferenceWords(f);
    surface_fixture::FillGuest(f.base, 0x4000, seed++);  // every page of it, through the guard
    const std::vector<uint32_t> fresh = ReferenceWords(f);
    ASSERT_NE(old, fresh);
    // Nothing is in flight: the ring is the CPU's to fill.
    if (c.holds == kRingBytes) std::memset(TheUploadRing().mapping, 0x5A, kUploadRingBytes);
    const uint64_t uploads = TextureCounts().uploads;
    const uint64_t slices = TextureCounts().directSlices + TextureCounts().stagedSlices;
    g_dispatches = g_copies = 0;
    renderer_harness::OnCommandProcessor([&] { RendererOptions().gpuExp = c.gpuExp; });
    const Loaded reloaded = Load(f, c.direct);
    renderer_harness::OnCommandProcessor([] { RendererOptions().gpuExp = 0; });
    EXPECT_EQ(g_dispatches, c.dispatches);
    EXPECT_EQ(g_copies, c.copies);
    EXPECT_EQ(TextureCounts().uploads, uploads + 1);
    EXPECT_EQ(TextureCounts().directSlices + TextureCounts().stagedSlices, slices + 1) << "the slice is counted";
    ASSERT_EQ(reloaded.texture, first.texture);
    EXPECT_EQ(reloaded.texture->loaded, 1);
    EXPECT_EQ(reloaded.view, first.view);
    Load(f, c.direct);
    EXPECT_EQ(TextureCounts().uploads, uploads + 1) << "current as of the load that recorded less";
    const std::vector<uint32_t> ring(old.size(), 0x5A5A5A5Au);
    const std::vector<uint32_t>& expected = c.holds == kOldTexels ? old : c.holds == kNewTexels ? fresh : ring;
    EXPECT_EQ(WrongTexels(Sampled(reloaded, f.width, f.height), expected), 0u);
  }
  // A texture never loaded still gets its layout barrier, so sampling it is valid.
  Fetch never;
  never.base = base;
  surface_fixture::FillGuest(never.base, 0x4000, seed);
  renderer_harness::OnCommandProcessor([] { RendererOptions().gpuExp = 20; });
  const Loaded blank = Load(never, false);
  renderer_harness::OnCommandProcessor([] { RendererOptions().gpuExp = 0; });
  ASSERT_NE(blank.texture, nullptr);
  EXPECT_EQ(blank.texture->loaded, 1);
  EXPECT_NE(blank.view, ThePlaceholders().white2d.view);
  Sampled(blank, never.width, never.height);
  surface_fixture::ExpectNoValidationMessages();
}

// Run with DFMNW_LOG_UPLOADS set: a texture's first upload inside the window is one line and
// counted by path; outside it nothing is printed.
TEST(TextureUploadLog, AnUploadInTheWindowIsOneLineAndCounted) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  UploadLog* log = TheUploadLog();
  ASSERT_NE(log, nullptr) << "DFMNW_LOG_UPLOADS is set for this run";
  Fetch inside;
  inside.base = 0x08000000;
  Fetch outside = inside;
  outside.base = 0x08100000;
  const uint64_t frame = TheRenderer().frame;
  std::string printed = Stderr([&] {
    renderer_harness::OnCommandProcessor([&] { SetUploadLogWindow(*log, static_cast<uint64_t>(log->first)); });
    Load(inside);
  });
  EXPECT_EQ(printed, fmt::format("[upload] frame {} base 08000000 size 16384 mip 00000000/0 48x40 1/1 levels 1 fmt "
                                 "6/vk37 tiled 1  path direct between-passes reason first | resolve-dest no\n",
                                 frame));
  EXPECT_EQ(log->uploads, 1u);
  EXPECT_EQ(log->bytes, 16384u);
  EXPECT_EQ(log->uploadsEndingPass, 0u);
  EXPECT_EQ(log->paths, (std::map<std::string, uint32_t>{{"direct", 1}}));
  printed = Stderr([&] {
    renderer_harness::OnCommandProcessor([&] { SetUploadLogWindow(*log, static_cast<uint64_t>(log->last) + 1); });
    Load(outside);
  });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(log->uploads, 1u);
}

}  // namespace
}  // namespace gpu::renderer
