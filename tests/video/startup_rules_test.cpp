// What video start-up decides from its switches and settings, and the texts it writes for the
// log and the system summary, without a window or a device.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <string>

#include "settings/descriptor.h"
#include "settings/store.h"
#include "tests/settings/settings_fixture.h"
#include "video/startup_rules.h"
#include "video/video_output.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A null pointer is a variable that isn't set, and only then do the other two count. Any set
// switch decides alone: "0" beats both gamescope signs, and "yes" is off because only "1" turns
// the mode on.
TEST(GameMode, TheSwitchWinsThenGamescopeThenTheDesktopName) {
  const struct {
    const char* shows;
    const char* game_mode;
    const char* gamescope;
    const char* desktop;
    bool on;
  } cases[] = {
      {"a desktop", nullptr, nullptr, "GNOME", false},
      {"gamescope's display", nullptr, "gamescope-0", nullptr, true},
      {"an empty gamescope display without a desktop name", nullptr, "", nullptr, false},
      {"the gamescope desktop, exactly", nullptr, nullptr, "gamescope", true},
      {"the desktop name is case-sensitive", nullptr, nullptr, "Gamescope", false},
      {"DFMNW_GAME_MODE=0 under gamescope", "0", "gamescope-0", "gamescope", false},
      {"DFMNW_GAME_MODE=1 on a desktop", "1", nullptr, "KDE", true},
      {"DFMNW_GAME_MODE set to anything else is off", "yes", "gamescope-0", nullptr, false},
      {"DFMNW_GAME_MODE set but empty is off", "", "gamescope-0", nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video::DecideGameMode(c.game_mode, c.gamescope, c.desktop), c.on) << c.shows;
  }
}

TEST(HdrReads, StrengthIsClampedAndPaperWhiteFollowsThePlace) {
  // Strength is held to 2 through 4: 1 rises to 2, 5 drops to 4, and 3 passes unchanged.
  EXPECT_EQ(video::HdrStrength(1), 2);
  EXPECT_EQ(video::HdrStrength(3), 3);
  EXPECT_EQ(video::HdrStrength(5), 4);
  EXPECT_EQ(video::HdrPaperWhite(0, false), 200.0f);  // Auto
  // The second argument matters only for Auto, which gives 400 instead of 200 when it is true; a
  // chosen 300 stays 300 either way.
  EXPECT_EQ(video::HdrPaperWhite(0, true), 400.0f);
  EXPECT_EQ(video::HdrPaperWhite(300, false), 300.0f);
  EXPECT_EQ(video::HdrPaperWhite(300, true), 300.0f);
  EXPECT_EQ(video::HdrPaperWhite(100, false), 100.0f);
  // Unlike strength, a value beyond the accepted range isn't moved to the nearest limit: 450 falls
  // back to Auto's 200.
  EXPECT_EQ(video::HdrPaperWhite(450, false), 200.0f);
}

TEST(Switches, OcclusionOnlyWhenUnsetOrOneAndShadingRateAsTwoNumbers) {
  EXPECT_TRUE(video::OcclusionRequested(nullptr));
  EXPECT_TRUE(video::OcclusionRequested("1"));
  EXPECT_FALSE(video::OcclusionRequested("true"));
  EXPECT_FALSE(video::OcclusionRequested("0"));
  // The whole text has to be "1"; starting with it isn't enough.
  EXPECT_FALSE(video::OcclusionRequested("11"));

  // Both start at 0, so the 2s checked below can only have come from the parser.
  uint32_t width = 0;
  uint32_t height = 0;
  EXPECT_TRUE(video::ParseShadingRate("2x2", &width, &height));
  EXPECT_EQ(width, 2u);
  EXPECT_EQ(height, 2u);
  // One number without a second is refused rather than used for both sides, and an unset variable
  // is refused as well.
  EXPECT_FALSE(video::ParseShadingRate("2", &width, &height));
  EXPECT_FALSE(video::ParseShadingRate(nullptr, &width, &height));
}

