// The HDR float copies: on the host, which record a resolve updates, remakes or invalidates,
// the copy's region, the lookup by base and size, copy pacing's rule, the float check picture's
// layout; on lavapipe, the grade pass's scene copy (its area rule, the image kept or replaced,
// a target of another format refused), a resolve's float copy, and the presenter's float
// picture with its check pictures equal to the minimum of the two copies.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/front_capture.h"
#include "gpu/renderer/front_float.h"
#include "gpu/renderer/hdr_copies.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/resolve.h"
#include "gpu/renderer/resolve_pipelines.h"
#include "gpu/renderer/state.h"
#include "tests/gpu/compute_once.h"
#include "tests/gpu/surface_fixture.h"
#include "tests/gpu/video_fakes.h"
#include "tools/surface_reference/surface_reference.h"

namespace gpu::renderer {
namespace {

// A record that has an image for the rules (never destroyed: the handle is only a marker).
FloatCopy Held(uint32_t base, uint32_t pitch, uint32_t height, uint64_t frame, RenderScale scale = {}) {
  FloatCopy r;
  r.base = base;
  r.pitch = pitch;
  r.height = height;
  r.scale = scale;
  r.frame = frame;
  // The host size is the guest size times the scale, in whole pixels: 1280x720 at 2/1 both ways
  // gives 2560x1440, the bounds the region test clips against.
  r.hostWidth = pitch * scale.xNum / scale.xDen;
  r.hostHeight = height * scale.yNum / scale.yDen;
  // The base is added to a nonzero constant, so the marker is never null and differs between
  // surfaces at different bases.
  r.image.image = reinterpret_cast<VkImage>(uintptr_t{0x1000} + base);
  return r;
}

// The bases lie 16 MB apart. A 1280x720 surface at 4 bytes a pixel takes 0x384000 bytes, so none
// of these surfaces reaches into the next, and a resolve falls in a record only where a case puts
// it there.
constexpr uint32_t kA = 0x03000000u, kB = 0x04000000u, kC = 0x05000000u, kD = 0x06000000u;

// By default this is a resolve of a whole 1280x720 surface. A resolve further down the surface is
// written as a base moved by rows * 1280 * 4 bytes with a smaller sizeY.
FloatCopyResolve At(uint32_t base, uint32_t height = 720, int32_t originY = 0, uint32_t sizeY = 720,
                    bool eligible = true) {
  FloatCopyResolve p;
  p.base = base;
  p.pitch = 1280;
  p.height = height;
  p.originY = originY;
  p.sizeY = sizeY;
  p.eligible = eligible;
  return p;
}

TEST(HdrRules, WhichRecordAResolveTakes) {
  using K = FloatCopyPlan::Kind;
  // Default records have no image, which is what makes them free to the plan.
  const FloatCopy none[3] = {};
  // The records fill from the last to the first, as the plan hands them out: an empty set gives
  // record 2, and with 1 and 2 held the next surface gets record 0.
  const FloatCopy one[3] = {{}, {}, Held(kA, 1280, 720, 5)};
  const FloatCopy two[3] = {{}, Held(kB, 1280, 720, 6), Held(kA, 1280, 720, 5)};
  // The oldest frame, 4, sits in the middle, so picking simply the first or the last record would
  // fail the replacement case.
  const FloatCopy three[3] = {Held(kC, 1280, 720, 7), Held(kB, 1280, 720, 4), Held(kA, 1280, 720, 5)};
  // The oldest valid frame here is 5, in record 2, so a plan for record 1 shows that the kNoFrame
  // record is preferred to it.
  FloatCopy withInvalid[3] = {Held(kC, 1280, 720, 7), Held(kB, 1280, 720, kNoFrame), Held(kA, 1280, 720, 5)};
  // This is the accepted resolve 64 rows in, changed in its swap alone, so nothing but the swap
  // can turn the copy into an invalidation. The pitch variant below is built the same way.
  FloatCopyResolve swapped = At(kA + 64 * 1280 * 4, 720, 0, 64);
  swapped.swap = true;
  FloatCopyResolve otherPitch = At(kA + 64 * 1280 * 4, 720, 0, 64);
  otherPitch.pitch = 640;
  // Base, pitch and height still match the held record, so the scale is the one reason to remake
  // it.
  FloatCopyResolve scaled = At(kA);
  scaled.scale = {2, 1, 2, 1};
  struct Case {
    const char* what;
    // A reference to an array of exactly three: the cases share the record sets above without
    // copying them, so those locals have to outlive the table.
    const FloatCopy (&records)[3];
    FloatCopyResolve resolve;
    K kind;
    // This is -1 when the plan is Nothing, so the index may be used only for the other kinds.
    int record;
    bool remake;
    // Rows from the record's base down to the resolve's base. It is nonzero only for a copy that
    // starts inside a record.
    uint32_t rows;
  };
  // The row offset is the byte distance over 1280 * 4. 64 rows are 327,680 bytes, a multiple of 32
  // rows, and 64 + 64 fits in 720; 10 rows fail the multiple, and 64 + 700 = 764 runs past the
  // surface. Height 736 is still copied with a front height of 720, being 720 rounded up to 32
  // rows, while 360 is not.
  const Case cases[] = {
      {"the first surface takes the last record without an image", none, At(kA), K::Copy, 2, true, 0},
      {"a surface not of the front buffer's height isn't kept", none, At(kA, 360), K::Nothing, -1, false, 0},
      {"the same surface again reuses its record", one, At(kA), K::Copy, 2, false, 0},
      {"a new height at the base remakes the record", one, At(kA, 736), K::Copy, 2, true, 0},
      {"a new scale at the base remakes the record", one, scaled, K::Copy, 2, true, 0},
      {"64 rows in updates the record below its base", one, At(kA + 64 * 1280 * 4, 720, 0, 64), K::Copy, 2, false,
       64},
      {"10 rows in isn't a whole 32 rows: invalidated", one, At(kA + 10 * 1280 * 4, 720, 0, 10), K::Invalidate, 2,
       false, 0},
      {"rows past the surface's height invalidate", one, At(kA + 64 * 1280 * 4, 720, 0, 700), K::Invalidate, 2,
       false, 0},
      {"another pitch below the base invalidates", one, otherPitch, K::Invalidate, 2, false, 0},
      {"another swap below the base invalidates", one, swapped, K::Invalidate, 2, false, 0},
      {"a resolve that isn't eligible invalidates the record it falls in", one, At(kA + 4096, 720, 0, 720, false),
       K::Invalidate, 2, false, 0},
      {"one that isn't eligible and falls in none does nothing", one, At(kB, 720, 0, 720, false), K::Nothing, -1,
       false, 0},
      {"with two surfaces held a third takes the record left", two, At(kC), K::Copy, 0, true, 0},
      {"a fourth surface replaces the oldest copy", three, At(kD), K::Copy, 1, true, 0},
      {"an invalid record goes before the oldest copy", withInvalid, At(kD), K::Copy, 1, true, 0},
  };
  for (const Case& c : cases) {
    // The last argument is the front buffer's height, which decides whether a surface without a
    // record is worth keeping.
    const FloatCopyPlan plan = PlanFloatCopy(c.records, c.resolve, 720);
    EXPECT_EQ(plan.kind, c.kind) << c.what;
    EXPECT_EQ(plan.record, c.record) << c.what;
    EXPECT_EQ(plan.remake, c.remake) << c.what;
    EXPECT_EQ(plan.rowOffset, c.rows) << c.what;
  }
  // Equal oldest copies: the first of them.
  const FloatCopy equal[3] = {Held(kC, 1280, 720, 4), Held(kB, 1280, 720, 4), Held(kA, 1280, 720, 9)};
  // Records 0 and 1 both date from frame 4; the lower index wins, so the choice doesn't vary
  // between runs.
  EXPECT_EQ(PlanFloatCopy(equal, At(kD), 720).record, 0);
}

TEST(HdrRules, TheCopysRegionFromTheRowOffset) {
  // At 2x this record holds 2560x1440 host pixels.
  const FloatCopy record = Held(kA, 1280, 720, 1, {2, 1, 2, 1});
  ResolvePush push;
  push.origin[0] = 0;
  // The destination origin is in guest rows and the source origin in host rows: guest row 16 at 2x
  // is the host row 32 set below.
  push.origin[1] = 16;
  push.srcOrigin[0] = 0;
  push.srcOrigin[1] = 32;
  // 64 rows in at 2x: the record's rows from HostEdge(64 + 16) = 160.
  FloatCopyRegion r = FloatCopyRegionOf(record, push, 64, {2, 1, 2, 1}, 2560, 32 + 96, 2560, 1440);
  EXPECT_EQ(r.dstX, 0u);
  // (64 + 16) guest rows * 2 = host row 160. The row offset has to be added before scaling, as it
  // is counted in guest rows.
  EXPECT_EQ(r.dstY, 160u);
  EXPECT_EQ(r.width, 2560);
  // The source runs from row 32 to 32 + 96, and rows 160 to 256 lie inside the record, so nothing
  // is clipped.
  EXPECT_EQ(r.height, 96);
  // Clipped by the record's own rows and by the target's width.
  r = FloatCopyRegionOf(record, push, 688, {2, 1, 2, 1}, 4000, 32 + 96, 2000, 1440);
  // The copy begins at guest row 688 + 16 = 704, host row 1408, which leaves 32 of the record's
  // 1440 rows for the 96 asked for.
  EXPECT_EQ(r.height, 1440 - 2 * 704);
  // The smallest bound wins: 4000 are asked for, the record has 2560 and the target 2000.
  EXPECT_EQ(r.width, 2000);
  // A source above the target copies nothing.
  push.srcOrigin[1] = -2;
  // A negative source row gives an empty region rather than a copy clipped to start at row 0, so
  // callers have to test Empty() before recording one.
  EXPECT_TRUE(FloatCopyRegionOf(record, push, 0, {2, 1, 2, 1}, 2560, 1440, 2560, 1440).Empty());
}

TEST(HdrRules, FindFloatCopyWantsThisFrameTheBaseTheHeightAndAtLeastTheWidth) {
  // Records 0 and 1 differ only in their frame. The lookup returns a pointer into the array it was
  // given, so comparing addresses shows which of the two was matched.
  const FloatCopy records[3] = {Held(kA, 1280, 720, kNoFrame), Held(kA, 1280, 720, 8), Held(kB, 640, 720, 8)};
  EXPECT_EQ(FindFloatCopyIn(records, 8, kA, 1280, 720), &records[1]);  // the invalid first is passed over
  EXPECT_EQ(FindFloatCopyIn(records, 8, kA, 1000, 720), &records[1]);
  EXPECT_EQ(FindFloatCopyIn(records, 8, kA, 1281, 720), nullptr);
  // The height has to be equal, unlike the width: 719 rows find nothing although the copy holds
  // 720.
  EXPECT_EQ(FindFloatCopyIn(records, 8, kA, 1280, 719), nullptr);
  EXPECT_EQ(FindFloatCopyIn(records, 9, kA, 1280, 720), nullptr);  // made in another frame
  EXPECT_EQ(FindFloatCopyIn(records, 8, kB, 640, 720), &records[2]);
}

TEST(HdrRules, CopyPacing) {
  // An unset variable leaves pacing on.
  EXPECT_TRUE(StarveAtCopiesOn(nullptr));
  EXPECT_TRUE(StarveAtCopiesOn("1"));
  EXPECT_FALSE(StarveAtCopiesOn("0"));
  // A leading 0 is enough to switch it off; the text need not be exactly "0".
  EXPECT_FALSE(StarveAtCopiesOn("0ff"));
  struct Case {
    const char* what;
    bool on, eager, recording;
    // The age is in nanoseconds and the threshold passed below in microseconds: 1000 us are
    // 1,000,000 ns. An age equal to the threshold is due, and 999,999 ns is not.
    int64_t ageNs;
    uint32_t inFlight;
    bool due;
  };
  // The refusing cases other than the young buffer use an age of 5 ms, well past the threshold, so
  // the refusal can come only from the condition each one names. One submission in flight still
  // allows a submit; two don't.
  const Case cases[] = {
      {"an old buffer with one in flight", true, true, true, 1'000'000, 1, true},
      {"none in flight", true, true, true, 5'000'000, 0, true},
      {"switched off", false, true, true, 5'000'000, 0, false},
      {"without eager writes", true, false, true, 5'000'000, 0, false},
      {"nothing recorded", true, true, false, 5'000'000, 0, false},
      {"a young buffer", true, true, true, 999'999, 0, false},
      {"two in flight", true, true, true, 5'000'000, 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CopiesSubmitDue(c.on, c.eager, c.recording, c.ageNs, 1000, c.inFlight), c.due) << c.what;
}

TEST(HdrRules, TheFloatCheckPicture) {
  // The cases cover a normal number, the sign, the largest finite half, the smallest subnormal and
  // infinity, since a half's exponents 0 and 31 need handling of their own.
  EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
  EXPECT_EQ(HalfToFloat(0xC000), -2.0f);
  EXPECT_EQ(HalfToFloat(0x7BFF), 65504.0f);
  EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));  // the smallest subnormal
  EXPECT_TRUE(std::isinf(HalfToFloat(0x7C00)));
  // These values are exact in half precision, so the round trip can be compared without a
  // tolerance.
  for (float f : {0.5f, 0.25f, 3.0f, 0.0078125f}) EXPECT_EQ(HalfToFloat(surface_reference::FloatToHalf(f)), f);
  // Two pixels in one row, two rows: rows bottom-up, channels by the selectors.
  const uint16_t h1 = 0x3C00, h2 = 0x4000, h3 = 0x4200, h4 = 0x4400;  // 1, 2, 3, 4
  // Top row first: pixels (1, 2, 3) and (1, 1, 1), then (4, 3, 2) and (2, 2, 2). The fourth
  // channel is 0 and never reaches the three-channel picture.
  const uint16_t rgba[16] = {h1, h2, h3, 0, h1, h1, h1, 0, h4, h3, h2, 0, h2, h2, h2, 0};
  auto floats = [](const std::string& pfm, size_t header) {
    std::vector<float> out((pfm.size() - header) / 4);
    std::memcpy(out.data(), pfm.data() + header, out.size() * 4);
    return out;
  };
  // The selectors are three bits each from the lowest: 0x688 is 0, 1, 2, 3, which leaves the
  // channels in order.
  const std::string keep = PfmBytes(rgba, 2, 2, 0x688, false);
  const std::string header = "PF\n2 2\n-1.0\n";
  ASSERT_EQ(keep.substr(0, header.size()), header);
  // The bottom row comes first, so the picture starts with 4, 3, 2 and ends with the top row's 1,
  // 1, 1.
  EXPECT_EQ(floats(keep, header.size()), (std::vector<float>{4, 3, 2, 2, 2, 2, 1, 2, 3, 1, 1, 1}));
  // Selectors 4, 5, 0 and a swapped copy: 0, 1, then channel 2 read for 0.
  const uint32_t swizzle = 4u | 5u << 3 | 0u << 6;
  // Selector 4 gives the constant 0 and 5 the constant 1. With the copy swapped, selector 0 reads
  // channel 2, whose values bottom row first are 2, 2, 3, 1.
  EXPECT_EQ(floats(PfmBytes(rgba, 2, 2, swizzle, true), header.size()),
            (std::vector<float>{0, 1, 2, 0, 1, 2, 0, 1, 3, 0, 1, 1}));
  // The list of check times, consumed one a capture.
  EXPECT_EQ(ParseFloatCheckSeconds("0,2.5,10"), (std::vector<double>{0, 2.5, 10}));
  // Null, as for an unset variable, means no checks.
  EXPECT_TRUE(ParseFloatCheckSeconds(nullptr).empty());
  FloatCheckState state;
  state.seconds = {0, 2.5};
  // Both times have passed at second 3, yet one call hands out one index, so two overdue checks
  // land on two successive captures instead of one being lost.
  EXPECT_EQ(FloatCheckDue(state, 3), 0);
  EXPECT_EQ(FloatCheckDue(state, 3), 1);
  EXPECT_EQ(FloatCheckDue(state, 100), -1);
  // Resetting the whole state also drops how many times were consumed; replacing the list alone
  // would keep that count.
  state = {};
  state.seconds = {2};
  EXPECT_EQ(FloatCheckDue(state, 1), -1);
  // A time equal to the listed second is already due.
  EXPECT_EQ(FloatCheckDue(state, 2), 0);
}

// --- on lavapipe ---

constexpr uint32_t kPitch = 1280, kWidth = 1280, kHeight = 720;
constexpr uint32_t kFront = 0x03000000u;
// The front surface ends far below this address, so a resolve into it can't overwrite the vertices
// it is drawn from.
constexpr uint32_t kVertices = 0x03F00000u;

bool BringUp() {
  // The static makes set-up run once for the process; later calls return that first result, a
  // failure included.
  static const bool ready = [] {
    // The recorder and the fakes go in first, so that the renderer's own set-up already runs with
    // them in place.
    video_fakes::RecordDestroyedImages();
    video_fakes::Install();
    return surface_fixture::BringUpRenderer();
  }();
  return ready;
}

// Channel c of pixel (x, y) of picture `seed`: quarters up to 2, above SDR white.
float Value(uint32_t seed, uint32_t x, uint32_t y, uint32_t c) {
  // The remainder is 0 to 8, so the values are 0 to 2 in exact quarters and survive the half
  // format unchanged. Channel 0 of pixel (1, 0) is (1 * 3 + 2) % 9 / 4 = 1.25 for seed 2 and (1 *
  // 4 + 3) % 9 / 4 = 1.75 for seed 3.
  return static_cast<float>((x * (seed + 1) + y * 3 + c * 5 + seed) % 9) / 4.0f;
}

std::vector<uint16_t> Picture(uint32_t seed, uint32_t width, uint32_t height) {
  std::vector<uint16_t> out(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < 4; ++c)
        out[(size_t{y} * width + x) * 4 + c] = surface_reference::FloatToHalf(Value(seed, x, y, c));
  return out;
}

// A picture into the whole target.
void Upload(const EdramTarget& target, const std::vector<uint16_t>& picture) {
  // The byte count comes from the picture and the extent from the target, so the picture has to be
  // made at the target's host size, not at 1280x720.
  surface_fixture::UploadImage(target.image.image, picture.data(), picture.size() * 2, target.hostWidth,
                               target.hostHeight);
}

EdramTarget* Target(uint32_t format) {
  EdramTarget* target = nullptr;
  renderer_harness::OnCommandProcessor([&] {
    target = GetEdramTarget(0, format, false, kPitch);
    // Whatever getting the target recorded is finished here, before the test thread uploads into
    // its image.
    SubmitAndWaitIdle();
  });
  return target;
}

void RequestAndCopy(EdramTarget* target, const PassArea& area) {
  renderer_harness::OnCommandProcessor([&] {
    // The request only names the target and the area; CopySceneToFloat takes it and records the
    // copy. Waiting for idle afterwards lets the caller read the image or upload into the target
    // at once.
    RequestSceneFloatCopy(target, area);
    CopySceneToFloat();
    SubmitAndWaitIdle();
  });
}

// The scene copy's texels as half floats, row by row. Its image is made to be copied into and
// used as storage, not copied from, so a dispatch reads it (a half read as a float and packed
// again is the same half).
std::vector<uint16_t> ReadFloats(VkImageView view, uint32_t width, uint32_t height) {
  const uint32_t texels = width * height;
  // Four halves are 8 bytes, the size of the shader's uvec2 per texel.
  vk_harness::Buffer out = vk_harness::CreateBuffer(VkDeviceSize{texels} * 8, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  const std::string glsl = "#version 460\nconst uint kWidth = " + std::to_string(width) +
                           "u;\nconst uint kTexels = " + std::to_string(texels) + R"(u;
layout(local_size_x = 64) in;
layout(binding = 0, rgba16f) uniform readonly image2D copy;
layout(binding = 1, std430) buffer Out { uvec2 texels[]; } o;
void main() {
  const uint i = gl_GlobalInvocationID.x;
  if (i >= kTexels) return;
  const vec4 v = imageLoad(copy, ivec2(i % kWidth, i / kWidth));
  o.texels[i] = uvec2(packHalf2x16(v.xy), packHalf2x16(v.zw));
})";
  // The result is compared with an empty string, so an error text would show in the failure. The
  // group count is rounded up to whole groups of 64, and the shader returns early for the
  // invocations past the last texel.
  EXPECT_EQ(compute_once::Run(glsl,
                              {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_NULL_HANDLE, view},
                               {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, out.buffer}},
                              (texels + 63) / 64),
            "");
  // packHalf2x16 puts its first component in the low 16 bits, so on a little-endian host the words
  // read back as r, g, b, a in order. They have to be copied out before the buffer is destroyed.
  std::vector<uint16_t> halves(size_t{texels} * 4);
  std::memcpy(halves.data(), out.mapped, halves.size() * 2);
  vk_harness::DestroyBuffer(out);
  return halves;
}

class HdrCopies : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BringUp());
    // Switched on for each test and off again in TearDown, because the frame-end state is shared
    // by the whole process.
    FrameEnds().hdrScene = true;
  }
  void TearDown() override {
    renderer_harness::OnCommandProcessor([] {
      // Idle comes before the destruction, since recorded or submitted work may still use the
      // copies. Destroying them lets the next test begin without an image or a copied frame.
      SubmitAndWaitIdle();
      DestroyHdrFloatCopies();
    });
    FrameEnds().hdrScene = false;
    // Drops the calls recorded so far, the destructions above among them, so that the next test
    // doesn't find them.
    video_fakes::Take();
  }
};

