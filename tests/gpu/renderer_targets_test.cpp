// EDRAM targets: their sizes, keys and formats as tables, and on the harness's lavapipe device
// (DFMNW_RENDER_SCALE=1, 16 MB blocks) set-up's scale lines, targets made cleared and logged,
// the depth they start at, the window-offset key and the cache.

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/register_file.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/placeholders.h"
#include "gpu/renderer/render_scale_choice.h"
#include "gpu/renderer/state.h"
#include "tests/gpu/compute_once.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/support/stderr_capture.h"
#include "video/picture_geometry.h"

namespace gpu::renderer {
namespace {

// Colour and depth alike cover 80 pixels by 16 lines a tile, and format 7 needs two tiles for
// that. The height is the whole rows that fit between the base and tile 2048, at least one and at
// most 2048 lines. Format 7 at pitch 1600 takes 20 * 2 = 40 tiles a row, so 2048 / 40 gives 51
// rows, or 816 lines; depth at that pitch takes 20, giving 102 rows and 1632 lines.
TEST(TargetSizes, RowsOfTilesAndTheScaleByPitch) {
  // Numerator and denominator across, then down.
  const RenderScale twice{2, 1, 2, 1};
  const struct {
    uint32_t base, format;
    bool depth;
    uint32_t pitch;
    bool windowOffset;
    // The surface pitches the scale applies to, both ends included: 640 and 1280 scale under
    // 640-1280, while 320 and 1600 stay 1/1 unless another rule steps in.
    uint32_t low, high;
    uint32_t guestW, guestH, hostW, hostH;
  } cases[] = {
      {2047, 0, false, 1280, false, 640, 1280, 1280, 16, 2560, 32},   // one tile left: not a row
      {0, 0, false, 1280, false, 640, 1280, 1280, 2048, 2560, 4096},  // 128 rows
      {0, 0, false, 640, false, 640, 1280, 640, 2048, 1280, 4096},    // 256 rows, capped
      {0, 7, false, 1600, false, 640, 1280, 1600, 816, 1600, 816},    // 40 tiles a row, unscaled
      {0, 0, true, 1600, false, 320, 2560, 1600, 1632, 1600, 1632},   // depth of pitch 1600 stays 1/1
      {0, 7, false, 1600, false, 320, 2560, 1600, 816, 3200, 1632},
      {0, 0, false, 320, true, 640, 1280, 1280, 2048, 2560, 4096},    // the pitch-320 mirror
      {0, 0, false, 320, false, 640, 1280, 320, 2048, 320, 2048},
      {3000, 0, false, 1280, false, 640, 1280, 1280, 16, 2560, 32},   // a base past 2047 counts as 2047
  };
  // One scale serves the whole table, so a host size equal to the guest size means that SizeTarget
  // itself turned the scale down.
  for (const auto& c : cases) {
    const TargetSize s = SizeTarget(c.base, c.format, c.depth, c.pitch, c.windowOffset, twice, c.low, c.high, true);
    EXPECT_EQ(s.guestWidth, c.guestW) << c.base << " " << c.pitch;
    EXPECT_EQ(s.guestHeight, c.guestH) << c.base << " " << c.pitch;
    EXPECT_EQ(s.hostWidth, c.hostW) << c.base << " " << c.pitch;
    EXPECT_EQ(s.hostHeight, c.hostH) << c.base << " " << c.pitch;
  }
  // The last argument allows the pitch-320 mirror. Without it the window offset doesn't widen the
  // target, and 320 lies below the low pitch, so the scale falls back to 1/1.
  EXPECT_EQ(SizeTarget(0, 0, false, 320, true, twice, 640, 1280, false).scale, kOneToOne);  // mirror off
  // At a half scale a part of a host pixel counts whole; on a texel axis the edge rounds.
  const TargetSize half = SizeTarget(2047, 0, false, 1280, false, {3, 2, 3, 2}, 640, 1280, true);
  // 1280 * 3 / 2 = 1920 and 16 * 3 / 2 = 24, both whole.
  EXPECT_EQ(half.hostWidth, 1920u);
  EXPECT_EQ(half.hostHeight, 24u);
  // Only the vertical pair differs from 1/1 here. 2048 * 10 / 9 is about 2275.6, not a whole line,
  // so the height has to agree with what HostEdge makes of the same edge.
  const TargetSize texel = SizeTarget(0, 0, false, 1280, false, {1, 1, 10, 9}, 640, 1280, true);
  EXPECT_EQ(texel.hostHeight, HostEdge(2048, 10, 9));
}

TEST(TargetKeys, FormatsAndTheWindowOffset) {
  // Colour formats 12 and 3 fold to one key, whereas depth formats 0 and 1 stay apart, as do a
  // colour and a depth target that agree in everything else.
  EXPECT_EQ(TargetKey(5, 12, false, 640, false), TargetKey(5, 3, false, 640, false));
  EXPECT_NE(TargetKey(5, 1, true, 640, false), TargetKey(5, 0, true, 640, false));
  EXPECT_NE(TargetKey(5, 0, false, 640, true), TargetKey(5, 0, false, 640, false));
  EXPECT_NE(TargetKey(5, 0, true, 640, false), TargetKey(5, 0, false, 640, false));
  // Every field at its largest: 11 bits of base, 4 of format, 1 for depth, 14 of pitch and 1 for
  // the window offset make 31 ones, and only bit 11 stays clear. Fields that overlapped would
  // leave fewer ones.
  EXPECT_EQ(TargetKey(2047, 15, true, 16383, true), 0xFFFFF7FFull);
  RegisterFile regs;
  EXPECT_FALSE(WindowOffsetKey(regs, true, 640));
  // Bit 16 is set in both registers before the key is expected to turn true. The same registers
  // still give false for pitch 1280, or when the bool argument is false.
  regs.values[0x2000] = 1u << 16;
  regs.values[0x2205] = 1u << 16;
  EXPECT_TRUE(WindowOffsetKey(regs, true, 640));
  EXPECT_FALSE(WindowOffsetKey(regs, true, 1280));
  EXPECT_FALSE(WindowOffsetKey(regs, false, 640));
  const struct {
    uint32_t format;
    VkFormat vk;
    // Tiles are counted by the guest format, not by the host texel: formats 3 and 7 share a 64-bit
    // host format, yet 3 costs one tile per 80 pixels and 7 costs two.
    uint32_t tiles;
  } formats[] = {
      {0, VK_FORMAT_R8G8B8A8_UNORM, 1},           {2, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 1},
      {3, VK_FORMAT_R16G16B16A16_SFLOAT, 1},      {4, VK_FORMAT_R16G16_SNORM, 1},
      {5, VK_FORMAT_R16G16B16A16_SNORM, 2},       {6, VK_FORMAT_R16G16_SFLOAT, 1},
      {7, VK_FORMAT_R16G16B16A16_SFLOAT, 2},      {8, VK_FORMAT_R8G8B8A8_UNORM, 1},
      {10, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 1}, {12, VK_FORMAT_R16G16B16A16_SFLOAT, 1},
      {13, VK_FORMAT_R8G8B8A8_UNORM, 1},          {14, VK_FORMAT_R32_SFLOAT, 1},
      {15, VK_FORMAT_R32G32_SFLOAT, 2},
  };
  for (const auto& f : formats) {
    EXPECT_EQ(TargetFormat(f.format, false), f.vk) << f.format;
    EXPECT_EQ(TilesPer80(f.format, false), f.tiles) << f.format;
  }
  EXPECT_EQ(TargetFormat(1, true), VK_FORMAT_D32_SFLOAT_S8_UINT);
  // The depth flag decides before the number does: 7 costs two tiles as a colour format but one as
  // a depth format.
  EXPECT_EQ(TilesPer80(7, true), 1u);
}

using renderer_harness::OnCommandProcessor;

// Kept outside the fixture because gtest builds a new fixture object for each test. SetUp appends
// to it, so lines printed during an earlier test's bring-up are still there for the test that
// looks for them.
std::string g_setupLines;

class TargetsOnDevice : public testing::Test {
 protected:
  void SetUp() override {
    vk_harness::RequireDevice();
    // A fatal failure inside a called function only returns from that function, so SetUp has to
    // ask before it goes on to use the device.
    if (HasFatalFailure()) return;
    bool ready = false;
    OnCommandProcessor([&] {
      test_support::StderrCapture capture;
      ready = renderer_harness::BringUp();
      g_setupLines += capture.Take();
    });
    // Asserted out here because an ASSERT inside the lambda would leave only the lambda, and the
    // test body would still run.
    ASSERT_TRUE(ready);
  }
  void TearDown() override {
    // Validation errors gathered during the test fail that test. ADD_FAILURE doesn't stop the
    // loop, so every message is reported.
    for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
  }
  // The target, made (or found) on "dfmnw-cp" with its commands run; what it printed.
  static EdramTarget* Get(uint32_t base, uint32_t format, bool depth, uint32_t pitch, std::string* printed = nullptr) {
    EdramTarget* target = nullptr;
    OnCommandProcessor([&] {
      test_support::StderrCapture capture;
      target = GetEdramTarget(base, format, depth, pitch);
      // A new target's clear has to be finished before a test reads the image through a submission
      // of its own, as ReadDepth does.
      SubmitAndWaitIdle();
      // Overwrites the string, so a call that prints nothing leaves it empty; the cache tests rely
      // on that.
      if (printed != nullptr) *printed = capture.Take();
    });
    return target;
  }
  static std::vector<float> ReadDepth(const EdramTarget& t) {
    // The depth aspect of D32_SFLOAT_S8_UINT copies out as one 32-bit float a texel, without the
    // stencil. A 640x2048 target takes 5,242,880 bytes. The first factor is widened so that the
    // product is computed in 64 bits.
    const VkDeviceSize size = VkDeviceSize{t.hostWidth} * t.hostHeight * 4;
    vk_harness::Buffer staging = vk_harness::CreateBuffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    {
      // Vulkan wants access to a queue synchronised by its callers, so the mutex is held for the
      // whole submission.
      std::lock_guard queue(video::QueueMutex());
      vk_harness::SubmitOnce([&](VkCommandBuffer c) {
        // Zeroed, so the buffer's row length and image height are 0, which Vulkan reads as tightly
        // packed. The vector relies on that for its texel order.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
        region.imageExtent = {t.hostWidth, t.hostHeight, 1};
        vkCmdCopyImageToBuffer(c, t.image.image, VK_IMAGE_LAYOUT_GENERAL, staging.buffer, 1, &region);
      });
    }
    std::vector<float> depths(size / 4);
    // Valid only once the copy on the device has completed, hence after the submission and before
    // the buffer goes.
    std::memcpy(depths.data(), staging.mapped, size);
    vk_harness::DestroyBuffer(staging);
    return depths;
  }
};

TEST_F(TargetsOnDevice, SetUpChoosesTheScaleWithItsLines) {
  // The reason is taken from AutoScaleForGpu itself, so the expected line follows its wording.
  const std::string automatic =
      "[renderer] Auto internal resolution for Kelvane on an integrated GPU: at most 1.5x1.5 (" +
      video::AutoScaleForGpu(4).reason + ")\n";
  const std::string chosen =
      "[renderer] internal resolution 1x1 (1280x720, DFMNW_RENDER_SCALE; surface pitches 640-1280)\n";
  const size_t a = g_setupLines.find(automatic), c = g_setupLines.find(chosen);
  // Both have to be found before their order is compared: npos is the largest size_t, so a missing
  // second line would otherwise pass EXPECT_LT.
  ASSERT_NE(a, std::string::npos) << g_setupLines;
  ASSERT_NE(c, std::string::npos) << g_setupLines;
  EXPECT_LT(a, c);
  // The automatic line only names an upper bound; the scale from the environment variable is the
  // one in force.
  EXPECT_EQ(RenderScales().inForce, kOneToOne);
}

TEST_F(TargetsOnDevice, ATargetStartsClearedAndIsFoundAgainInTheCache) {
  std::string printed;
  EdramTarget* t = Get(0, 0, false, 1280, &printed);
  EXPECT_EQ(printed, "[renderer] EDRAM target: base 0 color format 0 pitch 1280 -> 1280x2048\n");
  // Fatal, because the read below assumes exactly this size.
  ASSERT_EQ(t->hostWidth, 1280u);
  ASSERT_EQ(t->hostHeight, 2048u);
  EXPECT_EQ(t->sampleView, t->image.view);
  const std::vector<uint8_t> pixels = renderer_harness::ReadImage(t->image.image, 1280, 2048, 4);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), static_cast<long>(pixels.size()));
  const uint64_t hits = TargetCacheHits();
  // Same arguments, same pointer, nothing printed and one more hit: together these show that no
  // second target was made.
  EXPECT_EQ(Get(0, 0, false, 1280, &printed), t);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(TargetCacheHits(), hits + 1);
  // Formats 12 and 3 are one target.
  EdramTarget* sixteen = Get(64, 3, false, 640);
  EXPECT_EQ(Get(64, 12, false, 640), sixteen);
  // The target records the folded format, whichever of the two was asked for first.
  EXPECT_EQ(sixteen->format, 3u);
}

