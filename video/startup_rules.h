// The decisions video start-up takes from its switches and settings, and the texts it writes
// for the system summary, apart from the Vulkan calls they come from.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

namespace video {

// Game Mode: DFMNW_GAME_MODE decides when set ("1..." on); else a non-empty
// GAMESCOPE_WAYLAND_DISPLAY, or XDG_CURRENT_DESKTOP exactly "gamescope". Nulls are unset.
bool DecideGameMode(const char* game_mode, const char* gamescope_display,
                    const char* current_desktop);
// HDR Strength as a whole number clamped to 2..4.
int HdrStrength(double setting);
// HDR Paper White in nits: the setting when it is from 100 to 400, else 400 under gamescope
// and 200 otherwise.
float HdrPaperWhite(double setting, bool gamescope);
// DFMNW_OCCLUSION: on when unset or exactly "1".
bool OcclusionRequested(const char* value);
// DFMNW_SHADING_RATE as "<width>x<height>"; false when it isn't two numbers.
bool ParseShadingRate(const char* value, uint32_t* width, uint32_t* height);

// What start-up found about present timing.
struct PresentTimingFacts {
  bool presentId = false;    // the device lists VK_KHR_present_id
  bool presentWait = false;  // and VK_KHR_present_wait
  bool turnedOff = false;    // DFMNW_PRESENT_TIMING begins with "0"
  bool usable = false;       // requested, and vkWaitForPresentKHR exists
};
// The "[vblank]" line's text, and the summary of the "Present" fact.
std::string PresentTimingLine(const PresentTimingFacts& facts);
std::string PresentTimingSummary(const PresentTimingFacts& facts);

// The "GPU" fact: name, kind, ids, driver and the Vulkan versions. `driver` is the driver's
// name and info, or empty below Vulkan 1.2 (the driver version stands in then).
std::string GpuFactText(const VkPhysicalDeviceProperties& properties, const std::string& driver,
                        uint32_t loader_version);

}  // namespace video
