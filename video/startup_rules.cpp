/*
 * Turns strings, settings and Vulkan properties handed in by the caller into start-up choices and
 * log text. The functions share no state and can be called in any order. Both present-timing texts
 * test usable before turnedOff, so they agree on the outcome for the same facts.
 */
#include "video/startup_rules.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "video/gpu_choice.h"

namespace video {

bool DecideGameMode(const char* game_mode, const char* gamescope_display,
                    const char* current_desktop) {
  // A given value settles it alone: "0" or an empty string means no, even inside gamescope.
  if (game_mode != nullptr) return game_mode[0] == '1';
  if (gamescope_display != nullptr && gamescope_display[0] != '\0') return true;
  return current_desktop != nullptr && std::strcmp(current_desktop, "gamescope") == 0;
}

int HdrStrength(double setting) {
  // The fraction is cut before the clamp, so 3.9 gives 3 and 1.5 gives 2.
  const int strength = static_cast<int>(setting);
  return strength < 2 ? 2 : strength > 4 ? 4 : strength;
}

float HdrPaperWhite(double setting, bool gamescope) {
  // A value out of range is replaced, not clamped: 450 becomes 200, or 400 under gamescope.
  if (setting >= 100 && setting <= 400) return static_cast<float>(setting);
  return gamescope ? 400.0f : 200.0f;
}

bool OcclusionRequested(const char* value) {
  // Unset counts as requested; a set value must be exactly "1".
  return value == nullptr || std::strcmp(value, "1") == 0;
}

bool ParseShadingRate(const char* value, uint32_t* width, uint32_t* height) {
  if (value == nullptr) return false;
  unsigned w = 0;
  unsigned h = 0;
  // Both numbers are needed: "2x" fails and leaves the outputs untouched, while text after the
  // second number is ignored.
  if (std::sscanf(value, "%ux%u", &w, &h) != 2) return false;
  *width = w;
  *height = h;
  return true;
}

std::string PresentTimingLine(const PresentTimingFacts& facts) {
  if (facts.usable) return "presents are timed (VK_KHR_present_wait)";
  if (facts.turnedOff) {
    return "presents aren't timed (DFMNW_PRESENT_TIMING=0): the guest vblank can't lock to the "
           "display";
  }
  return "no present timing (VK_KHR_present_wait) on this device: the guest vblank can't lock to "
         "the display";
}

std::string PresentTimingSummary(const PresentTimingFacts& facts) {
  // The order matters: the third case is reached only when timing is neither usable nor turned
  // off, though both extensions are present.
  const char* outcome = facts.usable                          ? ": presents timed"
                        : facts.turnedOff                     ? ": not used (DFMNW_PRESENT_TIMING=0)"
                        : facts.presentId && facts.presentWait ? ": listed, but not usable"
                                                               : ": presents not timed";
  return fmt::format("VK_KHR_present_id {}, VK_KHR_present_wait {}{}",
                     facts.presentId ? "yes" : "no", facts.presentWait ? "yes" : "no", outcome);
}

namespace {

// The packed version's fields: major bits 22-28, minor 12-21, patch 0-11.
uint32_t Major(uint32_t version) { return (version >> 22) & 0x7F; }
uint32_t Minor(uint32_t version) { return (version >> 12) & 0x3FF; }
uint32_t Patch(uint32_t version) { return version & 0xFFF; }

}  // namespace

std::string GpuFactText(const VkPhysicalDeviceProperties& properties, const std::string& driver,
                        uint32_t loader_version) {
  // Without driver text the raw number is shown in hex, since vendors pack driverVersion
  // differently.
  const std::string driver_text =
      driver.empty() ? fmt::format("driver version {:08X}", properties.driverVersion) : driver;
  return fmt::format("{} ({}, {:04x}:{:04x}), {}, Vulkan {}.{}.{} (loader {}.{}.{}){}",
                     properties.deviceName, GpuKindWord(properties.deviceType), properties.vendorID,
                     properties.deviceID, driver_text, Major(properties.apiVersion),
                     Minor(properties.apiVersion), Patch(properties.apiVersion),
                     Major(loader_version), Minor(loader_version), Patch(loader_version), "");
}

}  // namespace video
