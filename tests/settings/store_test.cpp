/*
 * Checks the settings store from the outside: how a value is normalized, what Set answers, and
 * which of the default, file, environment and device values is in force. Most tests run on the
 * fixture, which empties the store and clears the override variables around each one, so a test
 * starts unfilled. It then either lets its first operation fill the store with defaults or calls
 * FillAsLoad to reach the state after loading. That choice matters, because restart settings and
 * device defaults behave differently before and after the load. Messages on standard error are
 * compared word for word.
 */
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings/environment.h"
#include "settings/store.h"
#include "settings/store_internal.h"
#include "settings_fixture.h"

namespace {

using settings::SetResult;
using settings_test::Lines;
using settings_test::SettingsTest;

// These numbers are positions in the descriptor table, and one test also uses them to index an
// array of file slots. A setting inserted earlier in the table would shift them, and the tests
// would then exercise other settings.
constexpr settings::Id kVsync = 1, kFrameRate = 2, kSmoothMotion = 3, kAntiAliasing = 5,
                       kBrightness = 8, kCoolerColors = 10, kSharpening = 15, kAniso = 16,
                       kShadowResolution = 19, kWindowWidth = 20, kMasterVolume = 22,
                       kStickDeadzone = 25, kRightTrigger = 60, kLanguage = 125;

// The fill that settings::Load makes, with no file values.
std::vector<settings::Id> FillAsLoad() {
  // Value-initialized slots mean that the file gave nothing; a slot with a file value looks like
  // {1, true}.
  settings::FileSlot slots[settings::kSettingCount] = {};
  std::vector<settings::Id> changed;
  {
    // The lock covers only the fill. Listeners are called after the block ends, since a listener
    // may itself call Set.
    std::lock_guard lock(settings::StoreMutex());
    changed = settings::FillFromFile(slots);
  }
  settings::NotifyListeners(changed);
  return changed;
}

// Works on descriptors alone, so it needs no fixture and leaves the store unfilled.
TEST(SettingsNormalize, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    settings::Id id;
    double in;
    bool ok;
    double out;
  };
  // Halves round away from zero (2.5 to 3, -2.5 to -3), then the range clamps (9 to 5).
  // 0.49999999999999994 must give 0, but adding 0.5 and taking the floor would give 1, because the
  // sum rounds up to 1.0. Floats keep four decimals, so 0.123456 becomes 0.1235. Choices and keys
  // are never moved to a neighbour: 45 is refused. 65536 + 26 is refused too, though cut to 16
  // bits it would pass as the valid key 26.
  const Case cases[] = {
      {kBrightness, 2.5, true, 3},      {kBrightness, -2.5, true, -3},
      {kBrightness, -0.4, true, 0},     {kBrightness, 9, true, 5},
      {kBrightness, -9, true, -5},      {kBrightness, 0.49999999999999994, true, 0},
      {kBrightness, nan, false, 0},     {kMasterVolume, 42.5, true, 43},
      {kWindowWidth, 20000, true, 16384}, {kWindowWidth, 1, true, 320},
      {kStickDeadzone, 0.123456, true, 0.1235}, {kStickDeadzone, -1, true, 0},
      {kStickDeadzone, 5, true, 0.9},   {kSharpening, 0.00005, true, 0.0001},
      {kVsync, 2, true, 1},             {kVsync, -0.0, true, 0},
      {kVsync, nan, false, 0},          {kFrameRate, 30, true, 30},
      {kFrameRate, 45, false, 0},       {kAniso, -1, true, -1},
      {kAniso, 3, false, 0},            {kRightTrigger, 0, true, 0},
      {kRightTrigger, 26, true, 26},    {kRightTrigger, 58, false, 0},
      {kRightTrigger, 26.5, false, 0},  {kRightTrigger, -4, false, 0},
      {kRightTrigger, 65535, false, 0}, {kRightTrigger, 65536 + 26, false, 0},
  };
  for (const Case& c : cases) {
    const settings::Normalized n = settings::Normalize(settings::Get(c.id), c.in);
    EXPECT_EQ(n.ok, c.ok) << settings::Get(c.id).key << " " << c.in;
    // The result is compared only when the value is accepted, so the 0 in a refused row is just a
    // filler.
    if (n.ok && c.ok) {
      EXPECT_EQ(n.value, c.out) << settings::Get(c.id).key << " " << c.in;
      // -0.0 compares equal to 0, so the equality check above cannot catch it; the sign bit has to
      // be looked at.
      EXPECT_FALSE(std::signbit(n.value) && n.value == 0) << "negative zero for " << c.in;
    }
  }
  // A negative zero never comes out of an Int or a Float.
  EXPECT_FALSE(std::signbit(settings::Normalize(settings::Get(kBrightness), -0.4).value));
  EXPECT_FALSE(std::signbit(settings::Normalize(settings::Get(kStickDeadzone), -0.0).value));
}

