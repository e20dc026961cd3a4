#pragma once
// Video output as start-up, shutdown, the suspend gate and the settings use it. This build
// has no window yet: Init opens nothing, and the frame loop only runs its per-frame duties.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <mutex>

namespace video {

// Starts the window and Vulkan; true when the window is open and presenting. False at once,
// opening nothing, when DFMNW_HEADLESS begins with "1".
bool Init();
// One pass of the window loop; false when the window is to close.
bool PumpFrame();
// Waits for the GPU queue to go idle and closes the window. Called once, after the last pass.
void Shutdown();
// Whether the video output is running (Init succeeded and Shutdown hasn't run).
bool IsRunning();

// The Vulkan objects of video output that others borrow.
struct VulkanContext {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue graphics_queue = VK_NULL_HANDLE;  // null until the device is made
};
VulkanContext& Vulkan();

// The renderer's submission: blocks while the GPU is held by a suspension.
void WaitWhileSuspended();

// The window-visible flag (false while hidden, minimised or occluded).
bool IsVisible();
void SetVisible(bool visible);

// The swapchain watch's state: it counts presented frames while active.
struct SwapchainState {
  bool active = false;
  uint64_t frame_count = 0;
  uint64_t highest_frame_count = 0;
};
SwapchainState& Swapchain();
// Stops the watch from counting frames.
void PauseSwapchainWatch(SwapchainState& state);
// Raises the highest count to the current count and counts again when that is not 0.
void ResumeSwapchainWatch(SwapchainState& state);

// The presenter's refresh-grid statistics.
class RefreshGridStatistics {
 public:
  // The guest vertical-blank period in force, in ns.
  double VblankPeriodNs();

 private:
  std::mutex mutex_;
  double nominal_period_ns_ = 1e9 / 60.0;
};
RefreshGridStatistics& RefreshGridStats();

// 2 when the frame rate in force is 30, else 1.
int RefreshesPerFrame();

// The vertical-blank source counts each guest vertical blank.
void NoteVblank();
// Guest vertical blanks so far.
uint64_t VblankCount();

// The mutex of video output's state (the GPU-held flag among it).
std::mutex& VideoMutex();

}  // namespace video
