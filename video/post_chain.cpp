// One frame's post-processing chain (see post_chain.h).

#include "video/post_chain.h"

#include "settings/descriptor.h"
#include "settings/store.h"
#include "ui/startup_screens.h"
#include "video/covers_readback.h"
#include "video/fsr1.h"
#include "video/hdr_output.h"
#include "video/post_processing.h"
#include "video/tone_pipeline.h"
#include "video/upscale_ab.h"
#include "video/upscalers.h"
#include "video/video_output.h"
#include "video/vulkan_context.h"

namespace video {
namespace {

constexpr VkClearColorValue kClear{{0, 0, 0, 0}};
constexpr VkPipelineStageFlags kColorOutput = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
// The source may be read by the compute anti-aliasing pass or directly by the picture's fragment
// shader, so barriers on it name both stages.
constexpr VkPipelineStageFlags kShaders = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;

// The caller owns the view. On failure it is null, which RecordPostChain treats as having no
// picture to draw.
VkImageView MakeSourceView(VkImage image, VkFormat format) {
  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = format;
  info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  if (!CheckVulkanResult(vkCreateImageView(GetVulkanContext()->device, &info, nullptr, &view), "source view"))
    return VK_NULL_HANDLE;
  return view;
}

}  // namespace

namespace {

// The view's image must already be in the colour attachment layout. Results are stored, because
// later steps load, copy or present them.
void BeginRenderingWith(VkCommandBuffer commands, VkImageView view, VkExtent2D extent, VkAttachmentLoadOp load,
                        VkClearColorValue color) {
  VkRenderingAttachmentInfoKHR attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
  attachment.imageView = view;
  attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachment.loadOp = load;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.clearValue.color = color;
  VkRenderingInfoKHR rendering{VK_STRUCTURE_TYPE_RENDERING_INFO_KHR};
  rendering.renderArea = {{0, 0}, extent};
  rendering.layerCount = 1;
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachments = &attachment;
  GetVulkanContext()->cmdBeginRendering(commands, &rendering);
}

}  // namespace

// Without `clear` the earlier contents are loaded and `color` has no effect. That is how the chain
// resumes drawing over a finished picture.
void BeginRendering(VkCommandBuffer commands, VkImageView view, VkExtent2D extent, bool clear,
                    VkClearColorValue color) {
  BeginRenderingWith(commands, view, extent, clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD, color);
}

void BeginPictureRendering(VkCommandBuffer commands, VkImageView view, VkExtent2D extent, const VkRect2D& rect,
                           bool drawn) {
  // A picture over the whole target writes every pixel and channel: nothing reads the clear.
  const bool covers = drawn && rect.offset.x <= 0 && rect.offset.y <= 0 &&
                      rect.offset.x + static_cast<std::int64_t>(rect.extent.width) >= extent.width &&
                      rect.offset.y + static_cast<std::int64_t>(rect.extent.height) >= extent.height;
  // When the picture leaves part of the target uncovered, the clear is what fills the bars. The
  // target was moved from the undefined layout, so its old contents can't be relied on.
  BeginRenderingWith(commands, view, extent, covers ? VK_ATTACHMENT_LOAD_OP_DONT_CARE : VK_ATTACHMENT_LOAD_OP_CLEAR,
                     kClear);
}

void EndRendering(VkCommandBuffer commands) { GetVulkanContext()->cmdEndRendering(commands); }

// Must be called outside a rendering scope, since it opens its own on the UI image. The composite
// reads that image, so the scope is closed before it is recorded.
void RecordHdrFinish(VkCommandBuffer commands, VkImage swapchainImage, VkImageView swapchainView, VkExtent2D extent,
                     bool uiDraws, const FrameSlot* slot, std::uint32_t slotIndex) {
  HdrObjects& hdr = Hdr();
  RecordImageBarrier(commands, hdr.ui.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0,
                     VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, kColorOutput, kColorOutput);
  // Cleared even when no UI is drawn; otherwise the composite would read undefined contents.
  BeginRendering(commands, hdr.ui.view, extent, true, kClear);
  if (uiDraws) ui::RecordDrawData(commands);
  EndRendering(commands);
  if (slot != nullptr) WriteChainStageTimestamp(commands, *slot, slotIndex, 1);
  RecordHdrComposite(commands, swapchainImage, swapchainView);
  // The swapchain image has to be in the colour attachment layout once the composite is recorded,
  // because this barrier names that as the old layout.
  RecordImageBarrier(commands, swapchainImage, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                     VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0, kColorOutput,
                     VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
}

// The slot and captures pointers must be set, as both are read without a test. From the
// anti-aliasing step on, `source` is whichever view later steps sample, and `choice` is corrected
// to what can really be drawn.
void RecordPostChain(const ChainFrame& f) {
  const VkCommandBuffer commands = f.commands;
  FrameSlot& slot = *f.slot;
  const std::uint32_t width = f.size.width, height = f.size.height;

  // 1. The source made readable by the shaders.
  if (f.still) {
    // The shaders' descriptors name the general layout, so the still picture leaves its transfer
    // layout for the chain and gets it back at the end.
    RecordImageBarrier(commands, f.source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                       VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       kShaders);
  } else {
    // A renderer picture is already in the general layout, so a global memory barrier is enough.
    // It waits for all earlier commands, whichever stage wrote the picture.
    VkMemoryBarrier memory{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    memory.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    memory.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, kShaders, 0, 1, &memory, 0, nullptr, 0,
                         nullptr);
  }

  // 3-4. The band and the source's view.
  const bool bandOn = BandOn(f.bandAllowed, f.band, width, height);
  // The slot keeps its view, so one is made only when the slot holds none. A view that failed
  // stays null and is tried again the next time the slot is used.
  if (slot.sourceView == VK_NULL_HANDLE) {
    slot.sourceView = MakeSourceView(f.source, f.still ? VK_FORMAT_B8G8R8A8_UNORM : VK_FORMAT_R8G8B8A8_UNORM);
    // Holds the renderer image behind the view; it stays null for a still picture or a failed
    // view.
    slot.sourceViewImage = f.still || slot.sourceView == VK_NULL_HANDLE ? VK_NULL_HANDLE : f.source;
  }
  VkImageView source = slot.sourceView;

  // 5-7. Timestamps around the anti-aliasing pass; without an AA image the source is read as it is.
  WriteChainTimestamp(commands, slot, f.slotIndex, 0);
  if (source != VK_NULL_HANDLE && settings::GetValue(settings::ids::kAntiAliasing) != 0 &&
      RecordAntiAliasing(commands, source, width, height, f.band, bandOn)) {
    source = Post().aa.view;
  }
  // Written even when anti-aliasing is skipped, because CollectChainTiming needs all three chain
  // stamps. The measured anti-aliasing time is then close to nothing.
  WriteChainTimestamp(commands, slot, f.slotIndex, 1);

  // 8. Tone and upscaler; without an EASU image the frame draws bicubic.
  const bool toneOn = BuildTonePipeline(commands);
  const std::uint32_t outWidth = f.rect.extent.width, outHeight = f.rect.extent.height;
  UpscalerChoice choice = ChooseUpscaler(toneOn, width, height, static_cast<int>(outWidth),
                                         static_cast<int>(outHeight));
  // The A/B test draws every second FSR 1 frame bicubic; the line keeps to the frames that
  // draw what was chosen.
  if (choice.kind == UpscalerKind::kFsr1 && UpscaleAbOn() && AlternateFsr1(UpscaleAbState()) != 2) {
    // The null pipeline is fine here because RecordPictureDraw uses its rcasPipeline argument only
    // for FSR 1. The EASU pass is skipped for this frame too.
    choice = {UpscalerKind::kBicubic, VK_NULL_HANDLE};
  } else {
    // EASU has to be recorded before the rendering into the target begins, since the FSR 1 draw
    // samples its output.
    if (choice.kind == UpscalerKind::kFsr1 &&
        (source == VK_NULL_HANDLE ||
         !RecordEasuPass(commands, source, width, height, outWidth, outHeight, f.band, bandOn))) {
      choice = {UpscalerKind::kBicubic, VK_NULL_HANDLE};
    }
    // Called after the fallback, so the report names the upscaler really used.
    SayDrawnUpscaler(choice.kind, width, height, static_cast<int>(outWidth), static_cast<int>(outHeight));
  }
  // Kept in the slot because the timing is collected later, when CollectChainTiming credits it to
  // this upscaler.
  slot.upscaler = static_cast<std::uint8_t>(choice.kind);

  // 9-10. The picture drawn into the target, then the captures read from it.
  RecordImageBarrier(commands, f.target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0,
                     VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, kColorOutput, kColorOutput);
  // Without a source view or with an empty rectangle the target is only cleared; the UI and the
  // present transition still follow.
  const bool drawn = source != VK_NULL_HANDLE && outWidth != 0 && outHeight != 0;
  BeginPictureRendering(commands, f.targetView, f.extent, f.rect, drawn);
  if (drawn) {
    RecordPictureDraw(commands, choice.kind, choice.rcas, toneOn, source, width, height, f.band, bandOn,
                      f.rect.offset.x, f.rect.offset.y, outWidth, outHeight, SharpeningShare());
  }
  WriteChainStageTimestamp(commands, slot, f.slotIndex, 0);
  const bool readbacks = !f.captures->whole.empty() || !f.captures->regions.empty();
  const bool covers = CoversCheckOn();
  // Copies out of an image can't be recorded inside a rendering scope, so it is closed first. With
  // nothing to read back, the scope stays open and the UI draws in it without a reload.
  if (readbacks || covers) EndRendering(commands);
  if (readbacks) {
    const CaptureSource read{f.target, f.targetFormat};
    // Taken before the UI is drawn, so these captures show the picture alone.
    RecordFrameCaptures(commands, *f.captures, f.rect, read, read, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  }
  if (covers) {
    RecordCoversReadback(commands, f.target, f.targetFormat, f.extent, f.readable, f.betweenTime, slot);
  }
  // Loads rather than clears, so the UI lands on top of the picture. Under HDR the UI has its own
  // image and nothing is reopened.
  if ((readbacks || covers) && !f.hdr) BeginRendering(commands, f.targetView, f.extent, false, kClear);

  // 11-13. The UI, under HDR the composite, the last timestamp and the present layout.
  if (f.hdr) {
    // If a readback ran, the scope is already closed, and ending it twice would be invalid.
    if (!readbacks && !covers) EndRendering(commands);
    RecordHdrFinish(commands, f.swapchainImage, f.swapchainView, f.extent, f.uiDraws, &slot, f.slotIndex);
    WriteChainTimestamp(commands, slot, f.slotIndex, 2);
  } else {
    if (f.uiDraws) ui::RecordDrawData(commands);
    WriteChainStageTimestamp(commands, slot, f.slotIndex, 1);
    EndRendering(commands);
    WriteChainTimestamp(commands, slot, f.slotIndex, 2);
    // A layout change of the attachment has to come after the rendering has ended.
    RecordImageBarrier(commands, f.target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0, kColorOutput, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  }
  // 13. A present check or UI shot reads the swapchain image back in its present layout.
  if (f.shot != nullptr && f.shot->choice.kind != ShotKind::kNone) {
    // Unlike the captures above, this reads the finished frame with the UI in it.
    RecordReadback(commands, f.swapchainImage, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, f.swapchainFormat,
                   VkRect2D{{0, 0}, f.extent}, f.shot->readback);
  }
  // 14. A check's upscale comparisons, from the same source.
  if (f.shot != nullptr && f.shot->choice.kind == ShotKind::kCheck && f.shot->readback.buffer != VK_NULL_HANDLE &&
      source != VK_NULL_HANDLE && outWidth != 0 && outHeight != 0 && !UpscaleCompareList().empty()) {
    // Must come before the still picture's layout is changed back, because the comparisons sample
    // `source` in the general layout.
    f.shot->comparisons = DrawUpscaleComparisons(commands, toneOn, source, width, height, f.band, bandOn,
                                                 f.targetFormat, f.extent, f.rect);
  }
  if (f.still) {
    // Returns the image to the layout that step 1 names as the old one, so the same still picture
    // can go through the chain again.
    RecordImageBarrier(commands, f.source, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                       VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT, kShaders,
                       VK_PIPELINE_STAGE_TRANSFER_BIT);
  }
}

}  // namespace video