TEST_F(HdrCopies, TheGradePassSceneIsCopiedOnlyFromTheOriginAndItsImageKeptWhileTheSizeHolds) {
  EdramTarget* target = Target(7);
  ASSERT_NE(target, nullptr);
  ASSERT_EQ(target->vkFormat, VK_FORMAT_R16G16B16A16_SFLOAT);
  ASSERT_GE(target->hostHeight, kHeight);
  // The picture covers the whole target, which may be larger than 1280x720; its row length is
  // therefore hostWidth.
  const std::vector<uint16_t> picture = Picture(1, target->hostWidth, target->hostHeight);
  Upload(*target, picture);
  SceneFloatCopy& scene = TheHdrCopies().scene;
  const uint64_t frame = TheRenderer().frame;

  RequestAndCopy(target, {0, 8, 1280, 720});
  EXPECT_EQ(scene.copiedFrame, kNoFrame) << "an area below the origin is dropped";
  EXPECT_EQ(scene.image.image, VK_NULL_HANDLE);
  // A refused request must not linger, or a later copy would act on a target nobody asked for
  // again.
  EXPECT_EQ(scene.requestTarget, nullptr) << "the request is taken either way";

  RequestAndCopy(target, {0, 0, 1280, 720});
  ASSERT_NE(scene.image.image, VK_NULL_HANDLE);
  EXPECT_EQ(scene.copiedFrame, frame);
  EXPECT_EQ(scene.width, 1280u);
  EXPECT_EQ(scene.height, 720u);
  const std::vector<uint16_t> copied = ReadFloats(scene.image.view, 1280, 720);
  size_t wrong = 0;
  // Rows are compared one at a time because the strides differ: 1280 texels in the copy, hostWidth
  // in the uploaded picture.
  for (uint32_t y = 0; y < 720; ++y)
    wrong += std::memcmp(copied.data() + size_t{y} * 1280 * 4, picture.data() + size_t{y} * target->hostWidth * 4,
                         1280 * 8) != 0;
  EXPECT_EQ(wrong, 0u) << "rows differing from the target";

  const VkImage first = scene.image.image;
  RequestAndCopy(target, {0, 0, 1280, 720});
  EXPECT_EQ(scene.image.image, first) << "the same size keeps the image";
  // This also sets up the next check: with the width at 640, a request that was wrongly accepted
  // would change it.
  RequestAndCopy(target, {0, 0, 640, 360});
  EXPECT_EQ(scene.width, 640u);
  EXPECT_EQ(scene.height, 360u);
  RequestAndCopy(target, {0, 0, static_cast<int32_t>(target->hostWidth) + 1, 720});
  EXPECT_EQ(scene.width, 640u) << "an area wider than the target is dropped";
  surface_fixture::ExpectNoValidationMessages();
}

