// The render scale: the choice from the setting, the GPU class and the picture area, the
// forcing variable's syntax, the texts, the pitch range, the choice at start with its lines,
// and the guest <-> host pixel helpers at the scales the renderer makes.

#include <gtest/gtest.h>

#include <string>

#include "gpu/render_scale.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/render_scale_choice.h"
#include "video/picture_geometry.h"

namespace gpu::renderer {
namespace {

// Sets the global state that the choice depends on besides its arguments. It outlives a test, so
// each test that depends on it sets it first instead of relying on what an earlier one left.
void UseGpuClass(int level, bool nativeShape) {
  RenderScales().gpuClass = video::AutoScaleForGpu(level);
  RendererOptions().nativeShape = nativeShape;
}

TEST(RenderScaleChoice, FixedSettingsClampToHalfSteps) {
  // With the native shape off, the picture size does not bend the axes and both get the same
  // ratio.
  UseGpuClass(4, false);
  const struct {
    int32_t setting;
    RenderScale scale;
  } cases[] = {
      {1, {1, 1, 1, 1}}, {2, {1, 1, 1, 1}}, {3, {3, 2, 3, 2}}, {5, {5, 2, 5, 2}},
      {7, {3, 1, 3, 1}}, {100, {3, 1, 3, 1}},
  };
  // A setting counts halves: 3 gives 3/2 and 5 gives 5/2. Setting 1 would be 1/2 and is raised to
  // 1, while 7 and 100 are cut to 3. Ratios come back reduced, so 4 is 2/1 and not 4/2.
  for (const auto& c : cases) EXPECT_EQ(ChooseRenderScale(c.setting, 1920, 1080), c.scale) << c.setting;
  // No swapchain yet: the plain fraction of a fixed setting, 1x1 in Auto.
  EXPECT_EQ(ChooseRenderScale(4, 0, 0), (RenderScale{2, 1, 2, 1}));
  EXPECT_EQ(ChooseRenderScale(0, 0, 0), (RenderScale{}));
}

TEST(RenderScaleChoice, AutoByTheGpuClassBudget) {
  const struct {
    int level;
    uint32_t width, height;
    RenderScale scale;
  } cases[] = {
      {6, 1920, 1080, {2, 1, 2, 1}}, {6, 2560, 1440, {2, 1, 2, 1}}, {6, 3840, 2160, {2, 1, 2, 1}},
      {4, 1920, 1080, {3, 2, 3, 2}}, {1, 1920, 1080, {1, 1, 1, 1}}, {1, 3840, 2160, {1, 1, 1, 1}},
  };
  // All the pictures in the table are 16:9, so the native shape has nothing to correct and both
  // passes must give the same scales. The class sets the limit: level 6 stays at 2x2 and level 1
  // at 1x1 even for 3840x2160.
  for (bool native : {false, true}) {
    for (const auto& c : cases) {
      UseGpuClass(c.level, native);
      EXPECT_EQ(ChooseRenderScale(0, c.width, c.height), c.scale) << c.level << " " << c.width << " " << native;
    }
  }
  UseGpuClass(4, true);
  EXPECT_EQ(DescribeRenderScale(0, 1920, 1080),
            "auto for Kelvane on an integrated GPU (at most 1.5x1.5), a 1920x1080 picture");
}

TEST(RenderScaleChoice, TheNativeShapeFollowsThePicture) {
  UseGpuClass(4, true);
  const RenderScale s = ChooseRenderScale(2, 1280, 800);
  // Setting 2 is a scale of 1 on the 1280x720 base. A 1280x800 picture has more rows for the same
  // columns, so y alone grows: 800 / 720 = 10/9.
  EXPECT_EQ(s, (RenderScale{1, 1, 10, 9}));
  EXPECT_EQ(DescribeRenderScale(2, 1280, 800), "setting, the picture's own rows for a 1280x800 picture");
  EXPECT_EQ(InternalWidth(s), 1280u);
  EXPECT_EQ(InternalHeight(s), 800u);
  // A wider picture widens the columns.
  const RenderScale wide = ChooseRenderScale(2, 2560, 1080);
  // 2560x1080 is wider than 16:9, so this time y stays at a whole 1 and x grows. The exact x ratio
  // is left open.
  EXPECT_EQ(wide.yNum, wide.yDen);
  EXPECT_GT(wide.xNum, wide.xDen);
  EXPECT_EQ(DescribeRenderScale(2, 2560, 1080), "setting, the picture's own columns for a 2560x1080 picture");
  // A 16:9 picture needs no correction, so the text names the setting alone.
  EXPECT_EQ(DescribeRenderScale(2, 1920, 1080), "setting");
  UseGpuClass(4, false);
  EXPECT_EQ(ChooseRenderScale(2, 1280, 800), (RenderScale{1, 1, 1, 1}));
}

TEST(RenderScaleParse, TheForcingSyntax) {
  const struct {
    const char* text;
    RenderScale scale;
  } accepted[] = {
      {"1.5", {3, 2, 3, 2}},   {"3x2", {3, 1, 2, 1}},  {"1x10/9", {1, 1, 10, 9}}, {"20/18", {10, 9, 10, 9}},
      {"0.5", {1, 1, 1, 1}},   {"6", {4, 1, 4, 1}},    {"2X3", {2, 1, 3, 1}},     {"6/2", {3, 1, 3, 1}},
      {"1e0", {1, 1, 1, 1}},   {" 2", {2, 1, 2, 1}},
      // A decimal number only: "0x2" is an x axis of 0 (counting as 1) and a y axis of 2.
      {"0x2", {1, 1, 2, 1}},
  };
  // One number serves both axes, and ratios are reduced: 20/18 becomes 10/9. Plain numbers out of
  // range are clamped, 0.5 to 1 and 6 to 4, whereas the ratios 1/2 and 9/2 are refused in the list
  // further down. A leading space is accepted, a trailing one is not.
  for (const auto& c : accepted) {
    // No accepted text yields 7/7, so this start value shows that the parser wrote a result here
    // and that it wrote nothing in the refused cases.
    RenderScale s{7, 7, 7, 7};
    EXPECT_TRUE(ParseRenderScale(c.text, &s)) << c.text;
    EXPECT_EQ(s, c.scale) << c.text;
  }
  for (const char* text : {"2.5", "5/2", "1/2", "9/2", "3x", "2y", "2 ", "3.5", "inf", "nan", "-2", "x2", "",
                           "2/0", "2/", "8193/4097", "1.25", "0x1p1"}) {
    RenderScale s{7, 7, 7, 7};
    EXPECT_FALSE(ParseRenderScale(text, &s)) << '"' << text << '"';
    EXPECT_EQ(s, (RenderScale{7, 7, 7, 7})) << text;  // untouched
  }
  // ParseScale reads a single axis and stops at the first character it cannot use, here the x at
  // offset 3. It leaves the rest to its caller, which is how a text with two axes can be read in
  // turn.
  const char* end = nullptr;
  uint32_t num = 0, den = 0;
  const char* text = "3/2x";
  ASSERT_TRUE(ParseScale(text, &end, &num, &den));
  EXPECT_EQ(end, text + 3);
  EXPECT_EQ(num, 3u);
  EXPECT_EQ(den, 2u);
}

TEST(RenderScaleText, AxesAndPitches) {
  // Whole scales print without a decimal point, and 10/9 is cut to three decimals.
  EXPECT_EQ(FormatScale({3, 2, 10, 9}), "1.5x1.111");
  EXPECT_EQ(FormatScale({2, 1, 2, 1}), "2x2");
  EXPECT_EQ(FormatScaleAxis(5, 2), "2.5");
  const struct {
    const char* text;
    uint32_t low, high;
  } pitches[] = {{"320-2560", 320, 2560}, {"800", 800, 1280}, {"x-900", 640, 1280}, {"700-y", 700, 1280}};
  for (const auto& p : pitches) {
    // ParseScalePitch writes in place and leaves a bound it cannot read as it was, so both start
    // again from 640 and 1280 for each text. "700-y" changes only the low bound, and "x-900"
    // changes neither.
    uint32_t low = 640, high = 1280;
    ParseScalePitch(p.text, &low, &high);
    EXPECT_EQ(low, p.low) << p.text;
    EXPECT_EQ(high, p.high) << p.text;
  }
}

TEST(RenderScaleHelpers, TheFormulasAtTheirEdges) {
  // HostEdge rounds down: at 3/2, guest edge 1 lies at 1.5 and gives 1, while edge 2 gives exactly
  // 3. HostSize rounds up, so 1.5 becomes 2.
  EXPECT_EQ(HostEdge(720, 10, 9), 800u);
  EXPECT_EQ(HostEdge(1, 3, 2), 1u);
  EXPECT_EQ(HostEdge(2, 3, 2), 3u);
  // Overlap counts in parts of 1/den of a host pixel. At 3/2, guest pixel 0 covers host 0 to 1.5:
  // two halves of host pixel 0 and one half of host pixel 1, together the numerator 3.
  EXPECT_EQ(Overlap(0, 0, 3, 2), 2u);
  EXPECT_EQ(Overlap(0, 1, 3, 2), 1u);
  EXPECT_EQ(HostSize(1, 3, 2), 2u);
  // Every guest pixel's weights add up to its numerator, and its host pixels own it back.
  for (const RenderScale& s : {RenderScale{2, 1, 3, 1}, RenderScale{3, 2, 10, 9}, RenderScale{4, 3, 4, 3}}) {
    for (uint32_t g = 0; g < 64; ++g) {
      uint32_t total = 0;
      // 256 host pixels are enough, since the largest x scale here is 2 and 64 guest pixels then
      // end at 128.
      for (uint32_t h = 0; h < 256; ++h) total += Overlap(g, h, s.xNum, s.xDen);
      EXPECT_EQ(total, s.xNum);
      // Owned ranges run from one edge up to the next, so they neither overlap nor leave gaps. At
      // 10/9, guest pixel 8 owns host pixels 8 and 9, because the edges are 8 and 10.
      for (uint32_t h = HostEdge(g, s.yNum, s.yDen); h < HostEdge(g + 1, s.yNum, s.yDen); ++h)
        EXPECT_EQ(Owner(h, s.yNum, s.yDen), g) << s.yNum << "/" << s.yDen << " " << h;
    }
  }
  for (uint32_t w = 0; w < 1024; ++w) {
    const uint32_t b = BlockIndex(w, 2, 2);
    // The way back from block to word is checked only for words at sub-position 0,0; the other
    // words are skipped.
    if (SubX(w, 2) == 0 && SubY(w, 2) == 0) EXPECT_EQ(BlockWord(b, 2, 2), w);
  }
  EXPECT_EQ(SlotWords(3, 3, 2, 2), 256u * 9u);
  // Guest pixel 0 runs from edge 0 to edge 1 at 10/9, so asking for its second host pixel (index
  // 1) gives kNoHost.
  EXPECT_EQ(ReaderHost(0, 0, 1, 10, 9), kNoHost);  // a 10/9 texel owns one host pixel here
}

TEST(RenderScaleAtStart, LinesOfARefusedThenAForcedScale) {
  UseGpuClass(4, true);
  // A refused text falls back to the setting, here 2 and so 1x1, and a null pitch text leaves the
  // range at 640-1280. The reason is taken from AutoScaleForGpu, so rewording it there does not
  // break this comparison.
  EXPECT_EQ(ChooseScaleAtStart(4, 2, "2.5", 1920, 1080, nullptr),
            "[renderer] Auto internal resolution for Kelvane on an integrated GPU: at most 1.5x1.5 (" +
                video::AutoScaleForGpu(4).reason +
                ")\n[renderer] DFMNW_RENDER_SCALE=2.5 ignored: each axis takes 1, 1.5, 2, 3 or 4 or a ratio "
                "(\"1.5\", \"3x2\", \"1x10/9\")\n[renderer] internal resolution 1x1 (1280x720, setting; surface "
                "pitches 640-1280)\n");
  // The refused text has not forced anything: the automatic choice still follows the level.
  EXPECT_EQ(AutoRenderScaleFor(3, 1920, 1080), (RenderScale{3, 2, 3, 2}));
  // Forced for the rest of the run (so this test comes last).
  const std::string lines = ChooseScaleAtStart(4, 0, "1", 1920, 1080, "320-2560");
  EXPECT_NE(lines.find("[renderer] internal resolution 1x1 (1280x720, DFMNW_RENDER_SCALE; surface pitches "
                       "320-2560)\n"),
            std::string::npos)
      << lines;
  // The forced 1x1 now overrides the automatic choice too, although level 6 at this size would
  // allow 2x2.
  EXPECT_EQ(AutoRenderScaleFor(6, 3840, 2160), (RenderScale{}));
}

}  // namespace
}  // namespace gpu::renderer
