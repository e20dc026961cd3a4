// Resolves: the rectangle, the destination range, the clear values, the pipeline variants and
// the once-only keys on the host; on lavapipe, a resolve of a known target into every kind of
// destination word read back as the guest reads it, against the CPU packing model, and what a
// resolve does and doesn't do around its clears.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gpu/register_file.h"
#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/front_capture.h"
#include "gpu/renderer/image_memory.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/placeholders.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/resolve.h"
#include "gpu/renderer/render_scale_choice.h"
#include "gpu/renderer/resolve_pipelines.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/resolve_textures.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/texture_release.h"
#include "gpu/renderer/texture_slots.h"
#include "gpu/renderer/tiling.h"
#include "gpu/renderer/untile.h"
#include "gpu/renderer/warn_keys.h"
#include "gpu/renderer/warn_once.h"
#include "settings/store.h"
#include "tests/gpu/resolve_fixture.h"
#include "tests/gpu/surface_fixture.h"
#include "tests/gpu/texture_sampling.h"
#include "tests/gpu/video_fakes.h"
#include "tools/surface_reference/scaled_pool.h"
#include "tools/surface_reference/surface_reference.h"

namespace gpu::renderer {
namespace {

using namespace resolve_fixture;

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
    const std::vector<uint32_t> v = CopyRegisters(c.halfPixel);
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

// QueueClear's list: a clear joins the newest clear of its target when they share a whole edge
// and the value (DFMNW_CLEAR_FLUSH_RECT only), and drops the target's older clears it covers.
TEST(ResolveRules, QueuedClearsJoinAlongAWholeEdgeAndDropWhatTheyCover) {
  EdramTarget t, u;
  for (EdramTarget* target : {&t, &u}) {
    target->vkFormat = VK_FORMAT_R8G8B8A8_UNORM;
    target->guestWidth = 1280;
    target->guestHeight = 2048;
  }
  u.scale = {2, 1, 2, 1};  // its clears in host pixels, twice the guest's
  struct Queue {
    EdramTarget* target;
    int32_t left, top, right, bottom;
    uint32_t colour = 0xFF0000FFu;
  };
  struct Left {
    EdramTarget* target;
    int32_t x, y, width, height;
  };
  struct Case {
    const char* what;
    bool flushRect;
    std::vector<Queue> queued;
    std::vector<Left> left;
  };
  const Case cases[] = {
      {"a clear below the newest joins it", true, {{&t, 0, 0, 64, 32}, {&t, 0, 32, 64, 64}}, {{&t, 0, 0, 64, 64}}},
      {"a clear above the newest joins it", true, {{&t, 0, 32, 64, 64}, {&t, 0, 0, 64, 32}}, {{&t, 0, 0, 64, 64}}},
      {"clears beside it on either side join it",
       true,
       {{&t, 32, 0, 64, 32}, {&t, 0, 0, 32, 32}, {&t, 64, 0, 96, 32}},
       {{&t, 0, 0, 96, 32}}},
      {"another value stays apart",
       true,
       {{&t, 0, 0, 64, 32}, {&t, 0, 32, 64, 64, 0xFF00FF00u}},
       {{&t, 0, 0, 64, 32}, {&t, 0, 32, 64, 32}}},
      {"an edge shared in part stays apart",
       true,
       {{&t, 0, 0, 64, 32}, {&t, 0, 32, 48, 64}},
       {{&t, 0, 0, 64, 32}, {&t, 0, 32, 48, 32}}},
      {"corners that touch stay apart",
       true,
       {{&t, 0, 0, 64, 32}, {&t, 64, 32, 128, 64}},
       {{&t, 0, 0, 64, 32}, {&t, 64, 32, 64, 32}}},
      {"only the target's newest clear is looked at",
       true,
       {{&t, 0, 0, 64, 32}, {&t, 200, 0, 264, 32}, {&t, 0, 32, 64, 64}},
       {{&t, 0, 0, 64, 32}, {&t, 200, 0, 64, 32}, {&t, 0, 32, 64, 32}}},
      {"another target's newer clear doesn't hide the target's newest",
       true,
       {{&t, 0, 0, 64, 32}, {&u, 0, 0, 8, 8}, {&t, 0, 32, 64, 64}},
       {{&u, 0, 0, 16, 16}, {&t, 0, 0, 64, 64}}},
      {"without DFMNW_CLEAR_FLUSH_RECT nothing joins",
       false,
       {{&t, 0, 0, 64, 32}, {&t, 0, 32, 64, 64}},
       {{&t, 0, 0, 64, 32}, {&t, 0, 32, 64, 32}}},
      {"the target's covered clears go, whatever their value; another target's and those covered in part stay",
       false,
       {{&t, 8, 8, 16, 16, 0xFF00FF00u}, {&u, 4, 4, 8, 8}, {&t, 60, 0, 80, 8}, {&t, 0, 0, 64, 64}},
       {{&u, 8, 8, 8, 8}, {&t, 60, 0, 20, 8}, {&t, 0, 0, 64, 64}}},
      {"a joined clear drops what only the union covers",
       true,
       {{&t, 8, 24, 16, 40}, {&t, 0, 0, 64, 32}, {&t, 0, 32, 64, 64}},
       {{&t, 0, 0, 64, 64}}},
      {"edges are clamped to the target, and an empty rectangle queues nothing",
       true,
       {{&t, -8, -8, 2000, 16}, {&t, 1300, 0, 1400, 16}, {&t, 0, 20, 0, 40}},
       {{&t, 0, 0, 1280, 16}}},
  };
  RegisterFile* const savedRegisters = TheRenderer().registers;
  const bool savedFlushRect = RendererOptions().clearFlushRect;
  TheRenderer().registers = &gpu::Registers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RendererOptions().clearFlushRect = c.flushRect;
    PendingClears().clear();
    for (const Queue& q : c.queued) {
      gpu::Registers().values[0x231E] = q.colour;
      q.target->QueueClear(q.left, q.top, q.right, q.bottom);
    }
    const std::vector<PendingClear>& clears = PendingClears();
    ASSERT_EQ(clears.size(), c.left.size());
    for (size_t i = 0; i < clears.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(clears[i].target, c.left[i].target);
      EXPECT_EQ(PassArea(clears[i].x, clears[i].y, clears[i].width, clears[i].height),
                PassArea(c.left[i].x, c.left[i].y, c.left[i].width, c.left[i].height));
    }
  }
  // The joined clear keeps the value they share.
  EXPECT_FLOAT_EQ(PendingClears().back().value.color.float32[0], 1.0f);
  PendingClears().clear();
  RendererOptions().clearFlushRect = savedFlushRect;
  TheRenderer().registers = savedRegisters;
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


// --- on lavapipe ---

// A resolve of (0,0)-(width,32) of colour target 0 in the case's formats into dest, against
// the packing model.
void ResolveAndCompare(const ResolveCase& c, uint32_t dest, int32_t width) {
  SCOPED_TRACE(c.what);
  EdramTarget* target = ColourTarget(c.colourFormat);
  ASSERT_NE(target, nullptr);
  Upload(*target, TargetBytes(c.colourFormat, target->hostWidth, target->hostHeight));
  std::memset(surface_fixture::Guest() + dest, 0xCD, 0x40000);
  SetUpCopy(c, false, 0, 0, width, 32, 0, dest);
  RunResolve();
  ExpectGuestWords(ExpectedWords(c, static_cast<uint32_t>(width), 32, nullptr, dest));
}

TEST(Resolves, EveryDestinationFormatFromEachSourceEqualsThePackingModel) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  const ResolveCase cases[] = {
      {"8:8:8:8, endian 2", 0, 6, 2},
      {"8:8:8:8, endian 0, red/blue swapped", 0, 6, 0, 0, true},
      {"format 14, endian 1", 0, 14, 1},
      {"10:10:10:2, endian 3", 0, 7, 3},
      {"5:6:5 (16-bit), endian 1", 0, 4, 1},
      {"1:5:5:5, endian 2", 0, 3, 2},
      {"4:4:4:4, endian 0", 0, 15, 0},
      {"8:8 (16-bit)", 0, 10, 1},
      {"16-bit unorm", 0, 24, 2},
      {"8-bit", 0, 2, 2},
      {"16:16 snorm", 0, 25, 2},
      {"half float from the float target, bias -1, swapped", 7, 30, 1, -1, true},
      {"two halves", 7, 31, 2},
      {"float", 7, 36, 2},
      {"16:16:16:16 snorm, endian 2", 0, 26, 2},
      {"16:16:16:16 snorm, endian 4: all eight bytes reversed", 0, 26, 4},
      {"16:16:16:16 snorm, endian 5: each word reversed in its place", 0, 26, 5},
      {"two floats, endian 7: each word reversed in its place", 7, 37, 7},
      {"four halves from the float target", 7, 32, 2},
      {"two floats", 7, 37, 0},
  };
  for (const ResolveCase& c : cases) ResolveAndCompare(c, kDest, 64);
  surface_fixture::ExpectNoValidationMessages();
}

// Guest memory is bound as four 128 MB parts on this device: a destination that begins in one
// part and ends in the next stores each word into the part that holds it.
TEST(Resolves, ADestinationAcrossTwoPartsOfGuestMemoryEqualsThePackingModel) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  constexpr uint32_t kAcross = 0x07FFF800u;  // 2 KB before the second part
  const ResolveCase cases[] = {
      {"8:8:8:8, endian 2", 0, 6, 2},
      {"5:6:5 (16-bit), endian 1", 0, 4, 1},
      {"8-bit", 0, 2, 2},
      {"16:16:16:16 snorm, endian 2", 0, 26, 2},
  };
  for (const ResolveCase& c : cases) ResolveAndCompare(c, kAcross, 128);
  surface_fixture::ExpectNoValidationMessages();
}