// The old image may still be read by work in flight: a host event holds that work on the queue
// until the new size's copy has begun to wait for it (its flush counted), so an image destroyed
// without the wait goes while a submission is still in flight.
TEST_F(HdrCopies, ANewSizeWaitsForTheWorkInFlightBeforeTheOldImageGoes) {
  EdramTarget* target = Target(7);
  ASSERT_NE(target, nullptr);
  SceneFloatCopy& scene = TheHdrCopies().scene;
  RequestAndCopy(target, {0, 0, 1280, 720});
  // The handle is kept by value, as scene.image will name the new image by the time the calls are
  // searched.
  const VkImage old = scene.image.image;
  ASSERT_NE(old, VK_NULL_HANDLE);
  Submission& s = Slots();
  // The count is atomic, so this thread can poll it while the command processor thread submits.
  std::atomic<uint32_t>& flushes = s.siteCounts[static_cast<uint32_t>(SubmitSite::Flush)];
  const uint32_t flushesBefore = flushes.load();
  renderer_harness::HostEvent hold;
  std::atomic<bool> done{false};
  video_fakes::Take();
  std::thread cp([&] {
    renderer_harness::OnCommandProcessor([&] {
      BeginCommandBuffer();
      // The wait is recorded ahead of the copy, so the copy into the old image can't complete
      // before the event is set.
      hold.RecordWait(s.open);
      RequestSceneFloatCopy(target, {0, 0, 1280, 720});  // the same size: into the old image, held
      CopySceneToFloat();
      Submit(SubmitSite::Submit);
      BeginCommandBuffer();  // the next draw's buffer
      RequestSceneFloatCopy(target, {0, 0, 640, 360});
      // The new size needs another image, and replacing the old one has to wait for the submission
      // above. That wait ends only after this test sets the event, which is why all this runs on a
      // second thread.
      CopySceneToFloat();
      SubmitAndWaitIdle();
    });
    done = true;
  });
  while (!done && flushes.load() == flushesBefore) std::this_thread::yield();
  // The event has to be set before the join; the other way round, both threads would wait for each
  // other.
  hold.Set();
  cp.join();
  const std::vector<video_fakes::Call> calls = video_fakes::Take();
  // Points into `calls`, which has to stay unchanged while the pointer is used.
  const video_fakes::Call* destroyed = nullptr;
  for (const video_fakes::Call& c : calls)
    if (c.name == "destroy" && c.image == old) destroyed = &c;
  ASSERT_NE(destroyed, nullptr) << "the old image was replaced";
  EXPECT_EQ(destroyed->inFlight, 0u) << "destroyed while the held submission was in flight";
  EXPECT_EQ(scene.width, 640u);
  EXPECT_EQ(scene.height, 360u);
  surface_fixture::ExpectNoValidationMessages();
}

