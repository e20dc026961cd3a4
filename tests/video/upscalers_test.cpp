// The upscaler's choice and its line, the Sharpening share, and FSR 1's host constants.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/support/stderr_capture.h"
#include "video/band_filter.h"
#include "video/fsr1_constants.h"
#include "video/upscalers.h"

namespace {

using video::UpscalerKind;

// The two made-up handles differ so that a test can tell which variant was asked for. They are
// only compared, since there is no device here to draw with them.
VkPipeline FakeRcas(bool toneOn) { return reinterpret_cast<VkPipeline>(toneOn ? 0x20 : 0x10); }
// Stands for a sharpening pipeline that can't be had, which must turn an FSR 1 choice into
// bicubic.
VkPipeline NoRcas(bool) { return VK_NULL_HANDLE; }

// FSR 1 is chosen only if neither side shrinks and at least one grows. 1280x721 passes because one
// row more is enough, while 1920x700 fails on its height although it is wider.
TEST(ChooseUpscaler, TheRulesAndTheirLines) {
  const struct {
    const char* name;
    int scaling;
    int outWidth, outHeight;
    video::RcasSource rcas;
    UpscalerKind kind;
    const char* line;
  } cases[] = {
      {"bicubic at the exact size", video::kScalingBicubic, 1280, 720, FakeRcas, UpscalerKind::kBicubic,
       "[video] upscaling: bicubic, 1280x720 -> 1280x720\n"},
      {"bilinear", video::kScalingLinear, 1920, 1080, FakeRcas, UpscalerKind::kBilinear,
       "[video] upscaling: bilinear, 1280x720 -> 1920x1080\n"},
      {"FSR 1 enlarging", video::kScalingFsr1, 1920, 1080, FakeRcas, UpscalerKind::kFsr1,
       "[video] upscaling: FSR 1, 1280x720 -> 1920x1080 (RCAS at 0.30 of its strength)\n"},
      {"FSR 1 at the exact size", video::kScalingFsr1, 1280, 720, FakeRcas, UpscalerKind::kBicubic,
       "[video] upscaling: bicubic, 1280x720 -> 1280x720 (FSR 1 only enlarges)\n"},
      {"FSR 1 one pixel taller", video::kScalingFsr1, 1280, 721, FakeRcas, UpscalerKind::kFsr1,
       "[video] upscaling: FSR 1, 1280x720 -> 1280x721 (RCAS at 0.30 of its strength)\n"},
      {"FSR 1 into a smaller window", video::kScalingFsr1, 1000, 562, FakeRcas, UpscalerKind::kBicubic,
       "[video] upscaling: bicubic, 1280x720 -> 1000x562 (FSR 1 only enlarges)\n"},
      {"FSR 1 wider but shorter", video::kScalingFsr1, 1920, 700, FakeRcas, UpscalerKind::kBicubic,
       "[video] upscaling: bicubic, 1280x720 -> 1920x700 (FSR 1 only enlarges)\n"},
      {"FSR 1 into nothing", video::kScalingFsr1, 0, 0, FakeRcas, UpscalerKind::kBicubic,
       "[video] upscaling: bicubic, 1280x720 -> 0x0 (FSR 1 only enlarges)\n"},
      {"FSR 1 unavailable", video::kScalingFsr1, 1920, 1080, NoRcas, UpscalerKind::kBicubic,
       "[video] upscaling: bicubic, 1280x720 -> 1920x1080 (FSR 1 unavailable)\n"},
  };
  // A log of its own for each case: with a shared one, a case that repeats the kind and sizes
  // before it would print nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::StderrCapture err;
    video::UpscalerLog log;
    const video::UpscalerChoice choice =
        video::ChooseUpscalerWith(log, c.scaling, 0.3f, false, 1280, 720, c.outWidth, c.outHeight, c.rcas);
    EXPECT_EQ(choice.kind, c.kind);
    // The pipeline comes back only with FSR 1. FakeRcas could supply one in the bicubic and
    // bilinear cases too, so a handle there would be a stale one for the drawing code to trip
    // over.
    EXPECT_EQ(choice.rcas != VK_NULL_HANDLE, c.kind == UpscalerKind::kFsr1);
    EXPECT_EQ(err.Take(), c.line);
  }
}