// The message names the key of the first read, and the later reads and the Set add nothing to it.
// The capture therefore has to start before the first call.
TEST_F(SettingsTest, FirstReadBeforeLoadLogsOnce) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(settings::GetValue(kVsync), 1);
  EXPECT_EQ(settings::GetValue(kBrightness), 0);
  EXPECT_EQ(settings::StoredValue(kWindowWidth), 1280);
  EXPECT_FALSE(settings::HasUnsavedChanges());
  EXPECT_FALSE(settings::NeedsRestart(kLanguage));
  EXPECT_EQ(settings::Set(kBrightness, 2), SetResult::Applied);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[settings] video.vsync was read before settings::Load(): the environment and "
            "defaults only\n");
  EXPECT_EQ(settings::GetValue(kBrightness), 2);
}

TEST_F(SettingsTest, OtherFirstOperationsNameTheirReason) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(settings::Set(kBrightness, 1), SetResult::Applied);
  EXPECT_EQ(settings::GetValue(kBrightness), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[settings] a setting was set before settings::Load(): the environment and "
            "defaults only\n");
  // The reset makes the store unfilled again, so the next operation can log; without it the second
  // capture would be empty.
  settings::ResetForTesting();
  testing::internal::CaptureStderr();
  settings::StoredValue(kBrightness);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[settings] a stored value was read before settings::Load(): the environment and "
            "defaults only\n");
}

TEST_F(SettingsTest, ReadsFromManyThreadsFillOnce) {
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) EXPECT_EQ(settings::GetValue(kWindowWidth), 1280);
    });
  }
  // Joining first ensures that each thread has finished writing before the captured text is
  // collected.
  for (auto& thread : threads) thread.join();
  // One line for 8000 reads: a thread that loses the race to fill must not log again.
  EXPECT_EQ(Lines(testing::internal::GetCapturedStderr()).size(), 1u);
}

TEST_F(SettingsTest, ReadersSeeWholeValuesWhileAnotherThreadSets) {
  FillAsLoad();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      uint64_t last_count = 0;
      while (!stop.load()) {
        const double v = settings::GetValue(kStickDeadzone);
        // The writer alternates 0.5 and 0.08, starting from the default 0.08, so a reader may see
        // no third value.
        EXPECT_TRUE(v == 0.08 || v == 0.5) << v;
        const uint64_t count = settings::GetChangeCount();
        // Within one thread the change count may stand still between reads but must not go back.
        EXPECT_GE(count, last_count);
        last_count = count;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) settings::Set(kStickDeadzone, i % 2 == 0 ? 0.5 : 0.08);
  // The readers loop until this flag is set, so it has to come before the joins.
  stop.store(true);
  for (auto& reader : readers) reader.join();
}

TEST_F(SettingsTest, SetResults) {
  // This read makes the default fill happen before the count is taken, so the later differences
  // come from Set alone.
  settings::GetValue(kVsync);
  const uint64_t count = settings::GetChangeCount();
  EXPECT_EQ(settings::Set(kVsync, 1), SetResult::Unchanged);
  EXPECT_EQ(settings::GetChangeCount(), count);
  EXPECT_EQ(settings::Set(kFrameRate, 45), SetResult::Invalid);
  EXPECT_EQ(settings::Set(kVsync, std::nan("")), SetResult::Invalid);
  EXPECT_EQ(settings::Set(kRightTrigger, 58), SetResult::Invalid);
  // Neither an unchanged nor a refused value moves the count; the applied one below adds exactly
  // one.
  EXPECT_EQ(settings::GetChangeCount(), count);
  EXPECT_EQ(settings::Set(kVsync, 0), SetResult::Applied);
  EXPECT_EQ(settings::GetChangeCount(), count + 1);
  EXPECT_EQ(settings::GetValue(kVsync), 0);
  EXPECT_TRUE(settings::HasUnsavedChanges());
  EXPECT_EQ(settings::Set(kBrightness, 9), SetResult::Applied);  // stored as 5
  EXPECT_EQ(settings::StoredValue(kBrightness), 5);
  EXPECT_EQ(settings::ResetToDefault(kBrightness), SetResult::Applied);
  EXPECT_TRUE(settings::IsAtDefault(kBrightness));
  // Before Load a restart setting still applies now.
  EXPECT_EQ(settings::Set(kSmoothMotion, 1), SetResult::Applied);
}

