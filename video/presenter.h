#pragma once
// Presenting a frame, the pump's last step: the newest handed-over picture (or the last one
// again, for the UI) into an acquired swapchain image, the UI over it, the capture requests
// served from it, the present paced to the refresh grid. Two frame slots are used in turn,
// each fenced, so at most two frames are in flight. Main thread; the presenter mutex is held
// from taking a picture until its frame is submitted, so ForgetImage waits for that.

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "video/present_rules.h"

namespace video {

// The picture shown last, kept to draw the UI over it when nothing new comes.
struct CurrentPicture {
  VkImage image = VK_NULL_HANDLE;  // a renderer picture; null for a host-memory one
  VkImage floatImage = VK_NULL_HANDLE;
  VkImageView floatView = VK_NULL_HANDLE;
  std::uint32_t width = 0, height = 0;
  std::uint32_t guestWidth = 0, guestHeight = 0;  // 0: the image's own size
  bool host = false;                              // shown through the still-picture image
  float betweenTime = 0;                          // an in-between picture's; 0 for a game frame
  float shift = 0;                                // a game frame's shift from its hand-over
};

struct PresenterState {
  CurrentPicture current;
  std::vector<std::uint32_t> upload;  // host pixels taken and not yet uploaded
  PictureTimes times;
  float viewScaleX = 1, viewScaleY = 1;
  std::int64_t lastGameTarget = 0;
  std::uint64_t presentId = 0;
  std::atomic<std::uint64_t> betweenPresented{0};
  std::uint64_t presented = 0;  // frames presented
  std::uint32_t slot = 0;
  float average = 0;  // the HDR frame-average limiter's smoothed measure
  std::uint64_t averageFrames = 0;
  // The frame in flight's float copy.
  VkImage inFlightFloatImage = VK_NULL_HANDLE;
  VkImageView inFlightFloatView = VK_NULL_HANDLE;
};
PresenterState& Presenter();

// With a swapchain in place.
void PresentFrame();

// What the refresh notice reads. Main thread.
PictureTimes PresenterPictureTimes();

// Tests: the presenter's clock (null: the monotonic clock) and its acquire (null: the
// device's, with no time-out and no fence).
using PresentClock = std::int64_t (*)();
void SetPresentClockForTesting(PresentClock clock);
using AcquireImage = VkResult (*)(VkDevice device, VkSwapchainKHR swapchain, VkSemaphore signal,
                                  std::uint32_t* index);
void SetAcquireForTesting(AcquireImage acquire);
// And its submission (null: vkQueueSubmit).
using SubmitFrame = VkResult (*)(VkQueue queue, const VkSubmitInfo* submit, VkFence fence);
void SetSubmitForTesting(SubmitFrame submit);

namespace detail {
// ForgetImage's part in the presenter, with the presenter and hand-over mutexes held.
void ForgetPresenterImage(VkImage image);
}  // namespace detail

}  // namespace video
