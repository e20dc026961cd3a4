// Video output's module state and what reads it: the accessors, the lifecycle watch, the
// device-class defaults and the display fact.

#include "video/video_output.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>

#include "diagnostics/startup_services.h"
#include "settings/descriptor.h"
#include "settings/store.h"
#include "ui/startup_screens.h"
#include "video/display.h"
#include "video/suspend.h"
#include "video/swapchain.h"
#include "video/video_state.h"

namespace video {
namespace detail {

// Holds the one VideoState that the video code shares, and answers small questions about it for
// other subsystems. The state is built on the first call of State. Init fills it, and the
// accessors read its atomic flags without a lock. The rest reports failed Vulkan calls, sets
// defaults by GPU class and describes the display for the system summary.
VideoState& State() {
  static VideoState state;
  return state;
}

}  // namespace detail

// The acquire load pairs with the release store in Init: a thread that sees true also sees the
// window pointer written before it.
bool HasWindow() { return detail::State().hasWindow.load(std::memory_order_acquire); }
bool PresentTimingUsable() { return detail::State().presentTiming.load(std::memory_order_relaxed); }
bool IsGameMode() { return detail::State().gameMode.load(std::memory_order_relaxed); }
bool InGameMode() { return IsGameMode(); }
bool IsFullscreen() { return detail::State().fullscreenNow.load(std::memory_order_relaxed); }

// Game Mode forces fullscreen whatever the setting says, so a difference there doesn't count.
// Elsewhere, a setting of on with a window now windowed gives true.
bool FullscreenDiffersFromSetting() {
  const detail::VideoState& state = detail::State();
  return !state.gameModeBlocksFullscreen &&
         state.fullscreenNow.load(std::memory_order_relaxed) != state.fullscreenSetting;
}

bool HasFocus() { return detail::State().focus.load(std::memory_order_relaxed); }
bool IsVisible() { return detail::State().visible.load(std::memory_order_relaxed); }
void SetVisible(bool visible) {
  detail::State().visible.store(visible, std::memory_order_relaxed);
}

namespace {
// A count rather than a flag, so nested QuietVulkanFailures work; being per thread, it leaves
// other threads' messages alone.
thread_local int t_quiet_failures = 0;
}  // namespace

QuietVulkanFailures::QuietVulkanFailures() { ++t_quiet_failures; }
// Has to run on the thread that constructed the object, or the wrong thread's count goes down.
QuietVulkanFailures::~QuietVulkanFailures() { --t_quiet_failures; }

// Only VK_SUCCESS passes. Other non-error codes, such as VK_SUBOPTIMAL_KHR, are reported and
// returned as failures too.
bool CheckVulkanResult(VkResult result, const char* what) {
  if (result == VK_SUCCESS) return true;
  if (t_quiet_failures > 0) return false;
  std::fprintf(stderr, "[video] %s failed: %d\n", what, static_cast<int>(result));
  return false;
}

bool OnAppEvent(void* user_data, const sdl::Event& event) {
  HandleAppEvent(event.type);
  return true;
}

bool ApplyGpuClassDefaults(const VkPhysicalDeviceProperties& properties) {
  // Both tests are needed: Intel also makes discrete GPUs, and those keep the full defaults.
  const bool intel_integrated = properties.vendorID == 0x8086 &&
                                properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  if (intel_integrated) {
    std::fprintf(stderr,
                 "[video] %s is an Intel integrated GPU: fewer and lighter render passes, "
                 "Internal Resolution Auto at 1x, Anti-Aliasing Off and Anisotropic Filtering 2x "
                 "by default (measured on a UHD 620, GPU-bound at ~20 fps in a race; "
                 "settings.toml and DFMNW_* variables win)\n",
                 properties.deviceName);
    const std::string reason =
        fmt::format("an Intel integrated GPU, {}", properties.deviceName);
    settings::SetDeviceDefault(settings::ids::kAntiAliasing, 0, reason);
    settings::SetDeviceDefault(settings::ids::kAnisotropicFiltering, 2, reason);
    return true;
  }
  // Only words the message below; a software device, for example, is "not an integrated GPU".
  const char* kind = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU
                         ? "a discrete GPU"
                     : properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU
                         ? "an integrated GPU, not Intel's"
                         : "not an integrated GPU";
  std::fprintf(stderr,
               "[video] %s is %s: the full-quality defaults (the integrated-GPU ones were "
               "measured on Intel's)\n",
               properties.deviceName, kind);
  return false;
}

void DescribeDisplay() {
  const detail::VideoState& state = detail::State();
  const int display = sdl::DisplayForWindow(state.window);
  const std::optional<sdl::DisplayMode> mode = sdl::CurrentDisplayMode(display);
  // NoteDisplay gets null when the mode is unknown, and the fact then reads 0x0 at 0.00 Hz.
  NoteDisplay(mode ? &*mode : nullptr);
  int width = 0;
  int height = 0;
  sdl::GetWindowSizeInPixels(state.window, &width, &height);
  const char* name = sdl::DisplayName(display);
  const char* driver = sdl::CurrentVideoDriver();
  // Init calls this after CreateSwapchain, so that the extent is there to report.
  const VkExtent2D swapchain = SwapchainExtent();
  diag::NoteSystemFact(
      "Display",
      fmt::format("{} {}x{} at {:.2f} Hz{}; window {}x{} pixels{}, swapchain {}x{}, V-Sync {}; "
                  "SDL video driver {}; {}",
                  name != nullptr ? name : "?", mode ? mode->width : 0, mode ? mode->height : 0,
                  mode ? mode->refresh_rate : 0.0f, "", width, height,
                  IsFullscreen() ? " (fullscreen)" : "", swapchain.width, swapchain.height,
                  state.vsync ? "on" : "off", driver != nullptr ? driver : "?",
                  IsGameMode() ? "Game Mode (gamescope)" : "desktop"));
}

}  // namespace video