// A resolve whose open command buffer is old enough for the copies' submission at its end:
// its guarded write must name that submission, or a guest read of the destination waits for
// a submission that nothing opens while the command processor idles.
uint64_t g_resolveWriteSubmission = 0;
void (*g_noteGpuWrite)(uint32_t, uint32_t, uint64_t, const char*) = nullptr;

TEST(Resolves, TheSubmissionAtTheResolvesEndCarriesItsGuardedWrite) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  const ResolveCase c{"8_8_8_8", 0, 6, 2};
  SetUpCopy(c, false, 0, 0, 32, 16);
  ColourTarget(0);
  GuardEntryPoints& calls = GuardCalls();
  const GuardEntryPoints saved = calls;
  g_noteGpuWrite = saved.noteGpuWrite;
  g_resolveWriteSubmission = 0;
  calls.noteGpuWrite = [](uint32_t address, uint32_t size, uint64_t submission, const char* reason) {
    if (std::strcmp(reason, "resolve") == 0) g_resolveWriteSubmission = submission;
    g_noteGpuWrite(address, size, submission, reason);
  };
  bool recording = true;
  uint64_t next = 0;
  renderer_harness::OnCommandProcessor([&] {
    BeginCommandBuffer();
    // Past the copies' starvation age (1 ms): the resolve's end submits (the GPU is idle).
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Resolve();
    recording = Slots().recording;
    next = Slots().nextSubmission;
    SubmitAndWaitIdle();
  });
  calls = saved;
  EXPECT_FALSE(recording) << "the resolve's end didn't submit";
  ASSERT_NE(g_resolveWriteSubmission, 0u);
  EXPECT_LT(g_resolveWriteSubmission, next) << "the write waits for a submission not yet opened";
  surface_fixture::ExpectNoValidationMessages();
}

TEST(Resolves, ADepthSourceWritesFormat22WhateverTheDestinationSays) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  const ResolveCase c{"depth", 0, 6, 2};
  SetUpCopy(c, true, 0, 0, 32, 16);
  // A depth clear to the far plane first, then the resolve of it.
  uint32_t* v = renderer_harness::Registers().values;
  v[0x231D] = 0xFFFFFF00u;
  renderer_harness::OnCommandProcessor([&] {
    EdramTarget* depth = GetEdramTarget(0x400, 0, true, kSurfacePitch);
    depth->QueueClear(0, 0, 128, 64);
    SubmitAndWaitIdle();
  });
  std::memset(surface_fixture::Guest() + kDest, 0xCD, 0x40000);
  RunResolve();
  const float far = 1.0f;
  ExpectGuestWords(ExpectedWords({"depth", 0, 22, 2}, 32, 16, &far));
  EXPECT_EQ(surface_reference::ReadWord(surface_fixture::Guest(), kDest), Swap(0xFFFFFF00u));
  surface_fixture::ExpectNoValidationMessages();
}

// The fused store into a cached texture: a depth resolve with texConvert 4 reads the far plane
// back as 1.0, beside the guest words 0xFFFFFF00.
TEST(Resolves, AFusedStoreOfTheFarPlaneReadsOne) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  uint32_t* v = renderer_harness::Registers().values;
  v[0x231D] = 0xFFFFFF00u;
  surface_fixture::StorageImage texture = surface_fixture::MakeStorageImage(VK_FORMAT_R32_UINT, 32, 16);
  std::memset(surface_fixture::Guest() + kDest, 0xCD, 0x40000);
  renderer_harness::OnCommandProcessor([&] {
    EdramTarget* depth = GetEdramTarget(0x400, 0, true, kSurfacePitch);
    depth->QueueClear(0, 0, 128, 64);
    BeginCommandBuffer();
    FlushPendingClears(*depth, std::nullopt);
    BeginCommandBuffer();
    WatchRange(kDest, 0x40000);
    ResolvePush push;
    push.size[0] = 32;
    push.size[1] = 16;
    push.destBase = kDest;
    push.destPitch = kSurfacePitch;
    push.format = 22;
    push.endian = 2;
    push.flags = 2;
    push.srcSize[0] = depth->hostWidth;
    push.srcSize[1] = depth->hostHeight;
    push.texWrite = 1;
    push.texEndian = 2;
    push.texConvert = 4;
    push.texWidth = 32;
    push.texHeight = 16;
    PushedSet set;
    set.GuestMemory();
    set.Image(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, depth->sampleView);
    set.GuestMemoryStandIn(2);
    set.GuestMemoryStandIn(3);
    set.Image(4, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, texture.view);
    set.Image(5, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, ThePlaceholders().storage.view);
    Dispatch(GetResolvePipeline(false, RenderScale{}), TheResolvePipelines().layout, set, &push,
             TheResolvePipelines().pushSize, 4, 2);
    // As the resolve tells the write guard what it wrote.
    guard::NoteWrite(kDest, 0x40000, 2, kDest);
    GuardRange(kDest, 0x40000, true, "resolve", 0);
    guard::ReprotectRange(kDest, 0x40000);
    FullBarrier();
    SubmitAndWaitIdle();
  });
  for (uint32_t word : surface_fixture::ImageWords(texture)) ASSERT_EQ(word, std::bit_cast<uint32_t>(1.0f));
  EXPECT_EQ(surface_reference::ReadWord(surface_fixture::Guest(), kDest), Swap(0xFFFFFF00u));
  surface_fixture::DestroyStorageImage(texture);
  surface_fixture::ExpectNoValidationMessages();
}

TEST(Resolves, WhatAResolveDoesAroundItsClears) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  EdramTarget* target = ColourTarget(0);
  uint32_t* v = renderer_harness::Registers().values;
  v[0x231E] = 0xFF00FF00u;
  auto pendingOf = [&] {
    size_t n = 0;
    for (const PendingClear& c : PendingClears()) n += c.target == target ? 1 : 0;
    return n;
  };
  renderer_harness::OnCommandProcessor([] { SubmitAndWaitIdle(); });
  PendingClears().clear();
  testing::internal::CaptureStderr();
  // Format 5: its line once, and the clear still queued.
  for (int i = 0; i < 2; ++i) {
    SetUpCopy({"format 5", 0, 5, 2}, false, 0, 0, 64, 32, 0x100);
    renderer_harness::OnCommandProcessor([] { Resolve(); });
  }
  EXPECT_EQ(pendingOf(), 1u);
  // A surface pitch of 0: nothing, not even the fetch constant's line.
  PendingClears().clear();
  SetUpCopy({"pitch 0", 0, 6, 2}, false, 0, 0, 64, 32, 0x100);
  v[0x2000] = 0;
  v[0x4801] = 0;
  renderer_harness::OnCommandProcessor([] { Resolve(); });
  EXPECT_EQ(pendingOf(), 0u);
  // An empty rectangle clears nothing.
  SetUpCopy({"empty", 0, 6, 2}, false, 8, 0, 8, 32, 0x100);
  renderer_harness::OnCommandProcessor([] { Resolve(); });
  EXPECT_EQ(pendingOf(), 0u);
  // A colour clear with a depth source warns once and clears no colour target.
  for (int i = 0; i < 2; ++i) {
    SetUpCopy({"depth source", 0, 6, 2}, true, 0, 0, 64, 32, 0x100);
    v[0x2319] = 0;
    renderer_harness::OnCommandProcessor([] { Resolve(); });
  }
  EXPECT_EQ(pendingOf(), 0u);
  // An unexpected fetch constant.
  SetUpCopy({"fetch", 0, 6, 2}, false, 0, 0, 64, 32, 0x100);
  v[0x4801] = 5u << 2 | 2;
  renderer_harness::OnCommandProcessor([] { Resolve(); });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[renderer] resolve to texture format 5 not implemented\n"
            "[renderer] color clear requested with a depth resolve source\n"
            "[renderer] resolve with unexpected vertex fetch constant 03F00003 00000016\n");
  EXPECT_EQ(PendingClears().size(), 0u);
  renderer_harness::OnCommandProcessor([] { SubmitAndWaitIdle(); });
  surface_fixture::ExpectNoValidationMessages();
}

// The target's RGBA8 texels with the clears painted over them in order.
std::vector<uint8_t> Painted(std::vector<uint8_t> rgba, uint32_t width, const std::vector<PendingClear>& clears) {
  for (const PendingClear& c : clears)
    for (int32_t y = c.y; y < c.y + c.height; ++y)
      for (int32_t x = c.x; x < c.x + c.width; ++x)
        for (int i = 0; i < 4; ++i)
          rgba[(size_t(y) * width + x) * 4 + i] = uint8_t(std::lround(c.value.color.float32[i] * 255.0f));
  return rgba;
}

VkClearValue Colour(float r, float g, float b) {
  VkClearValue v{};
  v.color.float32[0] = r;
  v.color.float32[1] = g;
  v.color.float32[2] = b;
  v.color.float32[3] = 1.0f;
  return v;
}