TEST_F(TargetsOnDevice, BlendingFollowsTheFormatsFeatures) {
  // The flag depends on what the device reports for each host format. Vulkan doesn't oblige
  // devices to blend formats 4, 5, 14 and 15, so these lists hold for the harness's device.
  for (uint32_t format : {0u, 2u, 3u, 6u, 14u, 15u}) EXPECT_TRUE(Get(1024, format, false, 640)->blendable) << format;
  for (uint32_t format : {4u, 5u}) EXPECT_FALSE(Get(1024, format, false, 640)->blendable) << format;
}

TEST_F(TargetsOnDevice, ADepthTargetStartsAtTheDepthLastClearedAtItsBase) {
  std::string printed;
  EdramTarget* plain = Get(300, 0, true, 640, &printed);
  EXPECT_EQ(printed, "[renderer] EDRAM target: base 300 depth format 0 pitch 640 -> 640x2048\n");
  // A sampled view of a depth-stencil image may name only one aspect, so a depth target needs a
  // second view; a colour target samples through its image's own.
  EXPECT_NE(plain->sampleView, plain->image.view);
  // No clear was recorded at base 300, so it starts at 0. ASSERT stops at the first wrong texel
  // instead of reporting up to 1,310,720 of them.
  for (float d : ReadDepth(*plain)) ASSERT_EQ(d, 0.0f);
  // Has to come before the target is made, since the recorded depth is what a new target at that
  // base starts from.
  RecordDepthClear(400, 1.0f, 0);
  EdramTarget* cleared = Get(400, 1, true, 640, &printed);
  EXPECT_EQ(printed,
            "[renderer] EDRAM target at base 400 (pitch 640) starts at the depth last cleared there: 1, stencil 0\n"
            "[renderer] EDRAM target: base 400 depth format 1 pitch 640 -> 640x2048\n");
  for (float d : ReadDepth(*cleared)) ASSERT_EQ(d, 1.0f);
}

