// Passes, clears and barriers on the harness's lavapipe device, the recorded commands counted
// through wrappers and the targets read back: the merge test, widening by pending clears,
// load-clears and in-pass clears, the clamp to the smallest attachment, light barriers up to
// the cap, the vertex barrier's hits and the job event after a pass's barrier.

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/register_file.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/stand_ins.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

using renderer_harness::OnCommandProcessor;

// What was recorded, in order: "begin", "end", "light", "full", "image", "clear", "event".
std::mutex g_mutex;
// Guarded by g_mutex: the wrappers add to it through Note and the tests empty it through Take.
std::vector<std::string> g_recorded;
// The render area as Vulkan was given it, to be compared with what the pass keeps as its own area.
VkRect2D g_lastArea{};
// The commands as they were before wrapping. The wrappers must call these, since a call through
// the changed table would come straight back to them.
DeviceCommands g_real;
// Begin and end sit in the VulkanContext and not in DeviceCommands, so they are kept separately
// and wrapped during bring-up.
PFN_vkCmdBeginRenderingKHR g_realBegin = nullptr;
PFN_vkCmdEndRenderingKHR g_realEnd = nullptr;

void Note(const char* what) {
  std::lock_guard lock(g_mutex);
  g_recorded.push_back(what);
}

// The wrappers have to be plain function pointers, so the lambdas capture nothing and whatever
// they need lives in the globals above. The table is copied before its entries are replaced; the
// other order would save the wrappers themselves.
void Counting(DeviceCommands& c) {
  g_real = c;
  c.cmdPipelineBarrier = [](VkCommandBuffer b, VkPipelineStageFlags src, VkPipelineStageFlags dst, VkDependencyFlags f,
                            uint32_t mc, const VkMemoryBarrier* m, uint32_t bc, const VkBufferMemoryBarrier* bb,
                            uint32_t ic, const VkImageMemoryBarrier* ib) {
    // The order of the tests matters. An image barrier is named first, whatever its stages. Then
    // all commands on both sides is "full", and a barrier with the vertex stage in its source but
    // not in its destination is "light". Anything else gets a name no test expects, so it fails an
    // exact comparison.
    if (ic > 0)
      Note("image");
    else if (src == VK_PIPELINE_STAGE_ALL_COMMANDS_BIT && dst == VK_PIPELINE_STAGE_ALL_COMMANDS_BIT)
      Note("full");
    else if ((src & VK_PIPELINE_STAGE_VERTEX_SHADER_BIT) != 0 && (dst & VK_PIPELINE_STAGE_VERTEX_SHADER_BIT) == 0)
      Note("light");
    else
      Note("other barrier");
    g_real.cmdPipelineBarrier(b, src, dst, f, mc, m, bc, bb, ic, ib);
  };
  c.cmdClearAttachments = [](VkCommandBuffer b, uint32_t n, const VkClearAttachment* a, uint32_t rn,
                             const VkClearRect* r) {
    Note("clear");
    g_real.cmdClearAttachments(b, n, a, rn, r);
  };
  c.cmdSetEvent = [](VkCommandBuffer b, VkEvent e, VkPipelineStageFlags s) {
    Note("event");
    g_real.cmdSetEvent(b, e, s);
  };
}

// Returns what was recorded since the last call and leaves the list empty, so each check sees only
// its own step. Calling it without using the result drops the commands of a set-up step.
std::vector<std::string> Take() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_recorded, {});
}

size_t CountOf(const std::vector<std::string>& v, const char* what) { return std::count(v.begin(), v.end(), what); }