// With the resolve's host rectangle, FlushPendingClears runs the target's clears that touch it
// or a clear kept before them, examined newest first in one pass; the others go back to the end
// of the list in their order, after another target's. Without a rectangle it runs them all.
TEST(Resolves, FlushingTakesTheClearsThatTouchTheRectangleOrAKeptClear) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  EdramTarget* t = ColourTarget(0);
  EdramTarget* u = nullptr;
  renderer_harness::OnCommandProcessor([&] { u = GetEdramTarget(0x200, 0, false, kSurfacePitch); });
  ASSERT_NE(t, nullptr);
  ASSERT_NE(u, nullptr);
  const std::vector<uint8_t> texels = TargetBytes(0, t->hostWidth, t->hostHeight);
  Upload(*t, texels);
  const PassArea rect{0, 0, 32, 32};
  const PendingClear a{t, 40, 0, 16, 8, Colour(1, 0, 0)};   // touches only b
  const PendingClear b{t, 24, 0, 24, 8, Colour(0, 1, 0)};   // touches the rectangle
  const PendingClear other{u, 0, 0, 64, 64, Colour(1, 1, 1)};
  const PendingClear c{t, 0, 48, 16, 8, Colour(0, 0, 1)};   // touches only d, which is out
  const PendingClear d{t, 8, 52, 16, 8, Colour(1, 0, 1)};   // touches nothing
  const PendingClear e{t, 48, 4, 16, 16, Colour(0, 1, 1)};  // touches a alone, which is kept after it
  PendingClears() = {a, b, other, c, d, e};
  renderer_harness::OnCommandProcessor([&] {
    BeginCommandBuffer();
    FlushPendingClears(*t, rect);
    SubmitAndWaitIdle();
  });
  auto same = [](const PendingClear& x, const PendingClear& y) {
    return x.target == y.target && x.x == y.x && x.y == y.y && x.width == y.width && x.height == y.height;
  };
  auto expectList = [&](const std::vector<PendingClear>& expected) {
    const std::vector<PendingClear>& list = PendingClears();
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) EXPECT_TRUE(same(list[i], expected[i])) << i;
  };
  expectList({other, c, d, e});
  EXPECT_TRUE(renderer_harness::ReadImage(t->image.image, t->hostWidth, t->hostHeight, 4) ==
              Painted(texels, t->hostWidth, {a, b}));
  renderer_harness::OnCommandProcessor([&] {
    BeginCommandBuffer();
    FlushPendingClears(*t, std::nullopt);
    SubmitAndWaitIdle();
  });
  expectList({other});
  EXPECT_TRUE(renderer_harness::ReadImage(t->image.image, t->hostWidth, t->hostHeight, 4) ==
              Painted(texels, t->hostWidth, {a, b, c, d, e}));
  PendingClears().clear();
  surface_fixture::ExpectNoValidationMessages();
}

// DFMNW_CLEAR_FLUSH_RECT: a resolve reads the clear that reaches into its rectangle and leaves
// one away from it pending; without it both are run before the copy.
TEST(Resolves, AResolveFlushesOnlyTheClearsOfItsRectangleWithClearFlushRect) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  EdramTarget* t = ColourTarget(0);
  ASSERT_NE(t, nullptr);
  const ResolveCase c{"8:8:8:8, endian 2", 0, 6, 2};
  uint32_t* v = renderer_harness::Registers().values;
  v[0x231E] = 0xFF00FF00u;  // green
  const float green[4] = {0, 1, 0, 1};
  const uint32_t clearWord = surface_reference::Swap(surface_reference::ResolvePack32(6, green), 2);
  for (bool flushRect : {true, false}) {
    SCOPED_TRACE(flushRect ? "DFMNW_CLEAR_FLUSH_RECT on" : "off");
    Upload(*t, TargetBytes(0, t->hostWidth, t->hostHeight));
    std::memset(surface_fixture::Guest() + kDest, 0xCD, 0x40000);
    PendingClears().clear();
    renderer_harness::OnCommandProcessor([&] {
      RendererOptions().clearFlushRect = flushRect;
      t->QueueClear(48, 16, 96, 24);  // reaches into x 48-63 of the rectangle's rows 16-23
      t->QueueClear(0, 40, 64, 48);   // below the rectangle
    });
    ASSERT_EQ(PendingClears().size(), 2u);
    SetUpCopy(c, false, 0, 0, 64, 32);
    RunResolve();
    renderer_harness::OnCommandProcessor([] { RendererOptions().clearFlushRect = false; });
    std::vector<std::pair<uint32_t, uint32_t>> expected = ExpectedWords(c, 64, 32, nullptr);
    for (uint32_t y = 16; y < 24; ++y)
      for (uint32_t x = 48; x < 64; ++x) expected[y * 64 + x].second = clearWord;
    ExpectGuestWords(expected);
    if (flushRect) {
      ASSERT_EQ(PendingClears().size(), 1u);
      EXPECT_EQ(PendingClears()[0].y, 40);
    } else {
      EXPECT_TRUE(PendingClears().empty());
    }
  }
  PendingClears().clear();
  surface_fixture::ExpectNoValidationMessages();
}

// The guarded range of a resolve of (64,32)-(128,64) at pitch 128: with DFMNW_RESOLVE_EXTENT
// on (the default) the 4 KB tiles 6 and 7 it touches, with it off every row from the
// destination's start.
std::pair<uint32_t, uint32_t> g_resolveWrite;

std::pair<uint32_t, uint32_t> GuardedResolveWrite() {
  SetUpCopy({"8_8_8_8", 0, 6, 2}, false, 64, 32, 128, 64);
  ColourTarget(0);
  GuardEntryPoints& calls = GuardCalls();
  const GuardEntryPoints saved = calls;
  g_noteGpuWrite = saved.noteGpuWrite;
  g_resolveWrite = {};
  calls.noteGpuWrite = [](uint32_t address, uint32_t size, uint64_t submission, const char* reason) {
    if (std::strcmp(reason, "resolve") == 0) g_resolveWrite = {address, size};
    g_noteGpuWrite(address, size, submission, reason);
  };
  RunResolve();
  calls = saved;
  return g_resolveWrite;
}

TEST(Resolves, TheGuardedRangeIsTheTilesTheRectangleTouches) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  EXPECT_EQ(GuardedResolveWrite(), std::make_pair(kDest + 0x6000, 0x2000u));
  surface_fixture::ExpectNoValidationMessages();
}

TEST(ResolveExtentOff, TheGuardedRangeIsEveryRowFromTheDestination) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  EXPECT_EQ(GuardedResolveWrite(), std::make_pair(kDest, 64u * 128 * 4));
  surface_fixture::ExpectNoValidationMessages();
}

// A resolve's log line: every field of the copy registers; its vertices under the pitch filter.
void SetUpLoggedCopy(uint32_t pitch) {
  SetUpCopy({"logged", 0, 6, 2, -2, true}, false, 8, 16, 40, 32);
  uint32_t* v = renderer_harness::Registers().values;
  v[0x2000] = pitch;
  v[0x231A] = 64u << 16 | pitch;
  v[0x2080] = (static_cast<uint32_t>(-3) & 0x7FFF) | 5u << 16;  // window offset, not enabled
  v[0x231D] = 0xFFFFFF00u;
  v[0x231E] = 0x11223344u;
}

std::string LoggedResolves(uint32_t pitch, int count = 1) {
  SetUpLoggedCopy(pitch);
  testing::internal::CaptureStderr();
  renderer_harness::OnCommandProcessor([&] {
    for (int i = 0; i < count; ++i) {
      BeginCommandBuffer();
      Resolve();
    }
    SubmitAndWaitIdle();
  });
  return testing::internal::GetCapturedStderr();
}

std::string LogLine(uint32_t pitch) {
  char line[400];
  std::snprintf(line, sizeof line,
                "[resolve] rect (8,16)-(40,32) wo (-3,5) woEn 0 src 0 pitch %u msaa 0 | dest 03000000 pitch %u h 64 "
                "info 013E0302 (fmt 6 endian 2 swap 1 bias -2) | ctl 00000000 color 00000000 depth 00000400 clear "
                "c11223344 dFFFFFF00\n",
                pitch, pitch);
  return line;
}

// The targets of both pitches exist first: their lines aren't the log's.
void MakeLoggedTargets() {
  renderer_harness::OnCommandProcessor([] {
    GetEdramTarget(0, 0, false, kSurfacePitch);
    GetEdramTarget(0, 0, false, 256);
    SubmitAndWaitIdle();
  });
}

size_t LogLines(const std::string& log) {
  size_t n = 0;
  for (size_t at = log.find("[resolve] rect "); at != std::string::npos; at = log.find("[resolve] rect ", at + 1)) ++n;
  return n;
}

// DFMNW_LOG_RESOLVES: every resolve's line without its vertices, 200 in the run at most.
TEST(ResolveLog, EveryResolveHasItsLineUpTo200) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  MakeLoggedTargets();
  EXPECT_EQ(LogResolvesPitch(), -1);
  EXPECT_EQ(LoggedResolves(kSurfacePitch), LogLine(kSurfacePitch));
  EXPECT_EQ(LoggedResolves(256), LogLine(256));
  const std::string rest = LoggedResolves(kSurfacePitch, 205);
  EXPECT_EQ(LogLines(rest), 198u);
  EXPECT_EQ(LoggedResolves(kSurfacePitch), "");
  surface_fixture::ExpectNoValidationMessages();
}