TEST(PresentTiming, TheLineAndTheSummaryForEachCase) {
  // The facts are filled by position. The first two flags go with the yes or no of the two
  // extensions, the third with the switch that turns timing off, and the fourth is true only where
  // presents are timed.
  const struct {
    const char* shows;
    video::PresentTimingFacts facts;
    const char* line;
    const char* summary;
  } cases[] = {
      {"timed", {true, true, false, true}, "presents are timed (VK_KHR_present_wait)",
       "VK_KHR_present_id yes, VK_KHR_present_wait yes: presents timed"},
      {"turned off", {true, true, true, false},
       "presents aren't timed (DFMNW_PRESENT_TIMING=0): the guest vblank can't lock to the display",
       "VK_KHR_present_id yes, VK_KHR_present_wait yes: not used (DFMNW_PRESENT_TIMING=0)"},
      {"listed without the features", {true, true, false, false},
       "no present timing (VK_KHR_present_wait) on this device: the guest vblank can't lock to the "
       "display",
       "VK_KHR_present_id yes, VK_KHR_present_wait yes: listed, but not usable"},
      {"not offered", {false, false, false, false},
       "no present timing (VK_KHR_present_wait) on this device: the guest vblank can't lock to the "
       "display",
       "VK_KHR_present_id no, VK_KHR_present_wait no: presents not timed"},
  };
  // The last two cases share one log line, since the effect on the guest vblank is the same; only
  // the summary tells an extension that is listed but unusable from one that isn't offered.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(video::PresentTimingLine(c.facts), c.line);
    EXPECT_EQ(video::PresentTimingSummary(c.facts), c.summary);
  }
}

VkPhysicalDeviceProperties Device(const char* name, uint32_t vendor, VkPhysicalDeviceType type) {
  VkPhysicalDeviceProperties properties{};
  // The struct starts zeroed and the copy stops one byte short, so even a name that fills the
  // array keeps its terminator.
  std::strncpy(properties.deviceName, name, sizeof(properties.deviceName) - 1);
  properties.vendorID = vendor;
  // The device id and both versions are the same for each device made here; the GpuFact test
  // expects them in its text as 3ea0, 1.3.240 and 1A2B3C4D.
  properties.deviceID = 0x3EA0;
  properties.deviceType = type;
  properties.apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 240);
  properties.driverVersion = 0x1A2B3C4D;
  return properties;
}

TEST(GpuFact, NameKindIdsDriverAndVersions) {
  VkPhysicalDeviceProperties soft = Device("llvmpipe", 0x10005, VK_PHYSICAL_DEVICE_TYPE_CPU);
  // Shows the padding: a device id of 0 is written as 0000, while the five-digit vendor id 10005
  // isn't cut to four.
  soft.deviceID = 0;
  EXPECT_EQ(video::GpuFactText(soft, "llvmpipe Mesa 25.0.7", VK_MAKE_API_VERSION(0, 1, 3, 239)),
            "llvmpipe (software, 10005:0000), llvmpipe Mesa 25.0.7, Vulkan 1.3.240 (loader "
            "1.3.239)");
  const VkPhysicalDeviceProperties old =
      Device("Old GPU", 0x1002, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU);
  // Here the driver part is the raw driverVersion in upper-case hex, while the ids stay in lower
  // case. The loader's version is the third argument, separate from the device's own 1.3.240.
  EXPECT_EQ(video::GpuFactText(old, "", VK_MAKE_API_VERSION(0, 1, 0, 0)),
            "Old GPU (discrete, 1002:3ea0), driver version 1A2B3C4D, Vulkan 1.3.240 (loader "
            "1.0.0)");
}

// ApplyGpuClassDefaults can change what settings::EffectiveDefault returns, so these tests run on
// the settings fixture.
class GpuClassDefaults : public settings_test::SettingsTest {};