// Brings the renderer up on the command processor with the counting wrappers in place. The helpers
// run each renderer call there as well, and the tests compare the recorded names in order.
class Passes : public testing::Test {
 protected:
  void SetUp() override {
    vk_harness::RequireDevice();
    // A fatal failure in RequireDevice only returns from that function, so it has to be asked
    // about here before going on without a device.
    if (HasFatalFailure()) return;
    // Static, so the wrapping is done once for the whole process and not per test. Running
    // Counting on a table already wrapped would store the wrappers in g_real, and they would then
    // call themselves without end.
    static bool wrapped = false;
    if (!wrapped) {
      wrapped = true;
      renderer_harness::WrapDeviceCommands(Counting);
    }
    bool ready = false;
    // ready is captured by reference and read straight after, which relies on the call having
    // finished when OnCommandProcessor returns.
    OnCommandProcessor([&] {
      ready = renderer_harness::BringUp([](video::VulkanContext& context) {
        g_realBegin = context.cmdBeginRendering;
        g_realEnd = context.cmdEndRendering;
        context.cmdBeginRendering = [](VkCommandBuffer b, const VkRenderingInfo* info) {
          Note("begin");
          g_lastArea = info->renderArea;
          g_realBegin(b, info);
        };
        context.cmdEndRendering = [](VkCommandBuffer b) {
          Note("end");
          g_realEnd(b);
        };
      });
    });
    ASSERT_TRUE(ready);
    // Work left over from bring-up is submitted before the list is emptied, so that none of it
    // turns up in a test's first Take.
    OnCommandProcessor([] { SubmitAndWaitIdle(); });
    // The options outlive a test, so the level is put back to 0, at which the barrier after each
    // pass is a full one.
    RendererOptions().passBarrierLevel = 0;
    Take();
  }
  void TearDown() override {
    // Submitting and waiting comes first, so that messages raised by the last commands are also
    // collected and fail this test.
    OnCommandProcessor([] { SubmitAndWaitIdle(); });
    for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
  }
  // A colour target of format 0 and pitch 320 (320x2048) at a base of its own.
  static EdramTarget* Target(uint32_t base, uint32_t pitch = 320, bool depth = false) {
    EdramTarget* t = nullptr;
    OnCommandProcessor([&] { t = GetEdramTarget(base, 0, depth, pitch); });
    // Drops whatever making the target recorded.
    Take();
    return t;
  }
  // Depth and the second colour target come after the area because most tests need neither. The
  // unused colour slots are null. Whether the open pass is kept, widened or replaced is up to
  // BeginPass.
  static void Begin(EdramTarget* c0, PassArea area, EdramTarget* depth = nullptr, EdramTarget* c1 = nullptr) {
    EdramTarget* colour[4] = {c0, c1, nullptr, nullptr};
    OnCommandProcessor([&] { BeginPass(colour, depth, area); });
  }
  // The recorded work has to be finished on the GPU before the image is read. The result has 4
  // bytes a pixel in rows of hostWidth, so pixel (x, y) starts at (y * hostWidth + x) * 4.
  static std::vector<uint8_t> Pixels(const EdramTarget* t) {
    OnCommandProcessor([] { SubmitAndWaitIdle(); });
    return renderer_harness::ReadImage(t->image.image, t->hostWidth, t->hostHeight, 4);
  }
  static VkClearValue Colour(float r, float g, float b) {
    VkClearValue v{};
    v.color = {{r, g, b, 1.0f}};
    return v;
  }
};

TEST_F(Passes, ADrawInsideTheOpenAreaRecordsNothingAndOneOutsideWidensIt) {
  EdramTarget* t = Target(10);
  Begin(t, {0, 0, 64, 64});
  EXPECT_EQ(Take(), std::vector<std::string>{"begin"});
  Begin(t, {10, 10, 20, 20});
  EXPECT_TRUE(Take().empty());
  // This lies outside the open 64x64 area, and a render area cannot change once rendering has
  // begun. The pass is therefore ended and begun again over the union, whose far corner is 100 +
  // 50 = 150 both ways.
  Begin(t, {100, 100, 50, 50});
  EXPECT_EQ(Take(), (std::vector<std::string>{"end", "full", "begin"}));
  EXPECT_EQ(ThePass().area, (PassArea{0, 0, 150, 150}));
  OnCommandProcessor([] { EndPass(); });
  EXPECT_EQ(Take(), (std::vector<std::string>{"end", "full"}));
  OnCommandProcessor([] { EndPass(); });  // no pass: nothing at all
  EXPECT_TRUE(Take().empty());
}