TEST_F(HdrCopies, AGradePassOnAnEightBitTargetIsRefusedOnceAndCopiesNothing) {
  EdramTarget* target = Target(0);
  ASSERT_NE(target, nullptr);
  ASSERT_NE(target->vkFormat, VK_FORMAT_R16G16B16A16_SFLOAT);
  testing::internal::CaptureStderr();
  RequestAndCopy(target, {0, 0, 1280, 720});
  // The second attempt is there for the log: the whole captured text is compared with one line, so
  // a message for every attempt would fail.
  RequestAndCopy(target, {0, 0, 1280, 720});
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string line = "[renderer] HDR: the grade pass draws into a target of Vulkan format " +
                           std::to_string(target->vkFormat) + ", not R16G16B16A16_SFLOAT: no scene float copy\n";
  EXPECT_EQ(log, line);
  EXPECT_EQ(TheHdrCopies().scene.copiedFrame, kNoFrame);
  EXPECT_EQ(TheHdrCopies().scene.image.image, VK_NULL_HANDLE);
}

// The copy registers of a resolve of the whole 1280x720 of colour target 0 into the front
// buffer as format 6 at its pitch.
void SetUpFrontResolve(uint32_t format) {
  uint32_t* v = renderer_harness::Registers().values;
  // Clears 0x5000 registers of 4 bytes, up to and past the 0x4801 written below, so that nothing
  // from an earlier draw or test takes part in the resolve.
  std::memset(v, 0, 0x5000 * 4);
  v[0x2081] = 0x80000000u;
  v[0x2082] = 2048u << 16 | 4096u;
  v[0x200F] = 0x3FFFu << 16 | 0x3FFFu;
  v[0x2302] = 1;
  v[0x2000] = kPitch;
  // The source format is the only thing that varies between callers; the destination stays the
  // same surface.
  v[0x2001] = format << 16;
  v[0x2319] = kFront;
  v[0x231A] = kHeight << 16 | kPitch;
  v[0x231B] = 6u << 7;
  v[0x4800] = kVertices | 3;
  v[0x4801] = 6u << 2 | 2;
  // Three corners, two floats each, describe the rectangle: (0, 0), (1280, 0) and (1280, 720).
  const float xy[6] = {0, 0, static_cast<float>(kWidth), 0, static_cast<float>(kWidth), static_cast<float>(kHeight)};
  for (int i = 0; i < 6; ++i)
    surface_reference::WriteWord(surface_fixture::Guest(), kVertices + 4 * i,
                                 __builtin_bswap32(std::bit_cast<uint32_t>(xy[i])));
}

