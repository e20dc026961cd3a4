/*
 * Checks the three ways a setting's number is turned into something else: the text shown to the
 * player, the text written as TOML, and the next value when a menu steps it. Each test runs a
 * table of cases through one function and prints the setting's key with a failing row. The three
 * treat a bad value differently, which is what many of the rows are there to pin down.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "settings/store.h"
#include "settings/value_text.h"
#include "settings_fixture.h"

namespace {

using settings_test::SettingsTest;

// These must stay equal to the ids of the same settings in the store tests, as both follow the
// descriptor table.
constexpr settings::Id kVsync = 1, kFrameRate = 2, kBrightness = 8, kSharpening = 15,
                       kAniso = 16, kWindowWidth = 20, kMasterVolume = 22, kStickDeadzone = 25,
                       kSteeringResponse = 32, kSteerAxis = 35, kThrottleRest = 39,
                       kRightTrigger = 60, kLanguage = 125;

TEST_F(SettingsTest, ValueTexts) {
  struct Case {
    settings::Id id;
    double value;
    const char* text;
  };
  // The value is normalized first: 9 shows as +5, and -0.2 as 0 with no minus sign. What
  // normalizing refuses, such as 45 or key 58, shows as a question mark. A fraction can be shown
  // as a percentage, 0.08 as 8%.
  const Case cases[] = {
      {kMasterVolume, 100, "100%"},     {kBrightness, 3, "+3"},
      {kBrightness, -2, "-2"},          {kBrightness, 0, "0"},
      {kBrightness, 9, "+5"},           {kBrightness, -0.2, "0"},
      {kWindowWidth, 1280, "1280 px"},  {kStickDeadzone, 0.08, "8%"},
      {kSharpening, 0.3, "0.30"},       {kSteeringResponse, 1, "1.00"},
      {kSteerAxis, 31, "+31"},          {kSteerAxis, -1, "-1"},
      {kThrottleRest, 100, "+100"},     {kVsync, 1, "On"},
      {kVsync, 0, "Off"},               {kFrameRate, 0, "Auto"},
      {kFrameRate, 45, "?"},            {kAniso, -1, "Original"},
      {kRightTrigger, 26, "w"},         {kRightTrigger, 0, "none"},
      {kRightTrigger, 58, "?"},         {kRightTrigger, 2.5, "?"},
      {kBrightness, std::nan(""), "?"}, {kLanguage, 13, "Finnish"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settings::ValueText(c.id, c.value), c.text) << settings::Get(c.id).key << " " << c.value;
  }
}

TEST_F(SettingsTest, TomlTexts) {
  struct Case {
    settings::Id id;
    double value;
    const char* text;
  };
  // No rounding or refusal here: 2.9 is cut to 2, where normalizing would give 3, and an unknown
  // choice is written as the default, 45 as 60. A whole float keeps its point, 2.0, because TOML
  // would read a bare 2 as an integer.
  const Case cases[] = {
      {kVsync, 1, "true"},         {kVsync, 0, "false"},        {kVsync, 7, "true"},
      {kBrightness, -3, "-3"},     {kBrightness, 2.9, "2"},     {kSharpening, 2, "2.0"},
      {kSharpening, 0.35, "0.35"}, {kSharpening, 0, "0.0"},     {kStickDeadzone, 0.08, "0.08"},
      {kFrameRate, 30, "\"30\""},  {kFrameRate, 45, "\"60\""},  {kAniso, -1, "\"game\""},
      {kRightTrigger, 225, "\"left_shift\""},                   {kRightTrigger, 0, "\"none\""},
      {kRightTrigger, 58, "\"w\""},                             {kWindowWidth, 1280, "1280"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settings::ValueToml(settings::Get(c.id), c.value), c.text)
        << settings::Get(c.id).key << " " << c.value;
  }
}

TEST_F(SettingsTest, TomlTextOfAnUnknownChoiceFallsBackToTheEffectiveDefault) {
  // Without this call the fallback would be the built-in default language, 0, and not 4.
  settings::SetDeviceDefault(kLanguage, 4, "test");
  EXPECT_EQ(settings::ValueToml(settings::Get(kLanguage), 99), "\"spanish\"");
}

TEST_F(SettingsTest, MenuSteps) {
  struct Case {
    settings::Id id;
    double value;
    int steps;
    double result;
  };
  // A value between steps goes to the next multiple, so 42 becomes 45 or 40, not 47 or 37. Choices
  // stop at the ends of their list, switches flip in either direction, and keys do not step. Zero
  // steps still normalizes, 9 to 5.
  const Case cases[] = {
      {kMasterVolume, 100, 1, 100}, {kMasterVolume, 42, 1, 45},  {kMasterVolume, 42, -1, 40},
      {kMasterVolume, 45, -1, 40},  {kMasterVolume, 0, -1, 0},   {kBrightness, 0, -1, -1},
      {kBrightness, 9, 0, 5},       {kSharpening, 0.3, 1, 0.35}, {kSharpening, 0.3, -1, 0.25},
      {kStickDeadzone, 0.08, 1, 0.09},                           {kFrameRate, 60, 1, 30},
      {kFrameRate, 30, 1, 30},      {kFrameRate, 60, -1, 0},     {kFrameRate, 0, -1, 0},
      {kFrameRate, 45, 1, 60},      {kVsync, 1, 1, 0},           {kVsync, 0, -1, 1},
      {kVsync, 5, 0, 1},            {kRightTrigger, 26, 1, 26},  {kAniso, 16, 1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settings::StepValue(c.id, c.value, c.steps), c.result)
        << settings::Get(c.id).key << " " << c.value << " by " << c.steps;
  }
  EXPECT_EQ(settings::StepValue(kBrightness, std::nan(""), 1), 1);  // from the default
}

TEST(SettingsDecimals, ForSteps) {
  EXPECT_EQ(settings::DecimalsForStep(1), 0);
  EXPECT_EQ(settings::DecimalsForStep(0.05), 2);
  EXPECT_EQ(settings::DecimalsForStep(0.01), 2);
  EXPECT_EQ(settings::DecimalsForStep(5), 0);
  EXPECT_EQ(settings::DecimalsForStep(0.5), 1);
  // The count is capped at six, though this step would need seven decimals.
  EXPECT_EQ(settings::DecimalsForStep(1e-7), 6);
}

}  // namespace