TEST_F(Passes, AWholeTargetClearBecomesTheLoadClearOfAPassOverIt) {
  EdramTarget* t = Target(20);
  // The clear covers the whole 320x2048 target. The draw asks for 8x8 only, but the pass is
  // widened to the clear's area, which lets the clear be made on load.
  PendingClears().push_back({t, 0, 0, 320, 2048, Colour(1, 0, 0)});
  Begin(t, {0, 0, 8, 8});
  EXPECT_EQ(Take(), std::vector<std::string>{"begin"});  // no vkCmdClearAttachments
  EXPECT_EQ(ThePass().area, (PassArea{0, 0, 320, 2048}));
  EXPECT_TRUE(PendingClears().empty());
  const std::vector<uint8_t> pixels = Pixels(t);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    ASSERT_EQ(pixels[i], 255) << i;
    ASSERT_EQ(pixels[i + 1], 0) << i;
  }
}

TEST_F(Passes, ACornerClearIsRecordedInThePassOverItsPixelsOnly) {
  EdramTarget* t = Target(30);
  // The order of the two entries is the point: the corner comes before the clear that covers it,
  // so nothing of it would remain visible.
  PendingClears().push_back({t, 4, 6, 8, 10, Colour(0, 1, 0)});
  PendingClears().push_back({t, 0, 0, 320, 2048, Colour(1, 0, 0)});
  Begin(t, {0, 0, 320, 2048});
  // The partial clear came first: the whole-area one that follows covers it.
  EXPECT_EQ(CountOf(Take(), "clear"), 0u);
  // A clear is appended with its target's pass ended, as the resolve does.
  OnCommandProcessor([] { EndPass(); });
  Take();
  // Now the target is already red and the corner stands alone. A load-clear fills the whole render
  // area, so in a pass over the full target this one has to be a command of its own.
  PendingClears().push_back({t, 4, 6, 8, 10, Colour(0, 1, 0)});
  Begin(t, {0, 0, 320, 2048});
  EXPECT_EQ(Take(), (std::vector<std::string>{"begin", "clear"}));
  const std::vector<uint8_t> pixels = Pixels(t);
  for (uint32_t y = 0; y < 2048; ++y)
    for (uint32_t x = 0; x < 320; ++x) {
      // The rectangle is half-open: x runs from 4 to 11 and y from 6 to 15.
      const bool corner = x >= 4 && x < 12 && y >= 6 && y < 16;
      const size_t i = (size_t{y} * 320 + x) * 4;
      ASSERT_EQ(pixels[i], corner ? 0 : 255) << x << "," << y;
      ASSERT_EQ(pixels[i + 1], corner ? 255 : 0) << x << "," << y;
    }
}

TEST_F(Passes, AClearReachingPastItsClampedPassIsToldOnceAndClearedInsideIt) {
  EdramTarget* t = Target(90);
  RendererOptions().clearFlushRect = true;
  test_support::StderrCapture capture;
  // Two rounds with the same clear: both must clear, but the message may appear only once.
  for (int i = 0; i < 2; ++i) {
    // The clear runs to x = 300 + 100 = 400 on a target 320 wide. The union with the 8x8 draw is
    // 400x10, and the clamp makes it 320x10.
    PendingClears().push_back({t, 300, 0, 100, 10, Colour(0, 0, 1)});
    Begin(t, {0, 0, 8, 8});
    EXPECT_EQ(ThePass().area, (PassArea{0, 0, 320, 10}));
    OnCommandProcessor([] { EndPass(); });
    EXPECT_EQ(CountOf(Take(), "clear"), 1u);
  }
  // Put back by hand, because SetUp resets only the barrier level.
  RendererOptions().clearFlushRect = false;
  EXPECT_EQ(capture.Take(),
            "[renderer] pending clear 100x10@300,0 of target b90 p320 reaches past its pass (area 320x10@0,0): the "
            "rest is not cleared (cleared in the pass: a vkCmdClearAttachments rect outside its render area)\n");
  const std::vector<uint8_t> pixels = Pixels(t);
  // Pixel (319, 9) is the last one the clear reaches inside the target, and (299, 9) below lies
  // just left of it. Offset 2 is the blue byte.
  EXPECT_EQ(pixels[(9 * 320 + 319) * 4 + 2], 255);  // inside: cleared
  EXPECT_EQ(pixels[(9 * 320 + 299) * 4 + 2], 0);
}