// DFMNW_LOG_RESOLVES_PITCH=128: the resolves of that surface pitch with their vertices as read.
TEST(ResolveLogPitch, TheResolvesOfThePitchWithTheirVertices) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  MakeLoggedTargets();
  EXPECT_EQ(LogResolvesPitch(), 128);
  EXPECT_EQ(LoggedResolves(kSurfacePitch), LogLine(kSurfacePitch) +
                                               "[resolve]   v0.x = 8.0\n[resolve]   v0.y = 16.0\n"
                                               "[resolve]   v1.x = 40.0\n[resolve]   v1.y = 16.0\n"
                                               "[resolve]   v2.x = 40.0\n[resolve]   v2.y = 32.0\n");
  EXPECT_EQ(LoggedResolves(256), "");
  surface_fixture::ExpectNoValidationMessages();
}

// At the render scale in force (2x, 3/2 or the texel axis 1x10/9 in the entries), a resolve
// averages each guest pixel's host pixels by their overlap: exact where a guest pixel's host
// pixels agree, within one unit of an 8-bit channel elsewhere.
TEST(ResolvesScaled, GuestWordsAreTheBoxFilterOfTheHostPixels) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  constexpr uint32_t kPitch = 640;  // inside the scaled pitches
  EdramTarget* target = nullptr;
  renderer_harness::OnCommandProcessor([&] {
    target = GetEdramTarget(0, 0, false, kPitch);
    SubmitAndWaitIdle();
  });
  ASSERT_NE(target, nullptr);
  const RenderScale scale = target->scale;
  ASSERT_FALSE(scale.xNum == scale.xDen && scale.yNum == scale.yDen) << "the entry sets a scale";
  for (bool uniform : {true, false}) {
    SCOPED_TRACE(uniform ? "uniform guest pixels" : "detail inside guest pixels");
    // Host texel (hx, hy): the guest pixel's own colour when uniform, else its own. On a texel
    // axis host pixels straddle guest pixels, so there the colour is that of a block of den
    // guest pixels, which begins and ends on whole host pixels.
    const uint32_t blockX = scale.xDen > 2 ? scale.xDen : 1, blockY = scale.yDen > 2 ? scale.yDen : 1;
    auto host = [&](uint32_t hx, uint32_t hy, uint32_t c) -> uint32_t {
      if (uniform) {
        const uint32_t gx = hx * scale.xDen / scale.xNum / blockX, gy = hy * scale.yDen / scale.yNum / blockY;
        return (gx * 7 + gy * 3 + c * 50) & 255;
      }
      return (hx * 13 + hy * 5 + c * 71) & 255;
    };
    std::vector<uint8_t> bytes(size_t{target->hostWidth} * target->hostHeight * 4);
    for (uint32_t hy = 0; hy < target->hostHeight; ++hy)
      for (uint32_t hx = 0; hx < target->hostWidth; ++hx)
        for (uint32_t c = 0; c < 4; ++c) bytes[(size_t{hy} * target->hostWidth + hx) * 4 + c] = uint8_t(host(hx, hy, c));
    Upload(*target, bytes);
    std::memset(surface_fixture::Guest() + kDest, 0xCD, 0x40000);
    SetUpCopy({"scaled", 0, 6, 0}, false, 0, 0, 64, 32);
    uint32_t* v = renderer_harness::Registers().values;
    v[0x2000] = kPitch;
    v[0x231A] = 64u << 16 | kPitch;
    RunResolve();
    // A guest pixel g covers [g num, (g + 1) num) of a grid where a host pixel is den long.
    auto overlap = [](uint32_t g, uint32_t h, uint32_t num, uint32_t den) {
      const int64_t lo = std::max<int64_t>(int64_t{g} * num, int64_t{h} * den);
      const int64_t hi = std::min<int64_t>(int64_t{g + 1} * num, int64_t{h + 1} * den);
      return hi > lo ? static_cast<double>(hi - lo) : 0.0;
    };
    uint32_t worst = 0, exactMisses = 0;
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        const uint32_t word =
            surface_reference::ReadWord(surface_fixture::Guest(), kDest + surface_reference::Tiled2DOffset(x, y, kPitch, 2));
        for (uint32_t c = 0; c < 4; ++c) {
          double sum = 0;
          for (uint32_t hy = y * scale.yNum / scale.yDen; hy <= (y + 1) * scale.yNum / scale.yDen && hy < target->hostHeight; ++hy)
            for (uint32_t hx = x * scale.xNum / scale.xDen; hx <= (x + 1) * scale.xNum / scale.xDen && hx < target->hostWidth; ++hx)
              sum += host(hx, hy, c) * overlap(x, hx, scale.xNum, scale.xDen) * overlap(y, hy, scale.yNum, scale.yDen);
          const double expected = sum / (double(scale.xNum) * scale.yNum);
          const uint32_t got = (word >> (8 * c)) & 255;
          const uint32_t off = static_cast<uint32_t>(std::lround(std::fabs(got - expected) + 0.4999));
          worst = std::max(worst, off);
          if (uniform && got != static_cast<uint32_t>(std::lround(expected))) ++exactMisses;
        }
      }
    EXPECT_LE(worst, 1u);
    EXPECT_EQ(exactMisses, 0u);
  }
  surface_fixture::ExpectNoValidationMessages();
}

// --- scaled-resolve memory, at the scale of the entry (every scaled resolve wanted) ---

constexpr uint32_t kScaledPitch = 640;  // inside the scaled pitches
// The resolve covers tiles 0 and 1 of tile row 0 and the top half of tiles 20 and 21: its
// range is pages 0 to 21, most of which it covers not at all.
constexpr int32_t kScaledRight = 64, kScaledBottom = 48;
constexpr uint32_t kScaledPages = 22;

bool ScratchEntry() {
  const char* direct = std::getenv("DFMNW_SCALED_DIRECT");
  return direct != nullptr && direct[0] == '0';
}

// The scaled target's host pixels; another seed draws other ones.
uint8_t HostByte(uint32_t hx, uint32_t hy, uint32_t c, uint32_t seed = 0) {
  return uint8_t((hx * 13 + hy * 5 + c * 71 + (hx >> 3) * 7 + seed * 29) & 255);
}

uint32_t HostWord(uint32_t hx, uint32_t hy) {
  float c[4];
  for (uint32_t i = 0; i < 4; ++i) c[i] = HostByte(hx, hy, i) / 255.0f;
  return surface_reference::ResolvePack32(6, c);
}

EdramTarget* ScaledTarget(uint32_t seed = 0) {
  EdramTarget* target = nullptr;
  renderer_harness::OnCommandProcessor([&] {
    target = GetEdramTarget(0, 0, false, kScaledPitch);
    SubmitAndWaitIdle();
  });
  std::vector<uint8_t> bytes(size_t{target->hostWidth} * target->hostHeight * 4);
  for (uint32_t hy = 0; hy < target->hostHeight; ++hy)
    for (uint32_t hx = 0; hx < target->hostWidth; ++hx)
      for (uint32_t c = 0; c < 4; ++c)
        bytes[(size_t{hy} * target->hostWidth + hx) * 4 + c] = HostByte(hx, hy, c, seed);
  Upload(*target, bytes);
  return target;
}

void ScaledResolve(int32_t right = kScaledRight, int32_t bottom = kScaledBottom) {
  SetUpCopy({"scaled", 0, 6, 0}, false, 0, 0, right, bottom);
  uint32_t* v = renderer_harness::Registers().values;
  v[0x2000] = kScaledPitch;
  v[0x231A] = 64u << 16 | kScaledPitch;
  RunResolve();
}

// Every sample of every texel of the range's pages, as the pool and page table hold them:
// the host pixel it stands for inside the rectangle, the texel's guest word elsewhere.
void ExpectPoolSamples(const RenderScale& scale) {
  const ScaledMemoryState& m = TheScaledMemory();
  const std::vector<uint8_t> tableBytes = renderer_harness::ReadBuffer(m.table, 4 * kScaledPageCount);
  const std::vector<uint8_t> poolBytes = renderer_harness::ReadBuffer(m.pool, m.poolBytes);
  auto word = [](const std::vector<uint8_t>& bytes, size_t index) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + 4 * index, 4);
    return w;
  };
  const surface_reference::PoolAxis ax{scale.xNum, scale.xDen}, ay{scale.yNum, scale.yDen};
  const uint32_t slotWords = surface_reference::PoolSlotWords(ax, ay);
  ASSERT_EQ(m.slotWords, slotWords);
  uint32_t checked = 0, wrong = 0;
  std::set<uint32_t> slots;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < kScaledPitch; ++x) {
      const uint32_t a = kDest + surface_reference::Tiled2DOffset(x, y, kScaledPitch, 2);
      const uint32_t page = (a & 0x1FFFFFFFu) >> 12;
      if (page - (kDest >> 12) >= kScaledPages) continue;
      const uint32_t slot = word(tableBytes, page);
      if (slot == 0) {
        if (wrong++ < 5) ADD_FAILURE() << "page " << page << " has no slot";
        continue;
      }
      slots.insert(slot);
      const bool inside = x < uint32_t(kScaledRight) && y < uint32_t(kScaledBottom);
      const uint32_t guest = surface_reference::ReadWord(surface_fixture::Guest(), a);
      uint32_t i0, i1, j0, j1;
      surface_reference::OwnedSamples(x, ax, i0, i1);
      surface_reference::OwnedSamples(y, ay, j0, j1);
      for (uint32_t j = j0; j < j1; ++j)
        for (uint32_t i = i0; i < i1; ++i) {
          const uint32_t at = (slot - 1) * slotWords + surface_reference::PoolWordOf((a & 4095) >> 2, i, j, ax, ay);
          const uint32_t expected =
              inside ? HostWord(surface_reference::HostOfSample(x, i, ax), surface_reference::HostOfSample(y, j, ay))
                     : guest;
          ++checked;
          if (word(poolBytes, at) != expected && wrong++ < 5)
            ADD_FAILURE() << std::hex << "texel " << std::dec << x << "," << y << " sample " << i << "," << j
                          << std::hex << ": " << word(poolBytes, at) << ", expected " << expected;
        }
    }
  EXPECT_EQ(wrong, 0u) << "of " << checked;
  EXPECT_EQ(slots.size(), kScaledPages) << "each page its own slot";
}