// The log remembers what was last said and how many lines it has printed, so one log serves all
// the calls of this test.
TEST(ChooseUpscaler, TheLineOnlyOnChangesAndAtMost32Times) {
  test_support::StderrCapture err;
  video::UpscalerLog log;
  // Every width used is above 1280 and the height grows from 720 to 1080, so each call picks FSR 1
  // and only the width can call for a new line.
  auto choose = [&](int width, bool tone = false) {
    return video::ChooseUpscalerWith(log, video::kScalingFsr1, 1.0f, tone, 1280, 720, width, 1080, FakeRcas);
  };
  EXPECT_EQ(choose(1920).rcas, FakeRcas(false));
  // The tone flag picks another pipeline but is no part of the line, so this second call must
  // print nothing.
  EXPECT_EQ(choose(1920, true).rcas, FakeRcas(true)) << "the tone variant";
  EXPECT_EQ(err.Take(), "[video] upscaling: FSR 1, 1280x720 -> 1920x1080 (RCAS at 1.00 of its strength)\n")
      << "the same kind and sizes say nothing again";
  // Resizes: a line each, up to 32 lines in all.
  int lines = 1;
  // Forty new widths, 1281 to 1320. One line is already out, so 1281 to 1311 print the other 31
  // and the last nine, from 1312, are silent.
  for (int width = 1281; width < 1281 + 40; ++width) {
    choose(width);
    const std::string said = err.Take();
    if (lines < 32) {
      EXPECT_FALSE(said.empty()) << width;
      ++lines;
    } else {
      EXPECT_EQ(said, "") << width;
    }
  }
  // Calls beyond the limit don't raise the count either.
  EXPECT_EQ(log.lines, 32);
}

TEST(ChooseUpscaler, TheLineSaysWhatIsDrawnWhenFsr1CantRun) {
  // FSR 1 is picked, but its EASU image can't be had: the frame draws bicubic, and so does its
  // line; once the image is made, the line says FSR 1.
  test_support::StderrCapture err;
  video::UpscalerLog log;
  // Picking and saying are separate steps, so the caller can first find out whether the picked
  // upscaler can run and then report the one that draws.
  const video::UpscalerChoice picked =
      video::PickUpscaler(video::kScalingFsr1, false, 1280, 720, 1920, 1080, FakeRcas);
  EXPECT_EQ(picked.kind, UpscalerKind::kFsr1);
  EXPECT_EQ(err.Take(), "") << "picking says nothing";
  // The kind is what is drawn and the scaling is what was set; the reason in brackets comes from
  // the two differing at a size that FSR 1 would enlarge. The second, equal call must add no line.
  video::SayUpscaler(log, UpscalerKind::kBicubic, video::kScalingFsr1, 0.3f, 1280, 720, 1920, 1080);
  video::SayUpscaler(log, UpscalerKind::kBicubic, video::kScalingFsr1, 0.3f, 1280, 720, 1920, 1080);
  EXPECT_EQ(err.Take(), "[video] upscaling: bicubic, 1280x720 -> 1920x1080 (FSR 1 unavailable)\n");
  // The sizes are unchanged, so the new kind alone has to bring a new line.
  video::SayUpscaler(log, UpscalerKind::kFsr1, video::kScalingFsr1, 0.3f, 1280, 720, 1920, 1080);
  EXPECT_EQ(err.Take(), "[video] upscaling: FSR 1, 1280x720 -> 1920x1080 (RCAS at 0.30 of its strength)\n");
}