// A pass over a narrow and a wide target has the narrow one's area: the wide target's clear
// is made there, and what lies outside stays pending until a pass that reaches it.
TEST_F(Passes, AWiderTargetsClearOutsideTheNarrowerPassStaysPendingAndIsMadeLater) {
  EdramTarget* narrow = Target(150, 320);
  EdramTarget* wide = Target(160, 640);
  const int32_t w = static_cast<int32_t>(wide->hostWidth), h = static_cast<int32_t>(wide->hostHeight);
  // The area of a pass over both targets ends at the smaller height; the two heights need not be
  // equal.
  const int32_t limitHeight = std::min(h, static_cast<int32_t>(narrow->hostHeight));
  // The wide target is painted red first, so that pixels the green clear has not reached yet can
  // be told from those it has.
  PendingClears().push_back({wide, 0, 0, w, h, Colour(1, 0, 0)});
  Begin(wide, {0, 0, 8, 8});  // red everywhere first
  OnCommandProcessor([] { EndPass(); });
  PendingClears().push_back({wide, 0, 0, w, h, Colour(0, 1, 0)});
  Begin(wide, {0, 0, 8, 8}, nullptr, narrow);
  EXPECT_EQ(ThePass().area, (PassArea{0, 0, 320, limitHeight}));
  OnCommandProcessor([] { EndPass(); });
  // Copied, since the later pass over the wide target empties the list.
  std::vector<PendingClear> kept = PendingClears();
  std::vector<PassArea> rects;
  for (const PendingClear& c : kept) {
    EXPECT_EQ(c.target, wide);
    rects.push_back({c.x, c.y, c.width, c.height});
  }
  std::vector<PassArea> expected;
  // What remains of a clear is cut into rectangles that do not overlap: a strip below the pass
  // over the full width, then one to its right as tall as the pass. With equal heights there is no
  // lower strip.
  if (limitHeight < h) expected.push_back({0, limitHeight, w, h - limitHeight});
  expected.push_back({320, 0, w - 320, limitHeight});
  EXPECT_EQ(rects, expected);
  {
    const std::vector<uint8_t> pixels = Pixels(wide);
    // Pixel (10, 5) lies inside the 320-wide pass and is green; (400, 5) lies to its right and is
    // still red.
    EXPECT_EQ(pixels[(size_t{5} * w + 10) * 4 + 1], 255) << "inside the pass: cleared there";
    EXPECT_EQ(pixels[(size_t{5} * w + 400) * 4 + 0], 255) << "outside: not yet";
  }
  // An 8x8 draw on the wide target alone is enough, as the pending pieces widen the pass to reach
  // them.
  Begin(wide, {0, 0, 8, 8});
  OnCommandProcessor([] { EndPass(); });
  EXPECT_TRUE(PendingClears().empty());
  const std::vector<uint8_t> pixels = Pixels(wide);
  // A sample of every 7th row and 5th column, which still falls on both sides of x = 320.
  for (int32_t y = 0; y < h; y += 7)
    for (int32_t x = 0; x < w; x += 5) {
      const size_t i = (size_t(y) * w + x) * 4;
      ASSERT_EQ(pixels[i], 0) << x << "," << y;
      ASSERT_EQ(pixels[i + 1], 255) << x << "," << y;
    }
}