// Acts on the registers and vertices as they stand, so SetUpFrontResolve has to run first. Once it
// returns the resolve has finished on the GPU.
void RunResolve() {
  renderer_harness::OnCommandProcessor([] {
    BeginCommandBuffer();
    Resolve();
    SubmitAndWaitIdle();
  });
}

TEST_F(HdrCopies, TheFrontBuffersFloatCopyGoesToThePresenterAsTheMinimumOfBothCopies) {
  EdramTarget* target = Target(7);
  ASSERT_NE(target, nullptr);
  const uint32_t w = target->hostWidth, h = target->hostHeight;
  // The scene as the grade pass read it, then what the resolve copies.
  const std::vector<uint16_t> graded = Picture(2, w, h), resolved = Picture(3, w, h);
  // The order makes the two copies differ: the scene copy is taken from the first picture, and the
  // target is then overwritten for the resolve to read the second.
  Upload(*target, graded);
  RequestAndCopy(target, {0, 0, 1280, 720});
  Upload(*target, resolved);
  // A surface is given a float copy only if it has the front buffer's height. No capture has run
  // in this test yet, so the size is filled in by hand before the resolve.
  TheFrontCapture().lastPitch = kPitch;
  TheFrontCapture().lastHeight = kHeight;
  SetUpFrontResolve(7);
  testing::internal::CaptureStderr();
  RunResolve();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[renderer] HDR: float copy of the resolves to 03000000 (1280x720, 1280x720 host)\n"),
            std::string::npos)
      << log;
  ASSERT_NE(FindFloatCopy(kFront, kWidth, kHeight), nullptr);

  std::error_code ignored;
  // Removes a picture left by an earlier run, which could otherwise pass for this one's. Failing
  // to remove it isn't an error here, as it may not exist.
  std::filesystem::remove_all("build/float_check_0.pfm", ignored);
  uint32_t fetch[6] = {};
  // The pitch is stored in units of 32 pixels: 1280 / 32 = 40.
  fetch[0] = 0x80000000u | (kPitch / 32) << 22;
  fetch[1] = kFront | 2u << 6 | 6;
  // 0x688 again keeps the channels in order, so the picture can be compared with Value channel by
  // channel.
  fetch[3] = 0x688u << 1;
  video_fakes::Take();
  testing::internal::CaptureStderr();
  bool captured = false;
  renderer_harness::OnCommandProcessor([&] { captured = CaptureFrontBuffer(fetch, kWidth, kHeight, 0, 0, 0); });
  log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(captured);
  EXPECT_NE(log.find("[renderer] HDR: the front buffer's float copy 1280x720 goes to the presenter\n"),
            std::string::npos)
      << log;
  const std::vector<video_fakes::Call> calls = video_fakes::Take();
  // The loop keeps the last submit, the one that belongs to the end of the capture.
  const video_fakes::Call* submit = nullptr;
  for (const video_fakes::Call& c : calls)
    if (c.name == "submit") submit = &c;
  ASSERT_NE(submit, nullptr);
  EXPECT_EQ(submit->floatImage, TheFrontFloatCopy().image.image);
  EXPECT_NE(submit->floatView, VK_NULL_HANDLE);

  // DFMNW_CHECK_FLOAT_SEC=0: the first capture with a float view writes check 0.
  EXPECT_NE(log.find("[renderer] float front check 0 written (1280x720)\n"), std::string::npos) << log;
  std::ifstream file("build/float_check_0.pfm", std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::string pfm((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string header = "PF\n1280 720\n-1.0\n";
  // Three floats are 12 bytes a pixel, after the header.
  ASSERT_EQ(pfm.size(), header.size() + size_t{kWidth} * kHeight * 12);
  EXPECT_EQ(pfm.substr(0, header.size()), header);
  size_t wrong = 0;
  for (uint32_t row = 0; row < kHeight; ++row)
    for (uint32_t x = 0; x < kWidth; ++x)
      for (uint32_t c = 0; c < 3; ++c) {
        // Row 0 of the file is the bottom of the picture, y = 719.
        const uint32_t y = kHeight - 1 - row;
        // The minimum is taken per channel, not per pixel. Channel 0 of pixel (1, 0) has 1.25 in
        // the scene and 1.75 in the resolve, so 1.25 is expected.
        const float expected = std::min(Value(2, x, y, c), Value(3, x, y, c));
        float read;
        // The header is 17 bytes long, so the floats aren't aligned to 4 and have to be copied out
        // rather than read through a pointer.
        std::memcpy(&read, pfm.data() + header.size() + ((size_t{row} * kWidth + x) * 3 + c) * 4, 4);
        // Each mismatch is counted, but only the first five are printed; a wrong picture could
        // otherwise produce millions of messages.
        if (read != expected && wrong++ < 5)
          ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": " << read << ", expected " << expected;
      }
  EXPECT_EQ(wrong, 0u);
  std::ifstream front("build/float_check_0_front.ppm", std::ios::binary);
  std::string ppm((std::istreambuf_iterator<char>(front)), std::istreambuf_iterator<char>());
  EXPECT_EQ(ppm.substr(0, 15), "P6\n1280 720\n255");
  // The header is the 15 characters above and a newline, followed by 3 bytes a pixel.
  EXPECT_EQ(ppm.size(), 16 + size_t{kWidth} * kHeight * 3);
}

TEST_F(HdrCopies, AResolveFromAnEightBitTargetInvalidatesTheSurfacesCopy) {
  EdramTarget* target = Target(7);
  ASSERT_NE(target, nullptr);
  TheFrontCapture().lastPitch = kPitch;
  TheFrontCapture().lastHeight = kHeight;
  SetUpFrontResolve(7);
  RunResolve();
  // The copy has to be valid first, or finding none at the end would prove nothing.
  ASSERT_NE(FindFloatCopy(kFront, kWidth, kHeight), nullptr);
  ASSERT_NE(Target(0), nullptr);
  SetUpFrontResolve(0);
  RunResolve();
  EXPECT_EQ(FindFloatCopy(kFront, kWidth, kHeight), nullptr);
  // The first surface takes record 2. Its image stays for reuse while the lookup passes it over.
  EXPECT_NE(TheHdrCopies().resolves[2].image.image, VK_NULL_HANDLE) << "invalidated, not destroyed";
}

// Run twice: with DFMNW_STARVE_AT_COPIES unset a buffer older than the threshold is submitted
// at the "copies" site while fewer than two are in flight; with it at 0 it never is.
TEST(HdrStarve, AnOldOpenBufferIsSubmittedAtTheCopiesSiteUnlessSwitchedOff) {
  ASSERT_TRUE(BringUp());
  // The expectation follows the same switch the renderer reads, so one body serves both runs.
  const bool on = StarveAtCopiesOn(std::getenv("DFMNW_STARVE_AT_COPIES"));
  Submission& s = Slots();
  ASSERT_TRUE(s.eagerWrites);
  renderer_harness::OnCommandProcessor([&] {
    // Starts with no open buffer and nothing in flight, so the count in flight can't be what holds
    // the submit back.
    SubmitAndWaitIdle();
    // The site counts run for the whole process, so they are compared with this starting value and
    // not with 0.
    const uint32_t before = s.siteCounts[static_cast<uint32_t>(SubmitSite::Copies)].load();
    BeginCommandBuffer();
    StarveAtCopies();  // a buffer just begun is too young
    EXPECT_EQ(s.siteCounts[static_cast<uint32_t>(SubmitSite::Copies)].load(), before);
    EXPECT_TRUE(s.recording);
    // Moves the start back by the threshold plus one microsecond, in nanoseconds: a threshold of
    // 1000 us gives 1,001,000 ns. This avoids a sleep, and the time that really passes only adds
    // to the age.
    s.beginNs -= (s.starveSubmitUs + 1) * 1000;  // as if begun longer ago than the threshold
    StarveAtCopies();
    EXPECT_EQ(s.siteCounts[static_cast<uint32_t>(SubmitSite::Copies)].load(), before + (on ? 1u : 0u));
    // Submitting closes the buffer, so it still records only when pacing is off; the last call
    // then submits it.
    EXPECT_EQ(s.recording, !on);
    SubmitAndWaitIdle();
  });
}

}  // namespace
}  // namespace gpu::renderer