TEST_F(TargetsOnDevice, TheWindowOffsetMakesATargetOfItsOwn) {
  RegisterFile& regs = renderer_harness::Registers();
  EdramTarget* tiled = Get(200, 0, false, 640);
  regs.values[0x2000] = 1u << 16;  // multisampled
  regs.values[0x2205] = 1u << 16;  // the window offset applied
  // The arguments are those of the call above; only the registers differ, and GetEdramTarget reads
  // them while it forms the key.
  EdramTarget* offset = Get(200, 0, false, 640);
  // Put back before the checks, so that later requests at pitch 640 are keyed without the window
  // offset.
  regs.values[0x2000] = 0;
  regs.values[0x2205] = 0;
  EXPECT_NE(tiled, offset);
  EXPECT_EQ(tiled->guestWidth, 640u);
  // Pitch 640 was asked for, but under the window offset the target is made 1280 wide, as
  // SizeTarget does for pitch 320.
  EXPECT_EQ(offset->guestWidth, 1280u);
  EXPECT_EQ(offset->windowOffset, 1);
}

TEST_F(TargetsOnDevice, AScaledTargetSaysItsHostSize) {
  // The scale is read when a target is made. Base 0 with format 2 is used nowhere else in these
  // tests, so this call makes it rather than finding one at 1/1.
  RenderScales().inForce = {3, 2, 3, 2};
  std::string printed;
  EdramTarget* t = Get(0, 2, false, 1280, &printed);
  RenderScales().inForce = kOneToOne;
  EXPECT_EQ(printed, "[renderer] EDRAM target: base 0 color format 2 pitch 1280 -> 1280x2048 (host 1920x3072)\n");
  EXPECT_EQ(t->scale, (RenderScale{3, 2, 3, 2}));
  // Emptied, the cache asks the table again and finds the same target.
  OnCommandProcessor([] { ForgetCachedTargets(); });
  const uint64_t hits = TargetCacheHits();
  // Found although the scale is 1/1 again, because the scale isn't part of the key. The hit count
  // stays put since the answer came from the table.
  EXPECT_EQ(Get(0, 2, false, 1280, &printed), t);
  EXPECT_EQ(TargetCacheHits(), hits);
}

