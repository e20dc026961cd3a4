// Resolves: the rectangle, the destination range, the clear values, the pipeline variants and
// the once-only keys on the host; on lavapipe, a resolve of a known target into every kind of
// destination word read back as the guest reads it, against the CPU packing model, and what a
// resolve does and doesn't do around its clears.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gpu/register_file.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/resolve.h"
#include "gpu/renderer/resolve_pipelines.h"
#include "gpu/renderer/tiling.h"
#include "gpu/renderer/warn_keys.h"
#include "gpu/renderer/warn_once.h"
#include "tests/gpu/surface_fixture.h"
#include "tools/surface_reference/surface_reference.h"

namespace gpu::renderer {
namespace {

// Scissors that admit a 1280x720 surface, the pixel centre on whole pixels unless asked.
std::vector<uint32_t> Registers(bool halfPixel = true) {
  std::vector<uint32_t> v(0x5000, 0);
  v[0x2081] = 0x80000000u;
  v[0x2082] = 2048u << 16 | 4096u;
  v[0x200F] = 0x3FFFu << 16 | 0x3FFFu;
  v[0x2302] = halfPixel ? 0 : 1;
  return v;
}

TEST(ResolveRules, TheRectangleFromItsVertices) {
  struct Case {
    const char* what;
    float vertices[6];
    bool halfPixel;
    uint32_t pitch;
    ResolveRect rect;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"a whole 1280x720 picture", {0, 0, 1280, 0, 1280, 720}, true, 1280, {0, 0, 1280, 720}},
      {"x 3 to 13 becomes 0 to 16", {3, 0, 13, 0, 13, 8}, false, 1280, {0, 0, 16, 8}},
      {"a right edge past the pitch is cut to it, aligned down", {0, 0, 1300, 0, 1300, 8}, false, 1283, {0, 0, 1280, 8}},
      {"a coordinate that isn't a number is -32768, clamped by the scissors", {nan, 0, 64, 0, 64, 8}, false, 1280,
       {0, 0, 64, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint32_t> v = Registers(c.halfPixel);
    const ResolveRect r = ResolveRectangle(v.data(), c.vertices, c.pitch);
    EXPECT_EQ(r.left, c.rect.left);
    EXPECT_EQ(r.top, c.rect.top);
    EXPECT_EQ(r.right, c.rect.right);
    EXPECT_EQ(r.bottom, c.rect.bottom);
  }
  EXPECT_EQ(ToFixed24_8(std::numeric_limits<float>::quiet_NaN()), -32768 * 256);
  EXPECT_EQ(ToFixed24_8(-std::numeric_limits<float>::infinity()), -32768 * 256);
  EXPECT_EQ(ToFixed24_8(40000.0f), 8388607);
  EXPECT_EQ(ToFixed24_8(-1.5f), -384);
}

TEST(ResolveRules, TheDestinationRange) {
  const ResolveRect whole{0, 0, 1280, 720};
  // 23 rows of 40 tiles of 4 KB with the extent on; 736 x 1280 x 4 bytes with it off.
  ResolveRange r = DestinationRange(whole, 1280, 2, true, 0x01000000);
  EXPECT_EQ(r.start, 0u);
  EXPECT_EQ(r.end, 920u * 4096);
  r = DestinationRange(whole, 1280, 2, false, 0x01000000);
  EXPECT_EQ(r.start, 0u);
  EXPECT_EQ(r.end, 736u * 1280 * 4);
  // The last page is at most 0x1FFFF.
  r = DestinationRange(whole, 1280, 2, true, 0x1FFFF000);
  EXPECT_EQ(r.end, 0x1000u);
  EXPECT_EQ(ResolveBppLog2(2), 0u);
  EXPECT_EQ(ResolveBppLog2(24), 1u);
  EXPECT_EQ(ResolveBppLog2(37), 3u);
  EXPECT_FALSE(ResolveFormatSupported(5));
  EXPECT_FALSE(ResolveFormatSupported(38));
  EXPECT_TRUE(ResolveFormatSupported(33));
}

TEST(ResolveRules, ClearValuesOfEveryFormat) {
  EdramTarget target;
  VkClearValue value{};
  auto colour = [&](VkFormat format, uint32_t c, uint32_t l) {
    target.depth = 0;
    target.vkFormat = format;
    value = ClearValueFor(target, 0, c, l);
    return value.color.float32;
  };
  const float* f = colour(VK_FORMAT_R8G8B8A8_UNORM, 0x80FF0033u, 0);
  EXPECT_FLOAT_EQ(f[0], 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(f[1], 0.0f);
  EXPECT_FLOAT_EQ(f[2], 1.0f);
  EXPECT_FLOAT_EQ(f[3], 0x80 / 255.0f);
  f = colour(VK_FORMAT_A2B10G10R10_UNORM_PACK32, 3u << 30 | 1023u << 20 | 511u, 0);
  EXPECT_FLOAT_EQ(f[0], 511 / 1023.0f);
  EXPECT_FLOAT_EQ(f[2], 1.0f);
  EXPECT_FLOAT_EQ(f[3], 1.0f);
  // A half with exponent 31 is 65504 with its sign.
  f = colour(VK_FORMAT_R16G16B16A16_SFLOAT, 0xFC00u << 16 | 0x3C00u, 0x7E00u << 16 | 0x3800u);
  EXPECT_FLOAT_EQ(f[0], 1.0f);
  EXPECT_FLOAT_EQ(f[1], -65504.0f);
  EXPECT_FLOAT_EQ(f[2], 0.5f);
  EXPECT_FLOAT_EQ(f[3], 65504.0f);
  f = colour(VK_FORMAT_R32G32_SFLOAT, std::bit_cast<uint32_t>(2.5f), std::bit_cast<uint32_t>(-1.0f));
  EXPECT_FLOAT_EQ(f[0], 2.5f);
  EXPECT_FLOAT_EQ(f[1], -1.0f);
  f = colour(VK_FORMAT_R16G16_SNORM, 0xFFFFFFFFu, 0);
  EXPECT_FLOAT_EQ(f[0], 0.0f);

  target.depth = 1;
  target.format = 0;  // 24-bit unorm
  VkClearValue d = ClearValueFor(target, 0xFFFFFF07u, 0, 0);
  EXPECT_FLOAT_EQ(d.depthStencil.depth, 1.0f);
  EXPECT_EQ(d.depthStencil.stencil, 7u);
  target.format = 1;  // 20e4: exponent 15 and mantissa 2^19 is 1.5, clamped to 1
  d = ClearValueFor(target, 0xF0000000u | (1u << 19) << 8, 0, 0);
  EXPECT_FLOAT_EQ(d.depthStencil.depth, 1.0f);
  d = ClearValueFor(target, 14u << 28 | (1u << 19) << 8, 0, 0);  // 1.5 x 2^-1
  EXPECT_FLOAT_EQ(d.depthStencil.depth, 0.75f);
  d = ClearValueFor(target, 4u << 8, 0, 0);  // exponent 0: 4 x 2^-34
  EXPECT_FLOAT_EQ(d.depthStencil.depth, std::ldexp(4.0f, -34));
}

TEST(ResolveRules, PipelineVariantsAndCoalescedFits) {
  EXPECT_TRUE(CoalescedFits({2, 1, 2, 1}));
  EXPECT_TRUE(CoalescedFits({4, 1, 4, 1}));
  EXPECT_FALSE(CoalescedFits({5, 1, 4, 1}));
  EXPECT_TRUE(CoalescedWritesOn(nullptr, 0x10005));
  EXPECT_FALSE(CoalescedWritesOn(nullptr, 0x106B));
  EXPECT_TRUE(CoalescedWritesOn("1", 0x106B));
  EXPECT_FALSE(CoalescedWritesOn("0", 0x10005));
  EXPECT_EQ(ResolveVariantHeader(false, 2, 2, true, std::nullopt, 108),
            "#define TEX_OFFSET\n#define SCALED_FUSE\n#define VT_DEN_X 2u\n#define VT_DEN_Y 2u\n");
  EXPECT_EQ(ResolveVariantHeader(true, 1, 1, true, std::nullopt, 108),
            "#define COALESCED\n#define TEX_OFFSET\n#define SCALED_FUSE\n");
  EXPECT_EQ(ResolveVariantHeader(false, 1, 0, true, RenderScale{1, 1, 10, 9}, 108),
            "#define VT_FIXED_NUM_X 1u\n#define VT_FIXED_DEN_X 1u\n#define VT_FIXED_NUM_Y 10u\n"
            "#define VT_FIXED_DEN_Y 9u\n#define TEX_OFFSET\n#define SCALED_FUSE\n#define VT_TEXEL_Y 1\n");
  EXPECT_EQ(ResolveVariantHeader(false, 1, 1, false, std::nullopt, 116), "#define TEX_OFFSET\n");
  EXPECT_EQ(ResolveVariantHeader(false, 1, 1, false, std::nullopt, 108), "");
}

// The messages whose keys the layouts gave twice now have kinds of their own: both print.
TEST(ResolveRules, MessagesThatSharedAKeyEachPrint) {
  for (size_t i = 0; i < std::size(warn_keys::kAllKinds); ++i)
    for (size_t j = i + 1; j < std::size(warn_keys::kAllKinds); ++j)
      EXPECT_NE(warn_keys::kAllKinds[i], warn_keys::kAllKinds[j]) << i << " " << j;
  constexpr uint32_t kDestination = 0x1F00;
  testing::internal::CaptureStderr();
  WarnOnce(warn_keys::kOcclusionNeither | kDestination, "neither %X", kDestination);
  WarnOnce(warn_keys::kDepthResolveNotDeferred | uint64_t{kDestination} << 8 | 'a', "not deferred %X", kDestination);
  WarnOnce(warn_keys::kOcclusionOpenAtSwap | kDestination, "open %X", kDestination);
  WarnOnce(warn_keys::kShadowResolveDropped | kDestination, "dropped %X", kDestination);
  WarnOnce(0x2900, "verify");
  WarnOnce(warn_keys::kScaledIntoTextures, "scaled");
  WarnOnce(0x2F00, "first deferred");
  WarnOnce(warn_keys::kDepthSwizzleInPlace | 0x500, "swizzle 500");
  WarnOnce(0x3000 + 0x100, "format");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[renderer] neither 1F00\n[renderer] not deferred 1F00\n[renderer] open 1F00\n[renderer] dropped 1F00\n"
            "[renderer] verify\n[renderer] scaled\n[renderer] first deferred\n[renderer] swizzle 500\n"
            "[renderer] format\n");
}

}  // namespace
}  // namespace gpu::renderer