// At a whole scale, each guest word of the rectangle that the resolve wrote beside its samples:
// every channel the average of its scale.x x scale.y host pixels (within one level, the
// device's float rounding).
void ExpectGuestWordsAverageTheirHostPixels(const RenderScale& scale) {
  ASSERT_TRUE(scale.xDen == 1 && scale.yDen == 1);
  uint32_t wrong = 0;
  for (uint32_t y = 0; y < uint32_t(kScaledBottom); ++y)
    for (uint32_t x = 0; x < uint32_t(kScaledRight); ++x) {
      const uint32_t got = surface_reference::ReadWord(
          surface_fixture::Guest(), kDest + surface_reference::Tiled2DOffset(x, y, kScaledPitch, 2));
      for (uint32_t c = 0; c < 4; ++c) {
        double sum = 0;
        for (uint32_t j = 0; j < scale.yNum; ++j)
          for (uint32_t i = 0; i < scale.xNum; ++i) sum += HostByte(x * scale.xNum + i, y * scale.yNum + j, c);
        const double expected = sum / (scale.xNum * scale.yNum);
        const double channel = (got >> (8 * c)) & 255;
        if (std::fabs(channel - expected) > 1.0 && wrong++ < 5)
          ADD_FAILURE() << "guest pixel " << x << "," << y << " channel " << c << ": " << channel << ", expected "
                        << expected;
      }
    }
  EXPECT_EQ(wrong, 0u);
}

// The resolve's scaled write (coalesced or per-thread as the entry says) and the slot fill
// around it, against the CPU layout, and at a whole scale its guest words; then the same
// resolve again fills nothing.
TEST(ScaledMemory, ResolvesWriteEveryHostSampleIntoTheirSlots) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  EdramTarget* target = ScaledTarget();
  const RenderScale scale = target->scale;
  ASSERT_FALSE(scale == kOneToOne) << "the entry sets a scale";
  surface_fixture::FillGuest(kDest, kScaledPages * 4096, 47);
  const ScaledMemoryState& m = TheScaledMemory();
  const bool first = m.setUps == 0;
  testing::internal::CaptureStderr();
  ScaledResolve();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(m.enabled);
  if (first) {
    const uint32_t slotWords = SlotWords(scale.xNum, scale.yNum, scale.xDen, scale.yDen);
    const char* coalesce = std::getenv("DFMNW_SCALED_COALESCE");
    const bool coalesced = coalesce == nullptr || coalesce[0] != '0';
    const std::string line = "[renderer] scaled resolve memory: " + std::to_string((16u << 20) / (4 * slotWords)) +
                             " slots of " + std::to_string(slotWords / 256) + " KB (16 MB), scale " +
                             FormatScale(scale) + ", " + (coalesced ? "coalesced" : "per-thread") +
                             " writes, textures " + (ScratchEntry() ? "through a scratch buffer" : "stored directly") +
                             " (";
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(m.coalesced, coalesced);
  }
  ExpectPoolSamples(scale);
  if (scale.xDen == 1 && scale.yDen == 1) ExpectGuestWordsAverageTheirHostPixels(scale);
  const uint64_t fills = m.fills, uploads = m.tableUploads;
  ScaledResolve();
  EXPECT_EQ(m.fills, fills) << "its pages are current";
  EXPECT_EQ(m.tableUploads, uploads) << "no page-table entry changed";
  // A CPU write into page 3 makes that page alone stale: the next resolve fills it again.
  surface_reference::WriteWord(surface_fixture::Guest(), kDest + 3 * 4096 + 8, 0x12345678u);
  EXPECT_FALSE(SlotsCurrent(kDest, kScaledPages * 4096, 0));
  EXPECT_TRUE(SlotsCurrent(kDest + 4 * 4096, 4096, 0));
  ScaledResolve();
  EXPECT_EQ(m.fills, fills + 1);
  ExpectPoolSamples(scale);
  surface_fixture::ExpectNoValidationMessages();
}

// The scaled-texture read shader, into a storage image and into a buffer, gives back the
// host pixels the resolve wrote, byte-swapped as asked.
TEST(ScaledMemory, TheScaledTextureReadGivesBackTheHostPixels) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  EdramTarget* target = ScaledTarget();
  const RenderScale scale = target->scale;
  ScaledResolve();
  ScaledMemoryState& m = TheScaledMemory();
  ASSERT_TRUE(m.enabled);
  // Both variants, whichever the device chose.
  renderer_harness::OnCommandProcessor([&] {
    const bool direct = m.direct;
    m.direct = !direct;
    MakeScaledPipelines();
    m.direct = direct;
  });
  const surface_reference::PoolAxis ax{scale.xNum, scale.xDen}, ay{scale.yNum, scale.yDen};
  const uint32_t width = surface_reference::FirstHostPixel(kScaledRight, ax);
  const uint32_t height = surface_reference::FirstHostPixel(kScaledBottom, ay);
  ScaledReadPush push;
  push.base = kDest;
  push.pitch = kScaledPitch;
  push.width = width;
  push.height = height;
  push.endian = 2;
  push.slotWords = m.slotWords;
  push.scale[0] = scale.xNum;
  push.scale[1] = scale.yNum;
  push.den[0] = scale.xDen;
  push.den[1] = scale.yDen;
  surface_fixture::StorageImage image = surface_fixture::MakeStorageImage(VK_FORMAT_R32_UINT, width, height);
  const VkDeviceSize bytes = VkDeviceSize{width} * height * 4;
  vk_harness::Buffer buffer = vk_harness::CreateBuffer(bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  renderer_harness::OnCommandProcessor([&] {
    BeginCommandBuffer();
    for (bool toBuffer : {false, true}) {
      PushedSet set;
      set.Buffer(0, m.bound.pool);
      set.Buffer(1, m.bound.table);
      if (toBuffer)
        set.Buffer(2, {buffer.buffer, 0, bytes});
      else
        set.Image(2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, image.view);
      Dispatch(toBuffer ? m.readBuffer : m.readDirect, set, &push, sizeof push, (width + 7) / 8, (height + 7) / 8);
    }
    FullBarrier();
    SubmitAndWaitIdle();
  });
  const std::vector<uint32_t> direct = surface_fixture::ImageWords(image);
  std::vector<uint32_t> viaBuffer(size_t{width} * height);
  std::memcpy(viaBuffer.data(), buffer.mapped, bytes);
  uint32_t wrong = 0;
  for (uint32_t hy = 0; hy < height; ++hy)
    for (uint32_t hx = 0; hx < width; ++hx) {
      const uint32_t expected = Swap(HostWord(hx, hy));
      const size_t at = size_t{hy} * width + hx;
      if ((direct[at] != expected || viaBuffer[at] != expected) && wrong++ < 5)
        ADD_FAILURE() << std::hex << "host " << std::dec << hx << "," << hy << std::hex << ": " << direct[at]
                      << " and " << viaBuffer[at] << ", expected " << expected;
    }
  EXPECT_EQ(wrong, 0u);
  surface_fixture::DestroyStorageImage(image);
  vk_harness::DestroyBuffer(buffer);
  surface_fixture::ExpectNoValidationMessages();
}

// The compute pipelines bound while the test has swapped the renderer's entry for this one:
// only "dfmnw-cp" records, and the test runs it joined.
std::vector<VkPipeline> g_computeBound;
PFN_vkCmdBindPipeline g_bindPipeline = nullptr;
void RecordComputeBind(VkCommandBuffer commands, VkPipelineBindPoint point, VkPipeline pipeline) {
  if (point == VK_PIPELINE_BIND_POINT_COMPUTE) g_computeBound.push_back(pipeline);
  g_bindPipeline(commands, point, pipeline);
}