TEST_F(Passes, UntiledAreaStatisticsCountPassesPixelsAndBytes) {
  RegisterFile& regs = renderer_harness::Registers();
  EdramTarget* colour = Target(100, 320);
  EdramTarget* wide = Target(110, 640);
  EdramTarget* depth = Target(120, 320, true);
  regs.values[0x2000] = 1u << 16;  // multisampled, the window offset applied: a target of its own
  regs.values[0x2205] = 1u << 16;
  EdramTarget* offset = Target(130, 320);
  // Both registers go back to 0 before any pass begins; only the offset target was to be made with
  // them set.
  regs.values[0x2000] = 0;
  regs.values[0x2205] = 0;
  ASSERT_EQ(offset->windowOffset, 1);
  RendererOptions().logUntiledArea = true;
  // A copy, because the counters may already hold passes from earlier tests. Only the differences
  // are compared.
  const PassCounters before = PassCounts();
  Begin(colour, {0, 0, 16, 8}, depth);   // 128 pixels of 4 + 5 bytes, loaded and stored
  // The union is 32x8. A restart also counts as a pass, which is why four passes and one restart
  // are expected; changing to another target is not a restart.
  Begin(colour, {0, 0, 32, 8}, depth);   // a restart over the union: 256 pixels
  Begin(wide, {0, 0, 10, 10});           // 100 pixels of 4 bytes
  Begin(offset, {0, 0, 10, 10});         // untiled: counted twice
  OnCommandProcessor([] { EndPass(); });
  RendererOptions().logUntiledArea = false;
  const PassCounters& after = PassCounts();
  EXPECT_EQ(after.restarts - before.restarts, 1u);
  EXPECT_EQ(after.passes - before.passes, 4u);
  EXPECT_EQ(after.pixels - before.pixels, 128u + 256u + 100u + 100u);
  // The factor 2 is one load and one store. The two passes with depth give 384 * 9 * 2 = 6912
  // bytes and the two 10x10 ones 800 each, 8512 in all.
  EXPECT_EQ(after.bytes - before.bytes, (128u + 256u) * 9u * 2u + 100u * 4u * 2u + 100u * 4u * 2u);
  EXPECT_EQ(after.untiledPasses - before.untiledPasses, 1u);
  EXPECT_EQ(after.untiledBytes - before.untiledBytes, 100u * 4u * 2u);
  EXPECT_EQ(after.passesBegun - before.passesBegun, 4u);
  Take();
}

TEST_F(Passes, TheAreaIsClampedToTheSmallestAttachment) {
  EdramTarget* narrow = Target(40, 320);
  EdramTarget* wide = Target(41, 640);
  // Horizontally -5..995 is cut to 0..320, vertically 100..3100 to 100..2048, which leaves 1948
  // rows.
  Begin(wide, {-5, 100, 1000, 3000}, nullptr, narrow);
  EXPECT_EQ(ThePass().area, (PassArea{0, 100, 320, 1948}));
  EXPECT_EQ(g_lastArea.extent.width, 320u);
  Begin(wide, {400, 3000, 10, 10}, nullptr, narrow);  // starts past the limit: empty at the edge
  EXPECT_EQ(ClampArea({400, 3000, 10, 10}, 320, 2048), (PassArea{320, 2048, 0, 0}));
  // The right edge is -8 + 4 = -4, left of the target, so the width becomes 0 and not negative.
  // The bottom edge is -8 + 20 = 12, which leaves 12 rows.
  EXPECT_EQ(ClampArea({-8, -8, 4, 20}, 320, 2048), (PassArea{0, 0, 0, 12}));
}

TEST_F(Passes, LightBarriersUpToTheCapThenAFullOne) {
  EdramTarget* t = Target(50);
  for (uint32_t level : {1u, 2u}) {
    RendererOptions().passBarrierLevel = level;
    // A full barrier restarts the count of light ones, so each level begins the loop from zero.
    OnCommandProcessor([] { FullBarrier(); });
    Take();
    // Runs two past the cap: the light barriers up to it, the full one that takes the next turn,
    // and one more to show that light ones follow again.
    for (uint32_t i = 1; i <= kLightBarrierCap + 2; ++i) {
      Begin(t, {0, 0, 16, 16});
      OnCommandProcessor([] { EndPass(); });
      const std::vector<std::string> recorded = Take();
      const char* expected = i == kLightBarrierCap + 1 ? "full" : "light";  // the count restarts after it
      EXPECT_EQ(recorded, (std::vector<std::string>{"begin", "end", expected})) << level << " " << i;
    }
  }
  // At these two levels each pass ends with a full barrier, with no count involved.
  for (uint32_t level : {0u, 3u}) {
    RendererOptions().passBarrierLevel = level;
    for (int i = 0; i < 3; ++i) {
      Begin(t, {0, 0, 16, 16});
      OnCommandProcessor([] { EndPass(); });
      EXPECT_EQ(Take(), (std::vector<std::string>{"begin", "end", "full"})) << level;
    }
  }
}

