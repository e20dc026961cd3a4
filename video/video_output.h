#pragma once
// Video output: the window and the Vulkan device everything graphical shares, started once by
// main and shut down once at exit; the per-frame pass of the main loop; and the small facts
// about the window that other subsystems read.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <mutex>

#include "runtime/sdl_adapter.h"
#include "video/refresh_grid.h"
#include "video/vulkan_context.h"

namespace video {

// Starts SDL's video, the window, the Vulkan instance and device on the chosen GPU, the
// presenter's objects and the UI; true when the device exists and the context is filled.
// False at once, opening nothing, when DFMNW_HEADLESS begins with "1".
bool Init();
// One pass of the window loop; false when the window is to close.
bool PumpFrame();
// Waits for the GPU queue to go idle, stops the UI and input and closes the window. Called
// once, after the last pass.
void Shutdown();

// The SDL window exists: from its creation until Shutdown destroys it.
bool HasWindow();
// The device times presents (VK_KHR_present_wait), so the present thread runs.
bool PresentTimingUsable();
// The session runs in Game Mode (gamescope).
bool IsGameMode();
bool InGameMode();
// The window is fullscreen now.
bool IsFullscreen();
// Not Game Mode, and the system changed fullscreen against the setting for this session.
bool FullscreenDiffersFromSetting();
// The window has keyboard focus.
bool HasFocus();
// The window is shown: not hidden, minimised or occluded.
bool IsVisible();
void SetVisible(bool visible);

// Gives the Intel integrated GPUs their lighter settings defaults and says which defaults
// the device gets; true for an Intel integrated GPU.
bool ApplyGpuClassDefaults(const VkPhysicalDeviceProperties& properties);
// Records the "Display" fact of the system summary.
void DescribeDisplay();
// Prints "[video] <what> failed: <result>" unless the result is VK_SUCCESS; true for success.
bool CheckVulkanResult(VkResult result, const char* what);
// While one lives on the calling thread, CheckVulkanResult prints nothing: for a retry whose
// failure was already said.
class QuietVulkanFailures {
 public:
  QuietVulkanFailures();
  ~QuietVulkanFailures();
  QuietVulkanFailures(const QuietVulkanFailures&) = delete;
  QuietVulkanFailures& operator=(const QuietVulkanFailures&) = delete;
};
// The application-lifecycle event watch: suspends and resumes the game. Always true.
bool OnAppEvent(void* user_data, const sdl::Event& event);

// The renderer's submission, holding the queue mutex: returns at once unless the game is
// suspended, else waits (with the mutex released) until it is resumed.
void WaitWhileSuspended(std::unique_lock<std::mutex>& lock);


}  // namespace video