// A front buffer that scaled resolves made is captured from the pool at host resolution (for a
// texel axis through the pipeline made for that scale) until the CPU writes into it; then at
// 1x from guest memory.
TEST(ScaledMemory, TheCaptureReadsTheFrontBufferAtHostResolution) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  video_fakes::Install();
  EdramTarget* target = ScaledTarget();
  const RenderScale scale = target->scale;
  constexpr uint32_t kWidth = kScaledPitch, kHeight = 64;
  ScaledResolve(kWidth, kHeight);
  uint32_t fetch[6] = {0x80000000u | (kWidth / 32) << 22, kDest | 6, 0, 0x688u << 1, 0, 0};
  auto capture = [&] {
    video_fakes::Take();
    testing::internal::CaptureStderr();
    g_computeBound.clear();
    g_bindPipeline = std::exchange(Vk().cmdBindPipeline, RecordComputeBind);
    renderer_harness::OnCommandProcessor([&] { EXPECT_TRUE(CaptureFrontBuffer(fetch, kWidth, kHeight, 0, 0, 0)); });
    Vk().cmdBindPipeline = g_bindPipeline;
    const std::string log = testing::internal::GetCapturedStderr();
    video_fakes::Call submit;
    for (const video_fakes::Call& call : video_fakes::Take())
      if (call.name == "submit") submit = call;
    return std::make_pair(log, submit);
  };
  const surface_reference::PoolAxis ax{scale.xNum, scale.xDen}, ay{scale.yNum, scale.yDen};
  const uint32_t hostWidth = surface_reference::FirstHostPixel(kWidth, ax);
  const uint32_t hostHeight = surface_reference::FirstHostPixel(kHeight, ay);
  auto [log, submit] = capture();
  EXPECT_NE(log.find("[renderer] front image " + std::to_string(hostWidth) + "x" + std::to_string(hostHeight) +
                     " (host resolution)\n"),
            std::string::npos)
      << log;
  ASSERT_EQ(submit.width, hostWidth);
  ASSERT_EQ(submit.height, hostHeight);
  // The untile pipeline: on a texel axis (a denominator above 2) the one made for this scale.
  const UntilePipelines& untile = TheUntilePipelines();
  const auto bound = [](VkPipeline pipeline) {
    return std::find(g_computeBound.begin(), g_computeBound.end(), pipeline) != g_computeBound.end();
  };
  if (scale.xDen > 2 || scale.yDen > 2) {
    ASSERT_TRUE(untile.frontFixedMade);
    EXPECT_EQ(untile.frontFixedScale, scale);
    EXPECT_TRUE(bound(untile.frontFixed.pipeline)) << "the fixed-scale pipeline untiles";
    EXPECT_FALSE(bound(untile.front.pipeline));
  } else {
    EXPECT_TRUE(bound(untile.front.pipeline));
    EXPECT_FALSE(untile.frontFixedMade && bound(untile.frontFixed.pipeline));
  }
  std::vector<uint8_t> expected(size_t{hostWidth} * hostHeight * 4);
  for (uint32_t hy = 0; hy < hostHeight; ++hy)
    for (uint32_t hx = 0; hx < hostWidth; ++hx) {
      surface_reference::FrontPixel(HostWord(hx, hy), 6, 0x688, &expected[(size_t{hy} * hostWidth + hx) * 4]);
      expected[(size_t{hy} * hostWidth + hx) * 4 + 3] = 255;
    }
  EXPECT_TRUE(renderer_harness::ReadImage(submit.image, hostWidth, hostHeight, 4) == expected);
  // One word written by the CPU: that capture is 1x, the reference's picture of guest memory.
  surface_reference::WriteWord(surface_fixture::Guest(), kDest + 0x2468, 0xFF00FF00u);
  std::tie(log, submit) = capture();
  EXPECT_NE(log.find("[renderer] front image 640x64 (1x)\n"), std::string::npos) << log;
  ASSERT_EQ(submit.width, kWidth);
  EXPECT_TRUE(bound(untile.front.pipeline)) << "guest memory at 1x: the general pipeline";
  surface_reference::Front f;
  f.base = kDest;
  f.pitch = kWidth;
  f.tiled = true;
  f.format = 6;
  f.swizzle = 0x688;
  f.width = kWidth;
  f.height = kHeight;
  EXPECT_TRUE(renderer_harness::ReadImage(submit.image, kWidth, kHeight, 4) ==
              surface_reference::FrontPicture(surface_fixture::Guest(), f));
  renderer_harness::OnCommandProcessor([] { SubmitAndWaitIdle(); });
  surface_fixture::ExpectNoValidationMessages();
}

// A scaled texture over the resolve's range holds its host pixels after StoreScaled, stored
// straight into its storage view or, in the scratch entry, through the scratch buffer, which
// bounds the textures it can store.
TEST(ScaledMemory, AScaledTextureStoresTheHostPixels) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  EdramTarget* target = ScaledTarget();
  const RenderScale scale = target->scale;
  ScaledResolve();
  const ScaledMemoryState& m = TheScaledMemory();
  ASSERT_TRUE(m.enabled);
  EXPECT_EQ(m.direct, !ScratchEntry());
  const surface_reference::PoolAxis ax{scale.xNum, scale.xDen}, ay{scale.yNum, scale.yDen};
  Texture texture;
  texture.width = surface_reference::FirstHostPixel(kScaledRight, ax);
  texture.height = surface_reference::FirstHostPixel(kScaledBottom, ay);
  texture.scaled = 1;
  renderer_harness::OnCommandProcessor([&] {
    ImageRequest request;
    request.format = VK_FORMAT_R32_UINT;
    request.extent = {texture.width, texture.height, 1};
    request.usage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    CreateImage(texture.image, request);
  });
  if (m.direct) {
    texture.storageViews[0] = texture.image.view;
    texture.storageViewCount = 1;
  }
  const uint64_t stores = TextureCounts().scaledStores;
  renderer_harness::OnCommandProcessor([&] {
    BeginCommandBuffer();
    texture.StoreScaled(kDest, kScaledPitch, 2);
    SubmitAndWaitIdle();
  });
  EXPECT_EQ(TextureCounts().scaledStores, stores + 1);
  const std::vector<uint8_t> bytes = renderer_harness::ReadImage(texture.image.image, texture.width, texture.height, 4);
  uint32_t wrong = 0;
  for (uint32_t hy = 0; hy < texture.height; ++hy)
    for (uint32_t hx = 0; hx < texture.width; ++hx) {
      uint32_t word;
      std::memcpy(&word, bytes.data() + (size_t{hy} * texture.width + hx) * 4, 4);
      if (word != Swap(HostWord(hx, hy)) && wrong++ < 5)
        ADD_FAILURE() << "host " << hx << "," << hy << ": " << std::hex << word;
    }
  EXPECT_EQ(wrong, 0u);
  if (!m.direct) {
    // 4000 x 4000 x 4 bytes is more than the scratch buffer's 1600x1600 guest texels at the scale.
    texture.width = texture.height = 4000;
    testing::internal::CaptureStderr();
    renderer_harness::OnCommandProcessor([&] { texture.StoreScaled(kDest, kScaledPitch, 2); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[renderer] scaled texture 4000x4000 is larger than the scratch buffer\n");
    EXPECT_EQ(TextureCounts().scaledStores, stores + 1);
  }
  texture.storageViewCount = 0;
  texture.image.Destroy();
  surface_fixture::ExpectNoValidationMessages();
}

// The frame end's change of scale: the memory is set up again at its next scaled resolve for
// the new scale (a pool large enough stays), and at 1x its buffers go. The entry's scale comes
// back at the end.
TEST(ScaledMemory, AScaleChangeSetsTheMemoryUpAgainAndFreesItAt1x) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  ScaledTarget();
  ScaledResolve();
  const ScaledMemoryState& m = TheScaledMemory();
  ASSERT_TRUE(m.enabled);
  const RenderScale entry = RenderScales().inForce;
  const RenderScale other = entry == RenderScale{3, 2, 3, 2} ? RenderScale{2, 1, 2, 1} : RenderScale{3, 2, 3, 2};
  const VkBuffer pool = m.pool;
  renderer_harness::OnCommandProcessor([&] { SwitchRenderScale(other, "test"); });
  EXPECT_EQ(ScaledMemory(), nullptr);
  EXPECT_TRUE(m.tables.pageSlot.empty()) << "the CPU tables are freed";
  EXPECT_EQ(m.pool, pool) << "kept for the next scale";
  EXPECT_FALSE(SlotsCurrent(kDest, 4096, 0));
  ScaledTarget();
  testing::internal::CaptureStderr();
  ScaledResolve();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[renderer] scaled resolve memory: "), std::string::npos) << log;
  EXPECT_NE(log.find(", scale " + FormatScale(other) + ", "), std::string::npos) << log;
  ASSERT_TRUE(m.enabled);
  EXPECT_EQ(m.pool, pool) << "16 MB again: the pool stays";
  EXPECT_EQ(m.slotWords, SlotWords(other.xNum, other.yNum, other.xDen, other.yDen));
  ExpectPoolSamples(other);
  renderer_harness::OnCommandProcessor([&] { SwitchRenderScale(kOneToOne, "test"); });
  EXPECT_EQ(m.pool, VK_NULL_HANDLE);
  EXPECT_EQ(m.table, VK_NULL_HANDLE);
  EXPECT_EQ(ScaledMemory(), nullptr);
  renderer_harness::OnCommandProcessor([&] { SwitchRenderScale(entry, "test"); });
  surface_fixture::ExpectNoValidationMessages();
}

// --- the Internal Resolution setting at run time, every range kept only when wanted ---

constexpr settings::Id kInternalResolution = 18;

// `frames` frame ends on "dfmnw-cp"; what they printed.
std::string EndFrames(uint32_t frames) {
  static uint64_t frame = 1;
  testing::internal::CaptureStderr();
  renderer_harness::OnCommandProcessor([&] {
    for (uint32_t k = 0; k < frames; ++k) EndFrame(frame++);
  });
  return testing::internal::GetCapturedStderr();
}

