// Present checks and upscale comparisons on the CPU: the two parsers and when a check is due
// (on a fake frame clock), the conversions of every swapchain format a check can read (HDR ones
// never reach a swapchain here) against values worked out from the ST 2084 constants and the
// BT.2020-to-BT.709 matrix, the PFM's layout, and the comparison list's rejections.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "video/present_checks.h"
#include "video/upscale_ab.h"
#include "video/upscale_compare.h"

namespace video {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(PresentCheckSettings, TimesAndKindAreReadLikeTheirVariables) {
  EXPECT_TRUE(PresentCheckTimes(nullptr).empty());
  EXPECT_EQ(PresentCheckTimes("3"), (std::vector<double>{3}));
  EXPECT_EQ(PresentCheckTimes("2,4.5"), (std::vector<double>{2, 4.5}));
  // atof: what doesn't read is 0.
  EXPECT_EQ(PresentCheckTimes("x,1"), (std::vector<double>{0, 1}));
  // The match is exact and case-sensitive: "Real" and a null both give 0, the kind that lets any
  // frame be checked.
  EXPECT_EQ(PresentCheckKind("between"), 1);
  EXPECT_EQ(PresentCheckKind("real"), 2);
  EXPECT_EQ(PresentCheckKind("Real"), 0);
  EXPECT_EQ(PresentCheckKind(nullptr), 0);
}

// Runs `frames` frames at 60 a second and gives the frame numbers (1-based) that took a check.
std::vector<int> CheckedFrames(PresentCheckState& state, int frames, float between = 0, bool fresh = true,
                               bool readable = true) {
  // The fake clock starts at 100 s, not 0, so the expected frames hold only if the times count
  // from the first call on a state: frame n falls (n - 1) / 60 s after it. Pass a fresh state,
  // because the number check below expects counting from 0.
  std::vector<int> taken;
  for (int frame = 1; frame <= frames; ++frame) {
    // The null request means no UI shot can be asked for here, so a frame gives either a check or
    // nothing.
    const ShotChoice shot = ChooseShot(state, 100.0 + (frame - 1) / 60.0, between, fresh, readable, nullptr);
    if (shot.kind == ShotKind::kCheck) {
      EXPECT_EQ(shot.number, static_cast<int>(taken.size()));
      taken.push_back(frame);
    }
  }
  return taken;
}

TEST(PresentCheckDue, OneTimeGivesThreeChecksOnFramesNumberedByThirty) {
  PresentCheckState state;
  // 5 s after the first frame is 5 * 60 = 300 frames later, frame 301, which rounds up to 330.
  // Running on to frame 600 shows that the checks stop after the third instead of going on at 420.
  state.times = {5};
  // 5 s is frame 301; the next multiples of 30 after it.
  EXPECT_EQ(CheckedFrames(state, 600), (std::vector<int>{330, 360, 390}));
}

TEST(PresentCheckDue, SeveralTimesGiveOneCheckEach) {
  PresentCheckState state;
  // With more than one time there is no rounding to multiples of 30: 2 s is frame 121 and 4 s is
  // frame 241, the exact frames on which those times are reached.
  state.times = {2, 4};
  EXPECT_EQ(CheckedFrames(state, 600), (std::vector<int>{121, 241}));
}

TEST(PresentCheckDue, TheKindFilterSkipsFramesOfTheOtherKind) {
  struct Case {
    const char* what;
    int kind;
    float between;
    bool fresh;
    bool taken;
  } cases[] = {
      {"any frame", 0, 0, false, true},
      {"in-between only, a game frame", 1, 0, true, false},
      {"in-between only, an in-between picture", 1, 0.5f, false, true},
      {"game frames only, an in-between picture", 2, 0.5f, true, false},
      {"game frames only, no new picture", 2, 0, false, false},
      {"game frames only, a new game picture", 2, 0, true, true},
  };
  for (const Case& c : cases) {
    PresentCheckState state;
    // Two times, because a lone one would be moved to frames 30, 60 and 90, beyond the two frames
    // run here. With both at 0, each of the two frames is due and the kind alone decides.
    state.times = {0, 0};
    state.kind = c.kind;
    // Both frames have the same between and fresh values, so a case takes both checks or neither.
    // For kind 2 an in-between position rules the frame out even when fresh is true.
    EXPECT_EQ(CheckedFrames(state, 2, c.between, c.fresh).size(), c.taken ? 2u : 0u) << c.what;
  }
}

TEST(PresentCheckDue, AnUnreadableSwapchainEndsTheChecksAndRefusesUiShots) {
  PresentCheckState state;
  state.times = {0};
  CaptureStderr();
  EXPECT_TRUE(CheckedFrames(state, 120, 0, true, false).empty());
  std::string log = GetCapturedStderr();
  // An exact match of the whole log, so the message appears once although 120 frames ran.
  EXPECT_EQ(log, "[video] DFMNW_CHECK_PRESENT_SEC: this swapchain can't be read back\n");
  // The single time had become three checks; next stands past the last of them, so none is due in
  // the calls below.
  EXPECT_EQ(state.next, 3u);

  int asked = 0;
  // Answers true on the first call only, like a request that is used up by asking for it.
  const auto request = [&] { return ++asked == 1; };
  CaptureStderr();
  EXPECT_EQ(ChooseShot(state, 200, 0, true, false, request).kind, ShotKind::kNone);
  EXPECT_EQ(GetCapturedStderr(), "[video] DFMNW_UI_KEYS Shot: this swapchain can't be read back\n");
  // The refused request used up no number: the first UI shot that succeeds is 0 and the one after
  // it 1. UI shots have their own count, apart from the checks.
  const ShotChoice shot = ChooseShot(state, 200, 0, true, true, [] { return true; });
  EXPECT_EQ(shot.kind, ShotKind::kUiShot);
  EXPECT_EQ(shot.number, 0);
  EXPECT_EQ(ChooseShot(state, 200, 0, true, true, [] { return true; }).number, 1);
}

TEST(PresentCheckDue, ADueCheckComesBeforeAUiShotWhichWaits) {
  PresentCheckState state;
  state.times = {0, 0};
  int asked = 0;
  const auto request = [&] {
    ++asked;
    return true;
  };
  // The clock stays at 1 for all three calls. Each of the first two uses up one due time, and only
  // the third gets as far as the request.
  EXPECT_EQ(ChooseShot(state, 1, 0, true, true, request).kind, ShotKind::kCheck);
  // The request must not even be called while a check is due: asking could use it up, and the UI
  // shot would be lost instead of waiting.
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(ChooseShot(state, 1, 0, true, true, request).kind, ShotKind::kCheck);
  EXPECT_EQ(ChooseShot(state, 1, 0, true, true, request).kind, ShotKind::kUiShot);
  EXPECT_EQ(asked, 1);
}

// Independently of the code: the inverse curve (nits to PQ) and the matrix applied by hand.
double NitsToPq(double nits) {
  const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
  // At the 10,000 nits peak y is 1 and the fraction is 19.6875 / 19.6875, so the result is exactly
  // 1.
  const double y = std::pow(nits / 10000.0, m1);
  return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}
int SrgbByte(double c) {
  // Clamped before encoding, since the matrix can give negative or above-white light and the
  // result has to fit a byte. For example 0.5 gives 188 and 0.25 gives 137.
  c = std::fmin(std::fmax(c, 0.0), 1.0);
  return static_cast<int>(std::lround(255 * (c < 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055)));
}

TEST(PqToSrgb8, MatchesTheCurveAndTheMatrixWorkedOutByHand) {
  struct Case {
    double r, g, b;  // BT.2020 light over the paper white
  } cases[] = {{1, 1, 1}, {0.5, 0.2, 0.1}, {0.05, 0.3, 0.02}, {0.1, 0.1, 0.8}, {0, 0, 0}, {3, 3, 3}};
  const float white = 203;
  for (const Case& c : cases) {
    // Each row sums to 1, so grey stays grey. A saturated colour can leave the BT.709 range:
    // {0.05, 0.3, 0.02} gives a red of about -0.095, which SrgbByte clamps to 0.
    const double r = 1.660491 * c.r - 0.5876411 * c.g - 0.0728499 * c.b;
    const double g = -0.1245505 * c.r + 1.1328999 * c.g - 0.0083494 * c.b;
    const double b = -0.0181508 * c.r - 0.1005789 * c.g + 1.1187297 * c.b;
    const std::array<std::uint8_t, 3> got =
        PqToSrgb8(static_cast<float>(NitsToPq(c.r * white)), static_cast<float>(NitsToPq(c.g * white)),
                  static_cast<float>(NitsToPq(c.b * white)), white);
    // One step of tolerance, because the inputs are narrowed to float and a value near a half can
    // round the other way.
    EXPECT_NEAR(got[0], SrgbByte(r), 1) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(got[1], SrgbByte(g), 1) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(got[2], SrgbByte(b), 1) << c.r << "," << c.g << "," << c.b;
  }
  // Below the curve's zero point, and out-of-range inputs clamped.
  EXPECT_EQ(PqToSrgb8(-1, 0, 0, white), (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(PqToSrgb8(2, 2, 2, white), (std::array<std::uint8_t, 3>{255, 255, 255}));
}

// Shifts bind tighter than |, so no parentheses are needed. The top two bits are a full alpha.
// Each argument must stay below 1024 or it spills into the next channel.
std::uint32_t Pack10(unsigned low, unsigned mid, unsigned high) { return low | mid << 10 | high << 20 | 3u << 30; }

TEST(ShownPixels, EachFormatGivesRedGreenBlue) {
  // A channel at 0.3 of the paper white, as a 10-bit PQ code.
  const float white = 200;
  // 0.3 * 200 is 60 nits. Rounding to a 10-bit code loses some precision, hence the tolerance of 2
  // in the comparisons below.
  const unsigned code = static_cast<unsigned>(std::lround(NitsToPq(0.3 * white) * 1023));

  const std::uint8_t rgba[] = {10, 20, 30, 255};
  EXPECT_EQ(ShownPixelsToRgb(rgba, 1, 1, VK_FORMAT_R8G8B8A8_UNORM, false, white),
            (std::vector<std::uint8_t>{10, 20, 30}));
  // The same four bytes with blue first: red and blue change places, alpha is dropped, and the
  // values pass through unconverted even for an SRGB format.
  EXPECT_EQ(ShownPixelsToRgb(rgba, 1, 1, VK_FORMAT_B8G8R8A8_SRGB, false, white),
            (std::vector<std::uint8_t>{30, 20, 10}));

  // The low bits hold red for A2B10G10R10 and blue for A2R10G10B10.
  const std::uint32_t low = Pack10(code, 0, 0);
  const std::vector<std::uint8_t> abgr = ShownPixelsToRgb(&low, 1, 1, VK_FORMAT_A2B10G10R10_UNORM_PACK32, true, white);
  const std::vector<std::uint8_t> argb = ShownPixelsToRgb(&low, 1, 1, VK_FORMAT_A2R10G10B10_UNORM_PACK32, true, white);
  ASSERT_EQ(abgr.size(), 3u);
  ASSERT_EQ(argb.size(), 3u);
  // Pure BT.2020 red at 0.3 becomes about 0.498 red in BT.709, with slightly negative green and
  // blue that clamp to exactly 0. Pure blue below behaves the same way with its own matrix column.
  EXPECT_NEAR(abgr[0], SrgbByte(1.660491 * 0.3), 2);
  EXPECT_EQ(abgr[1], 0);
  EXPECT_EQ(abgr[2], 0);
  EXPECT_EQ(argb[0], 0);
  EXPECT_EQ(argb[1], 0);
  EXPECT_NEAR(argb[2], SrgbByte(1.1187297 * 0.3), 2);

  // Half floats: linear light sRGB-encoded, or HDR10 values through the PQ curve.
  const std::uint16_t halves[] = {0x3800, 0x3400, 0x4000, 0x3c00};  // 0.5, 0.25, 2.0, 1.0
  // The HDR flag picks the meaning of the same half floats. Without it they are linear light, so
  // 2.0 is over white and clips to 255.
  EXPECT_EQ(ShownPixelsToRgb(halves, 1, 1, VK_FORMAT_R16G16B16A16_SFLOAT, false, white),
            (std::vector<std::uint8_t>{static_cast<std::uint8_t>(SrgbByte(0.5)),
                                       static_cast<std::uint8_t>(SrgbByte(0.25)), 255}));
  const std::array<std::uint8_t, 3> viaPq = PqToSrgb8(0.5f, 0.25f, 2.0f, white);
  EXPECT_EQ(ShownPixelsToRgb(halves, 1, 1, VK_FORMAT_R16G16B16A16_SFLOAT, true, white),
            (std::vector<std::uint8_t>{viaPq[0], viaPq[1], viaPq[2]}));

  // A format that can't be converted gives an empty vector, not an error or wrong colours.
  EXPECT_TRUE(ShownPixelsToRgb(rgba, 1, 1, VK_FORMAT_R5G6B5_UNORM_PACK16, false, white).empty());
}

TEST(ShownPixels, ThePfmHoldsLinearLightOverThePaperWhiteBottomRowFirst) {
  // Row 0: PQ's peak (10,000 nits) in grey, then pure red; row 1: black, then grey.
  const std::uint32_t texels[] = {Pack10(1023, 1023, 1023), Pack10(1023, 0, 0), Pack10(0, 0, 0),
                                  Pack10(1023, 1023, 1023)};
  const std::vector<std::uint8_t> pfm = ShownPixelsToPfm(texels, 2, 2, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 200);
  const std::string header = "PF\n2 2\n-1.0\n";
  // Four pixels of three 4-byte floats, 12 bytes each, follow the text header. The negative scale
  // in that header marks the floats as little-endian.
  ASSERT_EQ(pfm.size(), header.size() + 4 * 12);
  EXPECT_EQ(std::string(pfm.begin(), pfm.begin() + header.size()), header);
  float f[12];
  // Copied out rather than cast, since the floats start at an arbitrary byte offset in the vector.
  std::memcpy(f, pfm.data() + header.size(), sizeof f);
  // 10,000 nits over a paper white of 200 is 50. Unlike the 8-bit conversion, nothing is clamped:
  // values above 1 stay, and pure red keeps its negative green (about -6.23) and blue (about
  // -0.91).
  const float expected[12] = {0, 0, 0, 50, 50, 50,  // the bottom row first
                              50, 50, 50, 1.660491f * 50, -0.1245505f * 50, -0.0181508f * 50};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(f[i], expected[i], 1e-3) << i;
  // An 8-bit format is refused with an empty result.
  EXPECT_TRUE(ShownPixelsToPfm(texels, 2, 2, VK_FORMAT_B8G8R8A8_UNORM, 200).empty());
}

TEST(ShownPixels, TheSavedLineNamesThePicturesKindAndShift) {
  struct Case {
    const char* name;
    bool picture;
    float between, shift;
    const char* text;
  } cases[] = {
      {"a game frame", true, 0, 0, " (a game frame)"},
      {"a shifted game frame", true, 0, 0.25f, " (a game frame, shift 0.250)"},
      {"an in-between picture", true, 0.5f, 0.25f, " (an in-between picture at 0.500)"},
      // The installer screen and other frames before any game picture aren't game frames.
      {"no game picture", false, 0, 0, " (no game picture, the UI alone)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shift is printed for game frames only, and only when it isn't 0: the in-between case has
    // a shift of 0.25 that its text leaves out.
    EXPECT_EQ(ShownPictureText(c.picture, c.between, c.shift), c.text);
  }
}

TEST(UpscaleCompare, TheListKeepsValidItemsAndRejectsTheRest) {
  CaptureStderr();
  const std::vector<UpscaleCompareEntry> entries =
      ParseUpscaleCompare("bicubic,fsr1:0.2,source,:0.5,,fsr1:0.5/x,fsr1:0.5/../x,linear:1,fsr1:,nearest,fsr1");
  const std::string log = GetCapturedStderr();
  // Sharpening is -1 when the item gives none. The name replaces the colon with a dash, and source
  // has the same kind as linear, told apart by atSourceSize.
  struct Expected {
    const char* name;
    int kind;
    float sharpening;
    bool atSourceSize;
  } expected[] = {{"bicubic", 0, -1, false},  {"fsr1-0.2", 2, 0.2f, false}, {"source", 1, -1, true},
                  {"linear-1", 1, 1, false}, {"fsr1", 2, -1, false}};
  // Fatal on a mismatch, because the loop below indexes both lists by the same count.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].kind, expected[i].kind) << expected[i].name;
    EXPECT_FLOAT_EQ(entries[i].sharpening, expected[i].sharpening) << expected[i].name;
    EXPECT_EQ(entries[i].atSourceSize, expected[i].atSourceSize) << expected[i].name;
  }
  // One line for each rejected item, in list order, including the empty one between two commas. A
  // number must be read to its end: "0.5/x" is refused, not taken as 0.5.
  std::string rejected;
  for (const char* item : {":0.5", "", "fsr1:0.5/x", "fsr1:0.5/../x", "fsr1:", "nearest"}) {
    rejected += std::string("[video] DFMNW_UPSCALE_COMPARE: \"") + item +
                "\" isn't bicubic, linear, fsr1[:<sharpening>] or source\n";
  }
  EXPECT_EQ(log, rejected);
}

TEST(UpscaleAb, FsrAlternatesWithBicubicAndTheReportComesEvery600Frames) {
  UpscaleAbTotals totals;
  std::string line;
  int reports = 0;
  for (int frame = 0; frame < 1200; ++frame) {
    // The kinds are numbered differently from the comparison list: here 1 is bicubic and 2 is FSR
    // 1. A fresh state starts with FSR 1.
    const int kind = AlternateFsr1(totals);
    EXPECT_EQ(kind, frame % 2 == 0 ? 2 : 1) << frame;
    // Times are in nanoseconds and reported as a mean per frame: 300 frames of 2,000,000 give
    // 2.000 ms.
    const std::string report = AddUpscaleAbFrame(totals, kind, kind == 2 ? 2'000'000 : 1'000'000, 250'000);
    if (!report.empty()) {
      ++reports;
      line = report;
      // The 600 counts frames of both kinds together, so the reports come at frames 599 and 1199.
      EXPECT_EQ(frame % 600, 599);
    }
  }
  EXPECT_EQ(reports, 2);
  EXPECT_EQ(line,
            "[upscale-ab] post-processing GPU per frame | bicubic: 1.000 ms (AA 0.250 ms) over 300 frames | FSR 1: "
            "2.000 ms (AA 0.250 ms) over 300 frames\n");
  // Reset after the report; a kind without frames is left out.
  EXPECT_EQ(totals.frames[1] + totals.frames[2], 0u);
  // With a single kind the report still waits for the 600th frame, and it would come early if the
  // reset had left any frames counted.
  for (int frame = 0; frame < 599; ++frame) EXPECT_TRUE(AddUpscaleAbFrame(totals, 1, 3'000'000, 0).empty());
  EXPECT_EQ(AddUpscaleAbFrame(totals, 1, 3'000'000, 0),
            "[upscale-ab] post-processing GPU per frame | bicubic: 3.000 ms (AA 0.000 ms) over 600 frames\n");
}

}  // namespace
}  // namespace video