// The white placeholders sample as (1, 1, 1, 1) through the default sampler, and the storage
// image is written and read back in the general layout, by one compute dispatch.
TEST_F(TargetsOnDevice, PlaceholdersSampleWhiteAndTheStorageImageWorksInGeneral) {
  const Placeholders& p = ThePlaceholders();
  const VkSampler sampler = TheRenderer().defaultSampler;
  // Three vec4 take 48 bytes and the word sits at offset 48; std430 rounds the block up to 64.
  vk_harness::Buffer out = vk_harness::CreateBuffer(64, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  const std::string glsl = R"(#version 460
layout(local_size_x = 1) in;
layout(binding = 0) uniform sampler2D white2d;
layout(binding = 1) uniform sampler3D white3d;
layout(binding = 2) uniform samplerCube whiteCube;
layout(binding = 3, r32ui) uniform uimage2D storage;
layout(binding = 4, std430) buffer Out { vec4 colours[3]; uint word; } o;
void main() {
  o.colours[0] = texture(white2d, vec2(0.3, 0.7));
  o.colours[1] = texture(white3d, vec3(0.5, 0.2, 0.9));
  o.colours[2] = texture(whiteCube, vec3(-1.0, 0.25, 0.5));
  imageStore(storage, ivec2(0), uvec4(0xC0FFEEu));
  memoryBarrierImage();
  o.word = imageLoad(storage, ivec2(0)).x;
})";
  const VkDescriptorType sampled = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  // The resources stand in the order of the shader's bindings, 0 to 4. An empty string is the
  // result expected of a run without errors.
  EXPECT_EQ(compute_once::Run(glsl,
                              {{sampled, VK_NULL_HANDLE, p.white2d.view, sampler},
                               {sampled, VK_NULL_HANDLE, p.white3d.view, sampler},
                               {sampled, VK_NULL_HANDLE, p.whiteCube.view, sampler},
                               {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_NULL_HANDLE, p.storage.view, VK_NULL_HANDLE},
                               {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, out.buffer}},
                              1),
            "");
  const auto* values = static_cast<const float*>(out.mapped);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(values[i], 1.0f) << i;
  uint32_t word = 0;
  // The word follows the twelve floats, at byte 48. It is copied out because reading a uint32_t
  // through a float pointer would break the aliasing rules.
  std::memcpy(&word, values + 12, 4);
  EXPECT_EQ(word, 0xC0FFEEu);
  vk_harness::DestroyBuffer(out);
}

}  // namespace
}  // namespace gpu::renderer
