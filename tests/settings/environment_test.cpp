/*
 * Checks how text from environment variables becomes setting values, and what is logged on the
 * way. The first tests set a variable, then either call ApplyEnvironment under the store's mutex
 * and read the store, or go through GetValue and OverrideVariable as a caller would. The rest call
 * ParseNumber, ParseText and RangeText directly, without the fixture. The environment and the
 * store outlive a single case, so state left by one reaches the next unless it is cleared.
 */
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/environment.h"
#include "settings/store.h"
#include "settings/store_internal.h"
#include "settings_fixture.h"

namespace {

using settings_test::Lines;
using settings_test::SettingsTest;

// Ids are positions in the descriptor table, so these numbers must move with its rows.
// kRightTrigger is the first of the key bindings, which have no environment variable.
constexpr settings::Id kVsync = 1, kFrameRate = 2, kCoolerColors = 10, kAniso = 16,
                       kWindowWidth = 20, kWindowHeight = 21, kMasterVolume = 22, kMute = 23,
                       kStickDeadzone = 25, kSteeringRange = 29, kRightTrigger = 60,
                       kLanguage = 125;

// value is compared only where set is true; the 0 in the other rows is a filler, not an expected
// value.
struct Expected {
  settings::Id id;
  bool set;
  double value;
};

// The settings in expected are applied in the order listed, and lines must match that order too:
// for DFMNW_WINDOW the width's lines come before the height's.
struct EnvCase {
  const char* variable;
  const char* value;
  std::vector<Expected> expected;
  std::vector<std::string> lines;
};

TEST_F(SettingsTest, EnvironmentValuesAndTheirLogLines) {
  // An ignored value leaves the setting unset with a single line, whereas an adjusted one may log
  // two: 42.5 gives a rounding line, then the override line. Some adjustments are silent, such as
  // 0.123456 kept as 0.1235 and a steering range of 400 taken as 360. For the window, "1920"
  // leaves the height alone without a word, but "1920x" gets a line for the empty second part.
  const std::vector<EnvCase> cases = {
      {"DFMNW_WINDOW", "1920x1080", {{kWindowWidth, true, 1920}, {kWindowHeight, true, 1080}},
       {"[settings] DFMNW_WINDOW overrides video.window_width for this run",
        "[settings] DFMNW_WINDOW overrides video.window_height for this run"}},
      {"DFMNW_WINDOW", "1920X1080", {{kWindowWidth, true, 1920}, {kWindowHeight, true, 1080}},
       {"[settings] DFMNW_WINDOW overrides video.window_width for this run",
        "[settings] DFMNW_WINDOW overrides video.window_height for this run"}},
      {"DFMNW_WINDOW", "1920", {{kWindowWidth, true, 1920}, {kWindowHeight, false, 0}},
       {"[settings] DFMNW_WINDOW overrides video.window_width for this run"}},
      {"DFMNW_WINDOW", "1920x", {{kWindowWidth, true, 1920}, {kWindowHeight, false, 0}},
       {"[settings] DFMNW_WINDOW overrides video.window_width for this run",
        "[settings] DFMNW_WINDOW=1920x (video.window_height): not a whole number from 200 to "
        "16384; ignored"}},
      {"DFMNW_WINDOW", "x1080", {{kWindowWidth, false, 0}, {kWindowHeight, true, 1080}},
       {"[settings] DFMNW_WINDOW=x1080 (video.window_width): not a whole number from 320 to "
        "16384; ignored",
        "[settings] DFMNW_WINDOW overrides video.window_height for this run"}},
      {"DFMNW_WINDOW", "800x600x2", {{kWindowWidth, true, 800}, {kWindowHeight, true, 600}},
       {"[settings] DFMNW_WINDOW overrides video.window_width for this run",
        "[settings] DFMNW_WINDOW overrides video.window_height for this run"}},
      {"DFMNW_WINDOW", "100x100", {{kWindowWidth, true, 320}, {kWindowHeight, true, 200}},
       {"[settings] DFMNW_WINDOW=100x100 (video.window_width): out of range (320 to 16384); "
        "using 320",
        "[settings] DFMNW_WINDOW overrides video.window_width for this run",
        "[settings] DFMNW_WINDOW=100x100 (video.window_height): out of range (200 to 16384); "
        "using 200",
        "[settings] DFMNW_WINDOW overrides video.window_height for this run"}},
      {"DFMNW_VSYNC", "Off", {{kVsync, true, 0}},
       {"[settings] DFMNW_VSYNC overrides video.vsync for this run"}},
      {"DFMNW_VSYNC", " no ", {{kVsync, true, 0}},
       {"[settings] DFMNW_VSYNC overrides video.vsync for this run"}},
      {"DFMNW_VSYNC", "0", {{kVsync, true, 0}},
       {"[settings] DFMNW_VSYNC overrides video.vsync for this run"}},
      {"DFMNW_VSYNC", "2", {{kVsync, true, 1}},
       {"[settings] DFMNW_VSYNC overrides video.vsync for this run"}},
      {"DFMNW_VSYNC", "maybe", {{kVsync, false, 0}},
       {"[settings] DFMNW_VSYNC=maybe (video.vsync): not true or false; ignored"}},
      {"DFMNW_MUTE", "", {{kMute, false, 0}},
       {"[settings] DFMNW_MUTE= (audio.mute): not true or false; ignored"}},
      {"DFMNW_COOLER_COLORS", "on", {{kCoolerColors, false, 0}},
       {"[settings] DFMNW_COOLER_COLORS ignored: video.cooler_colors isn't offered in this build"}},
      {"DFMNW_SHADOW_RESOLUTION", "2x", {{19, false, 0}},
       {"[settings] DFMNW_SHADOW_RESOLUTION ignored: video.shadow_resolution isn't offered in "
        "this build"}},
      {"DFMNW_FRAME_RATE", "60", {{kFrameRate, true, 60}},
       {"[settings] DFMNW_FRAME_RATE overrides video.frame_rate for this run"}},
      {"DFMNW_FRAME_RATE", "45", {{kFrameRate, false, 0}},
       {"[settings] DFMNW_FRAME_RATE=45 (video.frame_rate): not one of \"auto\", \"60\", \"30\"; "
        "ignored"}},
      {"DFMNW_ANISOTROPY", "fast", {{kAniso, false, 0}},
       {"[settings] DFMNW_ANISOTROPY=fast (video.anisotropic_filtering): not one of \"auto\", "
        "\"off\", \"2x\", \"4x\", \"8x\", \"16x\", \"game\", or a number from 1 to 16; ignored"}},
      {"DFMNW_VOLUME", "42.5", {{kMasterVolume, true, 43}},
       {"[settings] DFMNW_VOLUME=42.5 (audio.master_volume): rounded to 43",
        "[settings] DFMNW_VOLUME overrides audio.master_volume for this run"}},
      {"DFMNW_DEADZONE", "0.123456", {{kStickDeadzone, true, 0.1235}},
       {"[settings] DFMNW_DEADZONE overrides input.stick_deadzone for this run"}},
      {"DFMNW_DEADZONE", "2", {{kStickDeadzone, true, 0.9}},
       {"[settings] DFMNW_DEADZONE=2 (input.stick_deadzone): out of range (0 to 0.9); using 0.9",
        "[settings] DFMNW_DEADZONE overrides input.stick_deadzone for this run"}},
      {"DFMNW_STEERING_RANGE", "400", {{kSteeringRange, true, 360}},
       {"[settings] DFMNW_STEERING_RANGE overrides wheel.steering_range for this run"}},
      {"DFMNW_LANGUAGE", "FRENCH", {{kLanguage, true, 1}},
       {"[settings] DFMNW_LANGUAGE overrides game.language for this run"}},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    // A variable set by an earlier case would stay in the environment, and its value in the store,
    // so both are cleared before the next one is set.
    settings_test::ClearOverrideVariables();
    settings::ResetForTesting();
    setenv(c.variable, c.value, 1);
    testing::internal::CaptureStderr();
    {
      // The caller holds the store's mutex around ApplyEnvironment; the block releases it before
      // the results are read.
      std::lock_guard lock(settings::StoreMutex());
      for (const Expected& e : c.expected) settings::ApplyEnvironment(e.id, true);
    }
    EXPECT_EQ(Lines(testing::internal::GetCapturedStderr()), c.lines);
    for (const Expected& e : c.expected) {
      const settings::LockedStore& store = settings::Locked();
      EXPECT_EQ(store.env_set[e.id].load(), e.set) << settings::Get(e.id).key;
      if (e.set) {
        EXPECT_EQ(store.env_value[e.id], e.value) << settings::Get(e.id).key;
      }
    }
  }
}

// With the flag false, neither the refused "maybe" nor the rounding of 42.5 logs a line, though
// the volume is still set. The key binding is applied with the flag true and is silent all the
// same, since it has no variable to read.
TEST_F(SettingsTest, EnvironmentIsQuietWithoutTheLogFlagAndKeysHaveNone) {
  setenv("DFMNW_VSYNC", "maybe", 1);
  setenv("DFMNW_VOLUME", "42.5", 1);
  testing::internal::CaptureStderr();
  {
    std::lock_guard lock(settings::StoreMutex());
    settings::ApplyEnvironment(kVsync, false);
    settings::ApplyEnvironment(kMasterVolume, false);
    settings::ApplyEnvironment(kRightTrigger, true);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(settings::Locked().env_set[kMasterVolume].load());
  EXPECT_FALSE(settings::Locked().env_set[kRightTrigger].load());
}

TEST_F(SettingsTest, OverrideVariableFollowsTheLastFill) {
  setenv("DFMNW_VSYNC", "0", 1);
  // Nothing has been applied by hand yet: the first query has to find the variable through the
  // store's own fill.
  EXPECT_STREQ(settings::OverrideVariable(kVsync), "DFMNW_VSYNC");
  EXPECT_EQ(settings::GetValue(kVsync), 0);
  setenv("DFMNW_VSYNC", "maybe", 1);
  {
    // Applying an unusable value drops the earlier override rather than keeping the old 0, so no
    // variable is reported any more.
    std::lock_guard lock(settings::StoreMutex());
    settings::ApplyEnvironment(kVsync, false);
  }
  EXPECT_EQ(settings::OverrideVariable(kVsync), nullptr);
  setenv("DFMNW_COOLER_COLORS", "1", 1);
  EXPECT_EQ(settings::OverrideVariable(kCoolerColors), nullptr);
}

TEST_F(SettingsTest, RestartSettingOverrideHoldsForTheRun) {
  setenv("DFMNW_LANGUAGE", "german", 1);
  EXPECT_EQ(settings::GetValue(kLanguage), 2);
  // All slots start zeroed and only the language is filled in, with 5 against the override's 2.
  settings::FileSlot slots[settings::kSettingCount] = {};
  slots[kLanguage] = {5, true};
  testing::internal::CaptureStderr();
  {
    std::lock_guard lock(settings::StoreMutex());
    settings::FillFromFile(slots);
  }
  testing::internal::GetCapturedStderr();
  // The run keeps the override's 2 while the file's 5 is remembered as the stored value. Although
  // language is a restart setting and the two differ, no restart is asked for while the override
  // holds.
  EXPECT_EQ(settings::GetValue(kLanguage), 2);
  EXPECT_EQ(settings::StoredValue(kLanguage), 5);
  EXPECT_FALSE(settings::NeedsRestart(kLanguage));
}

TEST(SettingsParse, Numbers) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Blanks around the number are dropped and hexadecimal is read, 0x10 giving 16. Anything left
  // after the number refuses the whole text, so "1,5" is not cut to 1; infinities, NaN and the
  // overflowing 1e999 are refused too.
  const Case cases[] = {
      {" 0.5 ", true, 0.5}, {"\t1e3\r\n", true, 1000}, {"0x10", true, 16}, {"-7", true, -7},
      {"0.5x", false, 0},   {"1,5", false, 0},        {"inf", false, 0},  {"nan", false, 0},
      {"1e999", false, 0},  {"", false, 0},           {"  ", false, 0},
  };
  for (const Case& c : cases) {
    const settings::Normalized n = settings::ParseNumber(c.text, std::strlen(c.text));
    EXPECT_EQ(n.ok, c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(n.value, c.value) << c.text;
    }
  }
}

TEST(SettingsParse, TextsForSettings) {
  struct Case {
    settings::Id id;
    const char* text;
    bool ok;
    double value;
  };
  // Choices with a range snap a number to a listed value: for anisotropy 6 lies midway between 4
  // and 8 and becomes 4, 100 becomes 16, and -3 becomes 1, not the -1 that "game" stands for. Key
  // names ignore case but, unlike choices, not surrounding blanks: " w" fails where " Auto "
  // passes.
  const Case cases[] = {
      {kAniso, "4X", true, 4},      {kAniso, "6", true, 4},       {kAniso, "0", true, 1},
      {kAniso, "100", true, 16},    {kAniso, "game", true, -1},   {kAniso, "-3", true, 1},
      {kAniso, " Auto ", true, 0},  {kAniso, "", false, 0},       {kFrameRate, "30", true, 30},
      {kFrameRate, "45", false, 0}, {kSteeringRange, "all", true, 0},
      {kSteeringRange, "100", true, 0},                           {kVsync, "YES", true, 1},
      {kVsync, "0.0", true, 0},     {kVsync, "onn", false, 0},    {kMasterVolume, "250", true, 250},
      {kRightTrigger, "Left_Ctrl", true, 224},                    {kRightTrigger, "NONE", true, 0},
      {kRightTrigger, " w", false, 0},                            {kRightTrigger, "f1", false, 0},
  };
  for (const Case& c : cases) {
    const settings::Normalized n = settings::ParseText(settings::Get(c.id), c.text, std::strlen(c.text));
    EXPECT_EQ(n.ok, c.ok) << settings::Get(c.id).key << " '" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(n.value, c.value) << settings::Get(c.id).key << " '" << c.text << "'";
    }
  }
}

// These texts also appear after "not " in the ignored lines of the first test, so a change of
// wording has to be made in both places. A choice that accepts numbers adds its range after the
// listed keys.
TEST(SettingsParse, RangeTexts) {
  EXPECT_EQ(settings::RangeText(settings::Get(8)), "a whole number from -5 to 5");
  EXPECT_EQ(settings::RangeText(settings::Get(kStickDeadzone)), "a number from 0 to 0.9");
  EXPECT_EQ(settings::RangeText(settings::Get(39)), "a whole number from -32768 to 32767");
  EXPECT_EQ(settings::RangeText(settings::Get(kFrameRate)), "one of \"auto\", \"60\", \"30\"");
  EXPECT_EQ(settings::RangeText(settings::Get(kAniso)),
            "one of \"auto\", \"off\", \"2x\", \"4x\", \"8x\", \"16x\", \"game\", or a number from "
            "1 to 16");
  EXPECT_EQ(settings::RangeText(settings::Get(kVsync)), "true or false");
  EXPECT_EQ(settings::RangeText(settings::Get(kRightTrigger)),
            "a key name such as \"w\", \"left_shift\" or \"keypad_1\", or \"none\" (user/key_names "
            "lists them)");
}

}  // namespace