TEST_F(Passes, VertexBarrierFindsWhatAResolveWroteForTheVertexStage) {
  RegisterFile& regs = renderer_harness::Registers();
  EdramTarget* t = Target(60);
  // 0xAB is the number the message prints as vs_00000000000000ab. Bit 0 of the first mask word
  // selects fetch constant 0.
  const VertexShaderUse shader{0xAB, {1u, 0, 0}};  // fetch constant 0
  OnCommandProcessor([&] {
    FullBarrier();
    VertexBarrier(shader, 0, 0, 0, 0x1800, 64);
  });
  EXPECT_EQ(Take(), std::vector<std::string>{"full"});  // nothing recorded: nothing to check
  regs.values[0x4800] = 0x1000 | 3;  // base 0x1000
  regs.values[0x4801] = 0x100;       // 256 bytes
  regs.values[0x4800 + 6 + 1] = 0x5000;  // texture fetch constant 1 at 0x5000
  const struct {
    // Each row hits one kind of read. The vertex data is 0x1000..0x1100, so the first write covers
    // its last 16 bytes. The indices are 0x1800..0x1840, so the second covers their first 16. The
    // third has no range, only a texture address, and its mask 2 selects texture fetch constant 1.
    WrittenRange write;
    uint32_t texture;
    uint32_t textureMask;
    uint32_t indexBase, indexBytes;
    const char* kind;
  } cases[] = {
      {{0x10F0, 0x1100}, 0, 0, 0, 0, "vertex data"},
      {{0x1800, 0x1810}, 0, 0, 0xA0001800u, 64, "indices"},  // the index base is masked
      {{0, 0}, 0x5000, 2, 0, 0, "a texture"},
  };
  for (const auto& c : cases) {
    // The open case runs first and prints the message. The second round has no pass to end and
    // must stay silent, since this shader and kind have been reported already.
    for (bool open : {true, false}) {
      if (open) Begin(t, {0, 0, 8, 8});
      Take();
      OnCommandProcessor([&] {
        // An empty range marks a case that writes no memory range, so none is noted for it.
        if (c.write.end > c.write.start) NoteLightWrite(c.write.start, c.write.end);
        if (c.texture != 0) Writes().textures.push_back(c.texture);
      });
      test_support::StderrCapture capture;
      OnCommandProcessor([&] { VertexBarrier(shader, 0, c.textureMask, 0, c.indexBase, c.indexBytes); });
      const std::string text = capture.Take();
      const std::vector<std::string> recorded = Take();
      ASSERT_FALSE(recorded.empty()) << c.kind;
      // Only the last entry is fixed, because ending an open pass records a barrier of its own
      // before this one.
      EXPECT_EQ(recorded.back(), "full") << c.kind;
      EXPECT_EQ(CountOf(recorded, "end"), open ? 1u : 0u) << c.kind;
      // The full barrier covers all earlier writes, so the record must be empty again; otherwise
      // the next draw would split its pass for nothing.
      EXPECT_EQ(Writes().highest, 0u);
      EXPECT_TRUE(Writes().textures.empty());
      // Once per shader and kind.
      EXPECT_EQ(text, open ? "[renderer] vertex barrier (DFMNW_PASS_BARRIER): vs_00000000000000ab reads " +
                                 std::string(c.kind) + " a resolve wrote since the last full barrier (its pass is split)\n"
                           : "")
          << c.kind;
    }
  }
  // A write beside the fetch, not over it: no barrier.
  OnCommandProcessor([&] {
    // The ranges are half-open. One write starts at 0x1100, where the vertex data ends, and the
    // other ends at 0x1000, where it starts, so neither overlaps it.
    NoteLightWrite(0x1100, 0x1200);
    NoteLightWrite(0x0F00, 0x1000);
    VertexBarrier(shader, 0, 0, 0, 0, 0);
  });
  EXPECT_TRUE(Take().empty());
  // The two writes are 0x100 bytes apart, so they are not joined, and without a barrier both stay
  // on record.
  EXPECT_EQ(Writes().ranges.size(), 2u);
  // Clears the written ranges, so that they do not reach the next test.
  OnCommandProcessor([] {
    BeginCommandBuffer();
    FullBarrier();
  });
}