// 2x, 1x and 2x again through the setting: a capture of the front buffer at a raised scale asks
// for its scaled copy before the memory exists, so the next resolve into it sets the memory up
// (once a scale) and the capture after it is at host resolution; from the frame end at 1x the
// memory is gone and the captures are 1x.
TEST(ScaledSetting, TheInternalResolutionChangesTheCapturesAndTheMemory) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  ASSERT_FALSE(RenderScales().forced) << "the entry leaves DFMNW_RENDER_SCALE unset";
  video_fakes::Install();
  FrameEndInputs().pictureArea = [] { return std::make_pair(1280u, 720u); };
  constexpr uint32_t kWidth = kScaledPitch, kHeight = 64;
  const uint32_t fetch[6] = {0x80000000u | (kWidth / 32) << 22, kDest | 6, 0, 0x688u << 1, 0, 0};
  // The front image's size and kind as the capture's hand-over says.
  auto capture = [&] {
    video_fakes::Take();
    renderer_harness::OnCommandProcessor([&] { EXPECT_TRUE(CaptureFrontBuffer(fetch, kWidth, kHeight, 0, 0, 0)); });
    uint32_t width = 0;
    for (const video_fakes::Call& call : video_fakes::Take())
      if (call.name == "submit") width = call.width;
    return width;
  };
  auto resolve = [&] {
    ScaledTarget();
    testing::internal::CaptureStderr();
    ScaledResolve(kWidth, kHeight);
    return testing::internal::GetCapturedStderr();
  };
  const std::string memoryLine = "[renderer] scaled resolve memory: ";
  auto expectSetUp = [&](const std::string& log) {
    EXPECT_NE(log.find(memoryLine + "1024 slots of 16 KB (16 MB), scale 2x2, "), std::string::npos) << log;
    EXPECT_EQ(log.find(memoryLine), log.rfind(memoryLine)) << log;
    EXPECT_NE(ScaledMemory(), nullptr);
  };
  settings::Set(kInternalResolution, 4);
  EXPECT_NE(EndFrames(1).find("[renderer] internal resolution 1x1 -> 2x2 (2560x1440, "), std::string::npos);
  ASSERT_EQ(RenderScales().inForce, (RenderScale{2, 1, 2, 1}));
  // Nothing wanted the range yet: the resolve writes 1x only, the capture is 1x and asks.
  EXPECT_EQ(resolve().find(memoryLine), std::string::npos);
  EXPECT_EQ(ScaledMemory(), nullptr);
  EXPECT_EQ(capture(), kWidth);
  EndFrames(1);
  // The next resolve sets the memory up and keeps its scaled copy; the capture reads it.
  expectSetUp(resolve());
  EXPECT_EQ(capture(), 2 * kWidth);
  EndFrames(1);
  EXPECT_EQ(resolve().find(memoryLine), std::string::npos) << "set up once a scale";
  EXPECT_EQ(capture(), 2 * kWidth);
  // 1x: the memory goes at the frame end, and the captures are 1x however wanted the range is.
  settings::Set(kInternalResolution, 2);
  EXPECT_NE(EndFrames(1).find("[renderer] internal resolution 2x2 -> 1x1 ("), std::string::npos);
  EXPECT_EQ(ScaledMemory(), nullptr);
  EXPECT_EQ(TheScaledMemory().pool, VK_NULL_HANDLE) << "freed at 1x";
  for (int frame = 0; frame < 2; ++frame) {
    EXPECT_EQ(resolve().find(memoryLine), std::string::npos);
    EXPECT_EQ(capture(), kWidth);
    EndFrames(1);
  }
  // 2x again: the range was wanted within the last 120 frames, so the first resolve sets the
  // memory up again and the capture after it reads the host pixels.
  settings::Set(kInternalResolution, 4);
  EXPECT_NE(EndFrames(1).find("[renderer] internal resolution 1x1 -> 2x2 (2560x1440, "), std::string::npos);
  EXPECT_EQ(ScaledMemory(), nullptr);
  EXPECT_EQ(capture(), kWidth) << "nothing scaled is current after the change";
  EndFrames(1);
  expectSetUp(resolve());
  EXPECT_EQ(capture(), 2 * kWidth);
  renderer_harness::OnCommandProcessor([] { SubmitAndWaitIdle(); });
  surface_fixture::ExpectNoValidationMessages();
}

// What the "[perf]" line and the memory-use figures read of the scaled memory: slots assigned
// once a page (counted on across a scale change's reset), host bytes resolved per resolve,
// fresh slots only while pages lack current ones, and the three buffers' bytes.
TEST(ScaledMemory, TheStatisticsCountSlotsHostBytesAndBuffers) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  EdramTarget* target = ScaledTarget();
  const RenderScale scale = target->scale;
  const surface_reference::PoolAxis ax{scale.xNum, scale.xDen}, ay{scale.yNum, scale.yDen};
  const uint64_t hostBytes = 4ull * surface_reference::FirstHostPixel(kScaledRight, ax) *
                             surface_reference::FirstHostPixel(kScaledBottom, ay);
  const auto counters = [] {
    ScaledCounters c;
    GetCounters(c);
    return c;
  };
  ScaledResolve();
  const ScaledCounters before = counters();
  // Set up again from empty tables, as after a change of scale: every page takes a slot anew.
  renderer_harness::OnCommandProcessor([] { ResetScaledResolveMemory(false); });
  ScaledResolve();
  EXPECT_TRUE(FreshSlotsFilled());
  const ScaledCounters first = counters();
  EXPECT_EQ(first.slotAllocations, before.slotAllocations + kScaledPages);
  EXPECT_EQ(first.evictions, before.evictions) << "the pool holds the 22 pages";
  EXPECT_EQ(first.bytesResolved, before.bytesResolved + hostBytes);
  ScaledResolve();
  EXPECT_FALSE(FreshSlotsFilled()) << "every page is current";
  const ScaledCounters again = counters();
  EXPECT_EQ(again.slotAllocations, first.slotAllocations);
  EXPECT_EQ(again.bytesResolved, first.bytesResolved + hostBytes);
  // A texture's scaled check over resolved pages is served; one over pages no resolve wrote
  // falls back to 1x, counted once while no page is stamped.
  renderer_harness::OnCommandProcessor([] {
    EXPECT_TRUE(ScaledCopyCurrent(0x1234, kDest, 4096, 1));
    for (int fetch = 0; fetch < 2; ++fetch) EXPECT_FALSE(ScaledCopyCurrent(0x5678, kDest + 0x100000, 4096, 1));
    TheTextures().scaledChecks.clear();
  });
  EXPECT_EQ(counters().fallbacksTo1x, again.fallbacksTo1x + 1);
  // 16 MB of pool, 512 KB of page table, and the scratch buffer of 1600x1600 guest texels
  // only when textures aren't stored directly.
  const uint64_t scratch = ScratchEntry() ? 4ull * surface_reference::FirstHostPixel(1600, ax) *
                                                surface_reference::FirstHostPixel(1600, ay)
                                          : 0;
  EXPECT_EQ(ScaledResolveBytes(), (16ull << 20) + (512ull << 10) + scratch);
  MemoryUse use;
  GetMemoryBudget(use);
  EXPECT_EQ(use.scaledBytes, ScaledResolveBytes());
  surface_fixture::ExpectNoValidationMessages();
}

// A released scaled texture takes its owner off the pages of its range, and off no other.
TEST(ScaledMemory, AReleasedScaledTextureForgetsOnlyItsOwnPages) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  ScaledTarget();
  ScaledResolve();
  ScaledMemoryState& m = TheScaledMemory();
  ASSERT_TRUE(m.enabled);
  const uint32_t page = kDest >> 12;
  Texture texture, other;
  texture.scaled = 1;
  texture.base = kDest + 0x800;  // pages 0 and 1 of the range
  texture.length = 0x1000;
  std::vector<const Texture*>& owners = m.tables.pageOwner;
  owners[page] = owners[page + 1] = owners[page + 2] = &texture;
  owners[page + 3] = &other;
  renderer_harness::OnCommandProcessor([&] { texture.Release(); });
  EXPECT_EQ(owners[page], nullptr);
  EXPECT_EQ(owners[page + 1], nullptr);
  EXPECT_EQ(owners[page + 2], &texture) << "past its range";
  EXPECT_EQ(owners[page + 3], &other);
  owners[page + 2] = owners[page + 3] = nullptr;
  surface_fixture::ExpectNoValidationMessages();
}

// A pool the device can't allocate: both lines once, no memory for as long as the scale lasts,
// and the resolves go on at 1x. Its own process: the allocation wrapper goes in before set-up.
PFN_vkAllocateMemory g_allocateMemory = nullptr;
bool g_refusePool = false;

TEST(ScaledMemoryRefused, AFailedAllocationLeavesTexturesAt1x) {
  renderer_harness::WrapDeviceCommands([](DeviceCommands& commands) {
    g_allocateMemory = commands.allocateMemory;
    commands.allocateMemory = [](VkDevice device, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks* a,
                                 VkDeviceMemory* memory) {
      if (g_refusePool && info->allocationSize >= (16u << 20)) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
      return g_allocateMemory(device, info, a, memory);
    };
  });
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  ScaledTarget();
  std::memset(surface_fixture::Guest() + kDest, 0xCD, kScaledPages * 4096);
  g_refusePool = true;
  testing::internal::CaptureStderr();
  ScaledResolve();
  ScaledResolve();
  const std::string log = testing::internal::GetCapturedStderr();
  g_refusePool = false;
  EXPECT_EQ(log,
            "[renderer] scaled pool: vkAllocateMemory (16 MB) failed\n"
            "[renderer] scaled resolve memory unavailable: textures stay 1x\n");
  EXPECT_EQ(ScaledMemory(), nullptr);
  EXPECT_EQ(TheScaledMemory().pool, VK_NULL_HANDLE);
  EXPECT_EQ(TheScaledMemory().table, VK_NULL_HANDLE);
  // The 1x words are there all the same.
  EXPECT_NE(surface_reference::ReadWord(surface_fixture::Guest(), kDest), 0xCDCDCDCDu);
  surface_fixture::ExpectNoValidationMessages();
}

