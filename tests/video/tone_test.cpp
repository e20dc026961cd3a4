// The tone stage's table, its half-float texels, its line, when it is rebuilt, and the wrap of
// the scale shader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "video/tone.h"

namespace {

using video::ToneInputs;

TEST(ToneTable, BrightnessLightensOrDarkensTheMiddleAndKeepsBlackAndWhite) {
  // The curve raises a level to the power 0.935^brightness. At +5 the exponent is about 0.715, so
  // 64/255 = 0.251 becomes 0.372, which is 95.0 of 255. At -5 it is about 1.4 and the same level
  // falls to 36.8.
  const struct {
    int brightness;
    const char* levels;  // red 64, 128, 192 and blue the same, as the line prints them
  } cases[] = {
      {5, "64->95.0 128->155.8 192->208.2 (8-bit levels, red; blue 95.0 155.8 208.2)"},
      {-5, "64->36.8 128->97.2 192->171.4 (8-bit levels, red; blue 36.8 97.2 171.4)"},
      {0, "64->64.0 128->128.0 192->192.0 (8-bit levels, red; blue 64.0 128.0 192.0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.brightness);
    const video::ToneTable table = video::BuildToneTable(c.brightness, nullptr);
    const std::string line = video::ToneLine({c.brightness, false, 0}, table);
    EXPECT_NE(line.find(c.levels), std::string::npos) << line;
  }
  // 0 and 1 stay put under any positive power, hence the exact comparison at both ends for each
  // brightness.
  for (int b = -5; b <= 5; ++b) {
    const video::ToneTable table = video::BuildToneTable(b, nullptr);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(table[0][ch], 0.0f) << b;
      EXPECT_EQ(table[255][ch], 1.0f) << b;
    }
  }
}

TEST(ToneTable, TheGamesRampMapsEachLevelAndIsClampedToOne) {
  video::GammaRamp ramp{};
  // Ramp entries run from 0 to 1023. Red climbs by 4 a level, so level 100 holds 400; green and
  // blue are at full throughout.
  for (int i = 0; i < 256; ++i) ramp[i] = {static_cast<std::uint16_t>(i * 4), 1023, 1023};
  // 255 * 4 is only 1020, so the last red entry is raised to full by hand.
  ramp[255][0] = 1023;
  ramp[10][2] = 0x3FF;
  const video::ToneTable table = video::BuildToneTable(0, &ramp);
  EXPECT_FLOAT_EQ(table[100][0], 400 / 1023.0f);
  EXPECT_EQ(table[100][1], 1.0f);
  // A brightness curve applies over the ramp's levels.
  const video::ToneTable brighter = video::BuildToneTable(2, &ramp);
  // The ramp comes first and the curve is applied to its result: 400/1023 = 0.391 to the power
  // 0.874 gives about 0.440. The tolerance covers the table's floats against the doubles here.
  EXPECT_NEAR(brighter[100][0], std::pow(400 / 1023.0, std::pow(0.935, 2)), 1e-6);
}

TEST(ToneTable, HalfFloatTexels) {
  video::ToneTable table = video::BuildToneTable(0, nullptr);
  table[3] = {-0.5f, 2.0f, 0.5f};  // clamped into 0..1
  const auto texels = video::ToneTableToHalf(table);
  // 256 levels of four 2-byte channels, so channel c of level i is at i * 4 + c.
  static_assert(sizeof(texels) == 2048);
  EXPECT_EQ(texels[3 * 4 + 0], 0x0000u);
  EXPECT_EQ(texels[3 * 4 + 1], 0x3C00u);
  EXPECT_EQ(texels[3 * 4 + 2], 0x3800u);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(texels[i * 4 + 3], 0x3C00u) << "alpha 1.0";
  EXPECT_EQ(texels[255 * 4 + 0], 0x3C00u);
  EXPECT_EQ(texels[0], 0u);
  // 128/255 = 0.50196 is 0x3804 as a half float, rounded to nearest.
  EXPECT_EQ(texels[128 * 4 + 1], 0x3804u);
}

TEST(ToneTable, RebuiltOnlyWhenItsInputsChange) {
  // The inputs are brightness, display gamma and the number of the game's ramp. The ramp number
  // counts only while the display gamma is on, as the last row shows.
  const struct {
    const char* name;
    std::optional<ToneInputs> built;
    ToneInputs now;
    bool stale;
  } cases[] = {
      {"never built", std::nullopt, {0, true, 0}, true},
      {"nothing changed", ToneInputs{2, true, 1}, {2, true, 1}, false},
      {"brightness changed", ToneInputs{2, true, 1}, {3, true, 1}, true},
      {"display gamma turned off", ToneInputs{2, true, 1}, {2, false, 1}, true},
      {"the game's first ramp", ToneInputs{0, true, 0}, {0, true, 1}, true},
      {"a ramp while the display gamma is off", ToneInputs{3, false, 0}, {3, false, 1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(video::ToneTableStale(c.built, c.now), c.stale) << c.name;
  EXPECT_FALSE(video::ToneWanted(0, false)) << "Brightness 0 with the display gamma off: off";
  EXPECT_TRUE(video::ToneWanted(0, true));
  EXPECT_TRUE(video::ToneWanted(-1, false));
  EXPECT_EQ(video::ClampBrightness(7), 5);
  EXPECT_EQ(video::ClampBrightness(-9), -5);
}

TEST(ToneLine, SaysWhereTheRampCameFrom) {
  // Only the wording is under test, so one table serves for all the lines, whatever brightness
  // they name.
  const video::ToneTable identity = video::BuildToneTable(0, nullptr);
  // Ramp number 0 means that the game hasn't set one yet; from 1 on the number is printed. With
  // the display gamma off, no ramp is mentioned, even if there is one.
  EXPECT_EQ(video::ToneLine({0, true, 0}, identity),
            "[video] tone: brightness +0, Xbox 360 display gamma on (no ramp from the game yet), cooler colors off; "
            "64->64.0 128->128.0 192->192.0 (8-bit levels, red; blue 64.0 128.0 192.0)\n");
  EXPECT_NE(video::ToneLine({-2, true, 1}, identity).find("brightness -2, Xbox 360 display gamma on (the game's ramp #1)"),
            std::string::npos);
  EXPECT_NE(video::ToneLine({1, false, 4}, identity).find("display gamma off, cooler colors off"), std::string::npos);
}

TEST(ToneWrap, RenamesTheOneMainAndAppendsTheBlock) {
  const std::string source = "#version 460\nlayout(location = 0) out vec4 color;\nvoid main() { color = vec4(1); }\n";
  const std::string wrapped = video::WrapWithTone(source);
  // Has to stop the test: for an empty result the subtraction below would wrap around and substr
  // would throw.
  ASSERT_FALSE(wrapped.empty());
  EXPECT_EQ(wrapped.find("void main() { color"), std::string::npos);
  EXPECT_NE(wrapped.find("void scaleMain() { color = vec4(1); }\n"), std::string::npos);
  EXPECT_EQ(wrapped.substr(wrapped.size() - std::strlen(video::kToneBlock)), video::kToneBlock);
  EXPECT_NE(wrapped.find("uniform sampler2D toneTable;"), std::string::npos);

  // Source without exactly one main gives an empty string instead of a half-wrapped shader: a name
  // that only begins with main, two mains, and no text at all.
  for (const char* bad : {"void mainly() {}", "void main() {}\nvoid main() {}\n", ""}) {
    EXPECT_EQ(video::WrapWithTone(bad), "") << bad;
  }
}

}  // namespace
