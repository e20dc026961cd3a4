#pragma once
// One frame's post-processing chain, recorded into its slot's command buffer between the
// acquire and the submission: the source made readable and viewed, the anti-aliasing pass, the
// tone stage and the upscaler (with FSR 1's EASU pass), the one draw of the picture into the
// target, the capture readbacks, the UI, under HDR the composite, the chain's timestamps and
// the change to the present layout. Main thread.

#include <vulkan/vulkan.h>

#include <cstdint>

#include "video/capture_serving.h"
#include "video/picture_geometry.h"
#include "video/present_check_saving.h"
#include "video/video_state.h"

namespace video {

struct ChainFrame {
  VkCommandBuffer commands = VK_NULL_HANDLE;
  FrameSlot* slot = nullptr;
  std::uint32_t slotIndex = 0;
  // A renderer picture (general layout) or, when `still`, the still-picture image (a transfer
  // source), of `size`.
  VkImage source = VK_NULL_HANDLE;
  bool still = false;
  VkExtent2D size{0, 0};
  BandRect band;
  bool bandAllowed = true;  // DFMNW_BAND_FILTER
  VkRect2D rect{};          // the picture's place in the target
  VkImage target = VK_NULL_HANDLE;
  VkImageView targetView = VK_NULL_HANDLE;
  VkFormat targetFormat = VK_FORMAT_UNDEFINED;
  VkExtent2D extent{0, 0};
  bool hdr = false;
  bool uiDraws = false;
  VkImage swapchainImage = VK_NULL_HANDLE;
  VkImageView swapchainView = VK_NULL_HANDLE;
  FrameCaptures* captures = nullptr;
  VkFormat swapchainFormat = VK_FORMAT_UNDEFINED;
  bool readable = false;  // the swapchain's images can be read back
  float betweenTime = 0;  // of the picture drawn; 0 for a game frame
  // A present check or UI shot this frame takes (its readback is recorded here); may be null.
  PresentShot* shot = nullptr;
};

// Steps 1 and 3 to 13 of the chain, once BuildScalePipelines said it can run.
void RecordPostChain(const ChainFrame& frame);

// Dynamic rendering into one colour attachment over the whole extent.
void BeginRendering(VkCommandBuffer commands, VkImageView view, VkExtent2D extent, bool clear,
                    VkClearColorValue color);
// Step 9's rendering into the target: cleared to (0, 0, 0, 0), but where `drawn` (the picture
// is drawn into `rect`) and the rectangle covers the whole extent, not loaded or cleared at all.
void BeginPictureRendering(VkCommandBuffer commands, VkImageView view, VkExtent2D extent, const VkRect2D& rect,
                           bool drawn);
void EndRendering(VkCommandBuffer commands);
// Under HDR: the UI target drawn, the composite into the swapchain image, and the swapchain
// image to the present layout. Within a timed chain, `slot` (with its index) takes the
// timestamp after the UI.
void RecordHdrFinish(VkCommandBuffer commands, VkImage swapchainImage, VkImageView swapchainView, VkExtent2D extent,
                     bool uiDraws, const FrameSlot* slot = nullptr, std::uint32_t slotIndex = 0);

}  // namespace video