TEST_F(SettingsTest, RestartSettingsAnswerNextLaunchAfterLoad) {
  FillAsLoad();
  EXPECT_EQ(settings::Set(kWindowWidth, 1920), SetResult::NextLaunch);
  EXPECT_EQ(settings::GetValue(kWindowWidth), 1280);
  EXPECT_EQ(settings::StoredValue(kWindowWidth), 1920);
  EXPECT_TRUE(settings::NeedsRestart(kWindowWidth));
  // The stored value goes from 1920 back to the 1280 in force, so it did change, but nothing is
  // left to wait for the next launch.
  EXPECT_EQ(settings::Set(kWindowWidth, 1280), SetResult::Applied);
  EXPECT_FALSE(settings::NeedsRestart(kWindowWidth));
  EXPECT_FALSE(settings::NeedsRestart(kBrightness));
  // A second Load keeps the restart setting's value in force.
  EXPECT_EQ(settings::Set(kLanguage, 2), SetResult::NextLaunch);
  FillAsLoad();
  EXPECT_EQ(settings::GetValue(kLanguage), 0);
}

TEST_F(SettingsTest, NotOfferedSettingsKeepTheirDefaultInForce) {
  FillAsLoad();
  // The new value is stored, yet the default stays in force, which Set reports in the same way as
  // an environment override.
  EXPECT_EQ(settings::Set(kCoolerColors, 1), SetResult::Overridden);
  EXPECT_EQ(settings::GetValue(kCoolerColors), 0);
  EXPECT_EQ(settings::StoredValue(kCoolerColors), 1);
  EXPECT_EQ(settings::Set(kShadowResolution, 4), SetResult::Overridden);
  EXPECT_EQ(settings::GetValue(kShadowResolution), 2);
}

TEST_F(SettingsTest, EnvironmentOverrideStoresButStaysInForce) {
  // The variable must be set before the fill, which is what takes the environment into account.
  // The fixture unsets it afterwards.
  setenv("DFMNW_VSYNC", "off", 1);
  int calls = 0;
  settings::AddListener([&](settings::Id) { ++calls; });
  testing::internal::CaptureStderr();
  FillAsLoad();
  testing::internal::GetCapturedStderr();
  // The fill may notify listeners itself, so only calls made after this point count.
  const int calls_after_load = calls;
  EXPECT_EQ(settings::GetValue(kVsync), 0);
  EXPECT_EQ(settings::Set(kVsync, 1), SetResult::Unchanged);  // the stored value is the default
  // 0 is already the value in force, but the stored value moves from 1 to 0, so the answer is not
  // Unchanged.
  EXPECT_EQ(settings::Set(kVsync, 0), SetResult::Overridden);
  EXPECT_EQ(settings::Set(kVsync, 1), SetResult::Overridden);
  EXPECT_EQ(settings::GetValue(kVsync), 0);
  // Listeners stay silent because the value in force never moved, although the stored one changed
  // twice.
  EXPECT_EQ(calls, calls_after_load);
  EXPECT_STREQ(settings::OverrideVariable(kVsync), "DFMNW_VSYNC");
  EXPECT_EQ(settings::OverrideVariable(kBrightness), nullptr);
}