TEST_F(Passes, LightWritesJoinOverlappingAndTouchingRanges) {
  OnCommandProcessor([] {
    BeginCommandBuffer();  // a full barrier's caller has one recording
    FullBarrier();
    NoteLightWrite(100, 200);
    NoteLightWrite(300, 400);
    NoteLightWrite(500, 600);
    // 100..200, this range and 300..400 become one, 100..400, while 500..600 stays apart. The next
    // write overlaps that one and extends it to 700.
    NoteLightWrite(200, 300);  // touches both neighbours
    NoteLightWrite(550, 700);
  });
  const WritesSinceFullBarrier& w = Writes();
  ASSERT_EQ(w.ranges.size(), 2u);
  EXPECT_EQ(w.ranges[0].start, 100u);
  EXPECT_EQ(w.ranges[0].end, 400u);
  EXPECT_EQ(w.ranges[1].start, 500u);
  EXPECT_EQ(w.ranges[1].end, 700u);
  // The bounds span all ranges together, including the gap from 400 to 500 that nothing wrote.
  EXPECT_EQ(w.lowest, 100u);
  EXPECT_EQ(w.highest, 700u);
  OnCommandProcessor([] {
    BeginCommandBuffer();
    FullBarrier();
  });
}

// DFMNW_EAGER_WRITES=0, DFMNW_PASS_PROFILE=1.
using PassesJobsAndProfile = Passes;
// The order under test is begin, job queued, end, barrier, event. The job must not run until the
// GPU gets past the submission held at the start.
TEST_F(PassesJobsAndProfile, AJobQueuedInAPassWaitsForTheEventAfterItsBarrier) {
  EdramTarget* t = Target(70);
  EdramTarget* d = Target(80, 320, true);
  // A submission in flight, held: the job waits in the open buffer, for its event.
  renderer_harness::HostEvent hold;
  OnCommandProcessor([&] {
    BeginCommandBuffer();
    // The wait goes into the open buffer before it is submitted, so that submission cannot finish
    // until hold is set from the host.
    hold.RecordWait(Slots().open);
    Submit(SubmitSite::Submit);
  });
  TheProfile().recording = true;
  Begin(t, {0, 0, 8, 8}, d);
  std::atomic<bool> ran{false};
  // Vulkan does not allow vkCmdSetEvent inside a render pass, so a job queued here has to leave
  // its event until the pass has ended.
  OnCommandProcessor([&] { RunWhenGpuDone([&] { ran = true; }); });
  EXPECT_EQ(Take(), std::vector<std::string>{"begin"});  // no event inside the pass
  OnCommandProcessor([] { EndPass(); });
  EXPECT_EQ(Take(), (std::vector<std::string>{"end", "full", "event"}));
  // The held submission comes first on the GPU, so the job cannot have run yet.
  EXPECT_FALSE(ran.load());
  // This has to come before SubmitAndWaitIdle below, which would otherwise wait for a submission
  // that never finishes.
  hold.Set();
  // With the pool's queries used up, a pass gets no entry and writes no end into another's.
  TheProfile().nextQuery = 512;
  Begin(t, {0, 0, 4, 4});
  OnCommandProcessor([] { EndPass(); });
  TheProfile().nextQuery = 2;
  TheProfile().recording = false;
  // The 8x8 pass has its entry, and the 4x4 pass begun with the queries used up has added none.
  ASSERT_EQ(TheProfile().entries.size(), 1u);
  EXPECT_EQ(TheProfile().entries[0].description, "area 8x8@0,0 C0[b70 f0 p320] D[b80 p320]");
  EXPECT_EQ(TheProfile().nextQuery, 2u);
  OnCommandProcessor([] { SubmitAndWaitIdle(); });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace gpu::renderer