// The setting is a double and the share a float; 0.3 must come out as exactly 0.3f, with no
// rounding beyond the conversion.
TEST(Sharpening, ClampedIntoZeroToOne) {
  EXPECT_EQ(video::SharpeningShareOf(1.7), 1.0f);
  EXPECT_EQ(video::SharpeningShareOf(-0.2), 0.0f);
  EXPECT_EQ(video::SharpeningShareOf(0.3), 0.3f);
}

TEST(Fsr1Constants, EasuByItsFormulas) {
  std::uint32_t con[4][4];
  video::FsrEasuCon(con[0], con[1], con[2], con[3], 1280, 720, 1280, 720, 1920, 1080);
  const float sw = 1280, sh = 720, ow = 1920, oh = 1080;
  const float want[4][4] = {{sw / ow, sh / oh, 0.5f * sw / ow - 0.5f, 0.5f * sh / oh - 0.5f},
                            {1 / sw, 1 / sh, 1 / sw, -1 / sh},
                            {-1 / sw, 2 / sh, 1 / sw, 2 / sh},
                            {0, 4 / sh, 0, 0}};
  for (int v = 0; v < 4; ++v)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(con[v][k], video::FloatBits(want[v][k])) << "con" << v << "." << k;
}

// FsrRcasCon takes stops, not a share: the strength is 2 to the power of minus the stops. Share
// 0.5 is one stop and gives 0.5 again, and infinitely many stops give 0. The second word holds the
// same strength twice as a half float, 0x3C00 for 1 and 0x3800 for 0.5.
TEST(Fsr1Constants, RcasFromTheSharpeningShare) {
  std::uint32_t con[4];
  video::FsrRcasCon(con, std::numeric_limits<float>::infinity());  // Sharpening 0
  for (int k = 0; k < 4; ++k) EXPECT_EQ(con[k], 0u) << k;
  video::FsrRcasCon(con, -std::log2(1.0f));  // Sharpening 1: full strength
  EXPECT_EQ(con[0], video::FloatBits(1.0f));
  EXPECT_EQ(con[1], 0x3C003C00u);
  EXPECT_EQ(con[2], 0u);
  EXPECT_EQ(con[3], 0u);
  video::FsrRcasCon(con, -std::log2(0.5f));
  EXPECT_EQ(con[0], video::FloatBits(0.5f)) << "the share again";
  EXPECT_EQ(con[1], 0x38003800u);
}

// Spans include their start and exclude their end, so 10.0 is already in the band and 90.5 is past
// it. Clamp works on a 0 to 1 coordinate and stops half a texel inside the band, at 10.5 / 100 and
// 89.5 / 100, so that linear filtering takes nothing from beyond the edge. ClampTexel works on
// whole texels, whose last one is 89.
TEST(BandFilter, SpansAndClamps) {
  using video::band_filter::Span;
  // A 100-texel axis with the band at [10, 90).
  EXPECT_EQ(video::band_filter::SpanOf(9.5, 10, 90, 100), (Span{0, 10}));
  EXPECT_EQ(video::band_filter::SpanOf(10.0, 10, 90, 100), (Span{10, 90}));
  EXPECT_EQ(video::band_filter::SpanOf(89.9, 10, 90, 100), (Span{10, 90}));
  EXPECT_EQ(video::band_filter::SpanOf(90.5, 10, 90, 100), (Span{90, 100}));
  const Span band{10, 90};
  EXPECT_DOUBLE_EQ(video::band_filter::Clamp(0.0, band, 100), 0.105);
  EXPECT_DOUBLE_EQ(video::band_filter::Clamp(1.0, band, 100), 0.895);
  EXPECT_DOUBLE_EQ(video::band_filter::Clamp(0.5, band, 100), 0.5);
  EXPECT_EQ(video::band_filter::ClampTexel(9, band), 10);
  EXPECT_EQ(video::band_filter::ClampTexel(90, band), 89);
  EXPECT_EQ(video::band_filter::ClampTexel(50, band), 50);
}

}  // namespace