TEST_F(SettingsTest, DeviceDefaults) {
  // Before Load: recorded, used by the fill.
  testing::internal::CaptureStderr();
  settings::SetDeviceDefault(kLanguage, 4, "the European (PAL, Spanish) disc's language");
  settings::SetDeviceDefault(kLanguage, 99, "not a language");  // refused: nothing at all
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[settings] game.language defaults to \"spanish\" on this device (the European (PAL, "
            "Spanish) disc's language)\n");
  FillAsLoad();
  EXPECT_EQ(settings::GetValue(kLanguage), 4);
  EXPECT_TRUE(settings::IsAtDefault(kLanguage));

  // After Load, at the default and never chosen: the stored value moves.
  testing::internal::CaptureStderr();
  settings::SetDeviceDefault(kAntiAliasing, 0, "an Intel integrated GPU on Windows, X");
  EXPECT_EQ(settings::GetValue(kAntiAliasing), 0);
  // Moving to a device default does not count as a change that needs saving.
  EXPECT_FALSE(settings::HasUnsavedChanges());
  // Changed by the player since the start: the player's value stays.
  EXPECT_EQ(settings::Set(kAniso, 8), SetResult::Applied);
  settings::SetDeviceDefault(kAniso, 2, "an Intel integrated GPU on Windows, X");
  EXPECT_EQ(settings::GetValue(kAniso), 8);
  // A restart setting at its default after Load: too late.
  settings::SetDeviceDefault(kSmoothMotion, 1, "test");
  EXPECT_EQ(settings::GetValue(kSmoothMotion), 0);
  EXPECT_EQ(settings::StoredValue(kSmoothMotion), 0);
  const auto lines = Lines(testing::internal::GetCapturedStderr());
  // Each of the three calls after the load logs one line, even when the value in force stays as it
  // was.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "[settings] video.anti_aliasing defaults to false on this device (an Intel integrated "
            "GPU on Windows, X)");
  EXPECT_EQ(lines[1],
            "[settings] video.anisotropic_filtering defaults to \"2x\" on this device (an Intel "
            "integrated GPU on Windows, X); \"8x\" (set since the start) stays");
  EXPECT_EQ(lines[2],
            "[settings] video.smooth_motion defaults to true on this device (test); too late for "
            "this run's stored value");
}

TEST_F(SettingsTest, DeviceDefaultKeepsAFileValueAndNamesTheOverride) {
  settings::FileSlot slots[settings::kSettingCount] = {};
  // Marks the value as coming from the file, so a device default must not replace it.
  slots[kAntiAliasing] = {1, true};
  setenv("DFMNW_ANISOTROPY", "4x", 1);
  testing::internal::CaptureStderr();
  {
    std::lock_guard lock(settings::StoreMutex());
    settings::FillFromFile(slots);
  }
  // Drops what the fill wrote, so that the next capture holds only the device default messages.
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  settings::SetDeviceDefault(kAntiAliasing, 0, "gpu");
  settings::SetDeviceDefault(kAniso, 2, "gpu");
  const auto lines = Lines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[settings] video.anti_aliasing defaults to false on this device (gpu); "
            "settings.toml's true stays");
  EXPECT_EQ(lines[1],
            "[settings] video.anisotropic_filtering defaults to \"2x\" on this device (gpu); "
            "DFMNW_ANISOTROPY overrides it for this run");
  EXPECT_EQ(settings::GetValue(kAntiAliasing), 1);
  EXPECT_EQ(settings::GetValue(kAniso), 4);
  // The device default still reaches the stored value, 2, while the variable keeps 4 in force.
  EXPECT_EQ(settings::StoredValue(kAniso), 2);
}

TEST_F(SettingsTest, ListenersInRegistrationOrderIdById) {
  // Fills the store before any listener exists, so the recorded calls come only from the steps
  // below.
  settings::GetValue(kVsync);
  std::vector<std::pair<int, settings::Id>> calls;
  const auto first = settings::AddListener([&](settings::Id id) { calls.push_back({1, id}); });
  const auto second = settings::AddListener([&](settings::Id id) { calls.push_back({2, id}); });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  settings::Set(kBrightness, 1);
  EXPECT_EQ(calls, (std::vector<std::pair<int, settings::Id>>{{1, kBrightness}, {2, kBrightness}}));
  calls.clear();
  const settings::Id ids[] = {kVsync, kBrightness};
  // Two ids and two listeners give four calls. The ids form the outer loop: both listeners hear of
  // kVsync before either hears of kBrightness.
  settings::NotifyListeners(ids);
  EXPECT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1], (std::pair<int, settings::Id>{2, kVsync}));
  EXPECT_EQ(calls[2], (std::pair<int, settings::Id>{1, kBrightness}));
  // A listener may set settings itself: it runs without the store mutex.
  settings::AddListener([](settings::Id id) {
    // The id check keeps the listener from setting again when it is called for kStickDeadzone.
    if (id == kMasterVolume) settings::Set(kStickDeadzone, 0.5);
  });
  settings::Set(kMasterVolume, 50);
  EXPECT_EQ(settings::GetValue(kStickDeadzone), 0.5);
}

}  // namespace