TEST_F(GpuClassDefaults, AnIntelIntegratedGpuGetsTheLighterDefaults) {
  const VkPhysicalDeviceProperties intel =
      Device("Intel(R) UHD Graphics 620", 0x8086, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU);
  // Capturing has to begin before the call, which logs to stderr as it runs. Reading the capture
  // also ends it, so the text is kept in a variable for the checks that follow.
  CaptureStderr();
  EXPECT_TRUE(video::ApplyGpuClassDefaults(intel));
  const std::string log = GetCapturedStderr();
  EXPECT_NE(log.find("[video] Intel(R) UHD Graphics 620 is an Intel integrated GPU: fewer and "
                     "lighter render passes, Internal Resolution Auto at 1x, Anti-Aliasing Off and "
                     "Anisotropic Filtering 2x by default (measured on a UHD 620, GPU-bound at ~20 "
                     "fps in a race; settings.toml and DFMNW_* variables win)\n"),
            std::string::npos)
      << log;
  const std::string reason = "(an Intel integrated GPU, Intel(R) UHD Graphics 620)";
  EXPECT_NE(log.find("[settings] video.anti_aliasing defaults to"), std::string::npos) << log;
  EXPECT_NE(log.find("[settings] video.anisotropic_filtering defaults to"), std::string::npos) << log;
  // One [video] line and two [settings] lines. Internal Resolution is named in the first but gets
  // no [settings] line of its own.
  EXPECT_EQ(settings_test::Lines(log).size(), 3u) << log;
  // Each changed default must say why. The [video] line is passed over because it words the device
  // differently.
  for (const std::string& line : settings_test::Lines(log)) {
    if (line.starts_with("[settings]")) {
      EXPECT_NE(line.find(reason), std::string::npos) << line;
    }
  }
  // The numbers behind the log's words: 0 is Anti-Aliasing Off and 2 is Anisotropic Filtering 2x.
  EXPECT_EQ(settings::EffectiveDefault(settings::ids::kAntiAliasing), 0);
  EXPECT_EQ(settings::EffectiveDefault(settings::ids::kAnisotropicFiltering), 2);
}

TEST_F(GpuClassDefaults, EveryOtherDeviceKeepsTheFullQualityDefaults) {
  // Both the vendor and the kind must match. The Radeon is integrated but not Intel's, and the Arc
  // has Intel's 0x8086 but is discrete, so each fails on one of the two.
  const struct {
    VkPhysicalDeviceProperties device;
    const char* kind;
  } cases[] = {
      {Device("GeForce", 0x10DE, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), "a discrete GPU"},
      {Device("Radeon Vega", 0x1002, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU),
       "an integrated GPU, not Intel's"},
      {Device("Intel Arc", 0x8086, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), "a discrete GPU"},
      {Device("llvmpipe", 0x10005, VK_PHYSICAL_DEVICE_TYPE_CPU), "not an integrated GPU"},
  };
  // Read before the calls and compared after them, so the test holds whatever the full-quality
  // default is.
  const double anti_aliasing = settings::EffectiveDefault(settings::ids::kAntiAliasing);
  for (const auto& c : cases) {
    CaptureStderr();
    EXPECT_FALSE(video::ApplyGpuClassDefaults(c.device));
    // The whole output is compared, so a [settings] line about a changed default would fail here.
    EXPECT_EQ(GetCapturedStderr(),
              std::string("[video] ") + c.device.deviceName + " is " + c.kind +
                  ": the full-quality defaults (the integrated-GPU ones were measured on "
                  "Intel's)\n");
  }
  EXPECT_EQ(settings::EffectiveDefault(settings::ids::kAntiAliasing), anti_aliasing);
}

TEST(VulkanResult, OnlyAFailureIsNamed) {
  CaptureStderr();
  EXPECT_TRUE(video::CheckVulkanResult(VK_SUCCESS, "vkCreateFence"));
  EXPECT_FALSE(video::CheckVulkanResult(VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateCommandPool"));
  // Covers both calls: the success must have written nothing, and the failure gives the call's
  // name and the raw code, -2 for VK_ERROR_OUT_OF_DEVICE_MEMORY.
  EXPECT_EQ(GetCapturedStderr(), "[video] vkCreateCommandPool failed: -2\n");
}

}  // namespace