TEST(Resolves, PipelinesOfScaledSourcesAndTheirLines) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  testing::internal::CaptureStderr();
  renderer_harness::OnCommandProcessor([] {
    GetResolvePipeline(false, {3, 2, 3, 2});
    GetResolvePipeline(false, {2, 1, 2, 1});
    GetResolvePipeline(true, {2, 1, 2, 1});
    GetResolvePipeline(false, {1, 1, 10, 9});
    GetResolvePipeline(false, {3, 2, 3, 2});  // made once
  });
  const std::string log = testing::internal::GetCapturedStderr();
  const char* expected[] = {"[renderer] resolve pipeline for scale denominators 2x2, scaled source made (",
                            "[renderer] resolve pipeline for scale denominators 1x1, scaled source made (",
                            "[renderer] resolve pipeline for scale denominators 1x1, coalesced, scaled source made (",
                            "[renderer] resolve pipeline for scale denominators 1xtexel, scaled source made ("};
  size_t at = 0;
  for (const char* line : expected) {
    at = log.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
  }
  size_t lines = 0;
  for (char ch : log) lines += ch == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 4u) << log;
  surface_fixture::ExpectNoValidationMessages();
}

// --- textures at the scale (their own process: no capture has wanted their range yet) ---

constexpr uint32_t kTextureHeight = 64;  // 640 x 64 texels of format 6: 40 whole pages

// Slot 0: the 640x64 tiled format-6 texture at kDest, endian 0, X Y Z W, nearest filters.
void SetScaledTextureFetch() {
  uint32_t* v = &renderer_harness::Registers().values[kTextureFetchRegister];
  v[0] = 0x80000000u | (kScaledPitch / 32) << 22 | 2;
  v[1] = kDest | 6;
  v[2] = (kScaledPitch - 1) | (kTextureHeight - 1) << 13;
  v[3] = 0x688u << 1;
  v[4] = 0;
  v[5] = 1u << 9;
}

// The texture as a draw into a scaled target looks it up (a resolve's vertices take slot 0's
// fetch constant).
VkImageView LoadScaledTexture(VkSampler& sampler) {
  SetScaledTextureFetch();
  VkImageView view = VK_NULL_HANDLE;
  renderer_harness::OnCommandProcessor([&] {
    TheTextureSlots().drawScaled = true;
    view = LoadTexture(0, kFetch2D, sampler);
    SubmitAndWaitIdle();
  });
  return view;
}

const Texture* ScaledTextureAt(uint32_t base) {
  for (const auto& [key, texture] : TheTextures().byKey)
    if (texture->base == base && texture->scaled != 0) return texture.get();
  return nullptr;
}

// Every host texel of the texture sampled at its centre is the host pixel drawn there.
void ExpectHostPixelsSampled(VkImageView view, VkSampler sampler, uint32_t width, uint32_t height, uint32_t seed) {
  std::vector<texture_sampling::Point> points;
  std::vector<surface_reference::Rgba> want;
  for (uint32_t hy = 0; hy < height; ++hy)
    for (uint32_t hx = 0; hx < width; ++hx) {
      points.push_back({(hx + 0.5f) / width, (hy + 0.5f) / height, 0, 0});
      want.push_back({HostByte(hx, hy, 0, seed) / 255.0f, HostByte(hx, hy, 1, seed) / 255.0f,
                      HostByte(hx, hy, 2, seed) / 255.0f, HostByte(hx, hy, 3, seed) / 255.0f});
    }
  EXPECT_TRUE(texture_sampling::SameInEightBits(texture_sampling::SampleOnDevice(view, sampler, kFetch2D, points), want,
                                                points));
}

// A texture over pages that scaled resolves made current is a scaled copy at the host size,
// stored from the pool; it samples the host pixels, not their 1x box filter.
TEST(ScaledTextures, ATextureOverScaledPagesSamplesTheHostPixels) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  EdramTarget* target = ScaledTarget();
  const RenderScale scale = target->scale;
  ScaledResolve(kScaledPitch, kTextureHeight);
  ASSERT_NE(ScaledMemory(), nullptr);
  const uint64_t stores = TextureCounts().scaledStores;
  VkSampler sampler = VK_NULL_HANDLE;
  const VkImageView view = LoadScaledTexture(sampler);
  const Texture* texture = ScaledTextureAt(kDest);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(TextureCounts().scaledStores, stores + 1);
  const uint32_t width = HostAxis(kScaledPitch, scale.xNum, scale.xDen);
  const uint32_t height = HostAxis(kTextureHeight, scale.yNum, scale.yDen);
  EXPECT_EQ(texture->width, width);
  EXPECT_EQ(texture->height, height);
  EXPECT_EQ(texture->guestWidth, kScaledPitch);
  EXPECT_EQ(texture->guestHeight, kTextureHeight);
  const bool direct = TheScaledMemory().direct;
  EXPECT_EQ(texture->storageViewCount, direct ? 1u : 0u);
  EXPECT_EQ(TheTextures().scaledStores.count(kDest), direct ? 1u : 0u) << "only a stored image takes resolves";
  ExpectHostPixelsSampled(view, sampler, width, height, 0);
  // A draw into 1x targets samples the 1x texture of the same memory.
  SetScaledTextureFetch();
  renderer_harness::OnCommandProcessor([&] {
    TheTextureSlots().drawScaled = false;
    EXPECT_NE(LoadTexture(0, kFetch2D, sampler), view);
    SubmitAndWaitIdle();
  });
  // A CPU write into its pages: the next look-up finds them stale and loads the texture at 1x.
  surface_reference::WriteWord(surface_fixture::Guest(), kDest + 8, 0x01020304u);
  EXPECT_NE(LoadScaledTexture(sampler), view);
  EXPECT_EQ(TextureCounts().scaledStores, stores + 1);
  renderer_harness::OnCommandProcessor([] { ReleaseCachedTextures(); });
  surface_fixture::ExpectNoValidationMessages();
}

// A resolve into a loaded scaled texture's range stores into the texture too: alone when no
// other range wants a scaled copy there (its pages become the texture's), else into the pool
// as well. Either way the texture stays current with the new host pixels, loaded once.
TEST(ScaledTextures, AResolveStoresIntoTheScaledTextureItCovers) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  struct Case {
    const char* what;
    bool wantedElsewhere;
  };
  const Case cases[] = {{"nothing else wants the range: the texture alone", false},
                        {"a front buffer wants it too: the pool and the texture", true}};
  uint32_t seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScaledTarget(seed);
    ScaledResolve(kScaledPitch, kTextureHeight);
    ASSERT_NE(ScaledMemory(), nullptr);
    UploadLog* log = TheUploadLog();
    ASSERT_NE(log, nullptr) << "the entries log uploads";
    log->logging = true;
    VkSampler sampler = VK_NULL_HANDLE;
    testing::internal::CaptureStderr();
    const VkImageView view = LoadScaledTexture(sampler);
    std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find(" path scaled between-passes reason first |"), std::string::npos) << lines;
    const Texture* texture = ScaledTextureAt(kDest);
    ASSERT_NE(texture, nullptr);
    const bool direct = TheScaledMemory().direct;
    if (c.wantedElsewhere) WantScaledCopy(kDest, 4096, TheRenderer().frame + 1);
    const uint64_t stores = TextureCounts().scaledStores, madeCurrent = ScaledTexturesMadeCurrent();
    ScaledTarget(++seed);
    testing::internal::CaptureStderr();
    ScaledResolve(kScaledPitch, kTextureHeight);
    lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find(direct ? ", scaled: stored into its scaled texture\n"
                                : ", scaled: not stored into a scaled texture: no scaled texture there\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(ScaledTexturesMadeCurrent(), madeCurrent + (direct ? 1 : 0));
    const ScaledTables& tables = TheScaledMemory().tables;
    const bool alone = direct && !c.wantedElsewhere;
    for (uint32_t page = kDest >> 12; page < (kDest >> 12) + 40; ++page)
      ASSERT_EQ(tables.pageOwner[page], alone ? texture : nullptr) << "page " << page;
    EXPECT_EQ(SlotsCurrent(kDest, kScaledPitch * kTextureHeight * 4, 0), !alone) << "the pool holds them";
    EXPECT_EQ(LoadScaledTexture(sampler), view);
    EXPECT_EQ(TextureCounts().scaledStores, stores + (direct ? 0 : 1)) << "stored by the resolve";
    ExpectHostPixelsSampled(view, sampler, texture->width, texture->height, seed);
    log->logging = false;
    // Released, the texture takes the newest samples of the pages it alone held with it.
    renderer_harness::OnCommandProcessor([] { ReleaseCachedTextures(); });
    EXPECT_EQ(SlotsCurrent(kDest, kScaledPitch * kTextureHeight * 4, 0), !alone);
    EXPECT_EQ(ScaledPageCurrent(kDest >> 12), !alone) << "the capture reads the pool";
    TheTextures().scaledChecks.clear();
    ++seed;
  }
  surface_fixture::ExpectNoValidationMessages();
}

}  // namespace
}  // namespace gpu::renderer
