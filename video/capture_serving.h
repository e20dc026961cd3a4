#pragma once
// The presenter's side of capture requests, one frame at a time: take the pending requests
// (answering at once those this frame can't serve), record their readbacks once the picture is
// drawn, and answer them after the frame was presented. An out-of-date acquire gives the frame
// up: whole-picture requests go back to their queue, rectangles get an empty capture.

#include <vulkan/vulkan.h>

#include <vector>

#include "video/capture_readback.h"
#include "video/frame_capture.h"

namespace video {

// The requests one frame serves, with the readbacks recorded for them.
struct FrameCaptures {
  std::vector<CaptureRequest> whole;
  std::vector<CaptureRequest> regions;
  Readback wholeReadback;
  std::vector<Readback> regionReadbacks;  // one for each region, empty when it has none
};

// Takes every pending request. `hasPicture`: the picture to present has a size; `readable`:
// the swapchain images are transfer sources; `hdr`: HDR output is in force (whole pictures
// are then read from the 8-bit target). Requests this frame can't serve get an empty capture.
FrameCaptures TakeFrameCaptures(bool hasPicture, bool readable, bool hdr);

// The frame was given up before it was recorded.
void GiveBackFrameCaptures(FrameCaptures& captures);

// The picture's size placed in the middle of the swapchain image, clipped to it.
VkRect2D CapturePictureRect(VkExtent2D swapchain, VkExtent2D picture);

// The part of the picture rectangle a request's fractions name (halves round up); false when
// it is empty in either direction.
bool CaptureRequestRect(VkRect2D picture, const CaptureRequest& request, VkRect2D& out);

// Records the readbacks: whole pictures from `wholeImage` (the swapchain image, or the HDR
// target), rectangles from the swapchain image; both in `layout`. With an empty picture
// rectangle nothing is recorded.
struct CaptureSource {
  VkImage image = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
};
void RecordFrameCaptures(VkCommandBuffer commands, FrameCaptures& captures, VkRect2D picture,
                         CaptureSource whole, CaptureSource regions, VkImageLayout layout);

// After the present: waits for `fence` (once, only when a readback exists) and answers every
// request, empty where it has no readback.
void AnswerFrameCaptures(FrameCaptures& captures, VkFence fence);

}  // namespace video
