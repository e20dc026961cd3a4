// Presenting a frame (see presenter.h).

#include "video/presenter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "patches/wide_screen.h"
#include "platform/clock.h"
#include "runtime/sdl_adapter.h"
#include "settings/descriptor.h"
#include "settings/store.h"
#include "ui/startup_screens.h"
#include "video/auto_frame_rate.h"
#include "video/capture_serving.h"
#include "video/covers_readback.h"
#include "video/device_lost.h"
#include "video/hand_over.h"
#include "video/hdr_output.h"
#include "video/picture_geometry.h"
#include "video/post_chain.h"
#include "video/post_processing.h"
#include "video/present_check_saving.h"
#include "video/present_thread.h"
#include "video/refresh_grid.h"
#include "video/swapchain.h"
#include "video/swapchain_check.h"
#include "video/swapchain_choice.h"
#include "video/video_output.h"
#include "video/video_state.h"
#include "video/vulkan_context.h"

namespace video {
namespace {

// Draws one frame per pass of the main loop: a newly handed-over picture, or the kept one again
// when the UI needs redrawing, goes into an acquired swapchain image and is submitted, paced and
// presented. PresentFrame drives the steps and the helpers above it serve one step each. State
// kept between passes sits in g_presenter under the presenter mutex until the submit. A frame slot
// may be reused only once its fence has signalled, and the fence is reset only after a successful
// acquire, so a pass that gives up earlier leaves the slot ready for another try.
PresenterState g_presenter;
std::atomic<PresentClock> g_clock{nullptr};
std::atomic<AcquireImage> g_acquire{nullptr};
std::atomic<SubmitFrame> g_submit{nullptr};

std::int64_t Now() {
  // The hook is loaded once into a local, so a test that clears it between the check and the call
  // can't cause a call through null.
  const PresentClock clock = g_clock.load(std::memory_order_relaxed);
  return clock != nullptr ? clock() : platform::MonotonicNs();
}

VkResult Acquire(VkDevice device, VkSwapchainKHR swapchain, VkSemaphore signal, std::uint32_t* index) {
  if (const AcquireImage acquire = g_acquire.load(std::memory_order_relaxed)) {
    return acquire(device, swapchain, signal, index);
  }
  // Waiting without limit means VK_TIMEOUT and VK_NOT_READY aren't outcomes that PresentFrame has
  // to tell apart from real failures.
  return vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, signal, VK_NULL_HANDLE, index);
}

VkResult Submit(VkQueue queue, const VkSubmitInfo* submit, VkFence fence) {
  if (const SubmitFrame hook = g_submit.load(std::memory_order_relaxed)) return hook(queue, submit, fence);
  return vkQueueSubmit(queue, 1, submit, fence);
}

// The main loop asks once and keeps the answer.
bool BandFilterAllowed() {
  static const bool allowed = BandFilterOption();
  return allowed;
}

// The variable is read at the first call only, so a later change to the environment has no effect.
// HfrGridHz is handed null when it isn't set.
double HfrGridHzOnce() {
  static const double hz = HfrGridHz(std::getenv("DFMNW_HFR_GRID_HZ"));
  return hz;
}

// Only the exact value "1" turns the log on; "true" or "01" leaves it off, and so does an unset
// variable.
bool HdrAverageLog() {
  static const bool on = [] {
    const char* value = std::getenv("DFMNW_HDR_AVG_LOG");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return on;
}

// Step 8: the HDR output's highlight scale, range text and frame peak.
void KeepHdrBooks(PresenterState& p, SwapchainRecord& swapchain) {
  const detail::VideoState& state = detail::State();
  HdrObjects& hdr = Hdr();
  swapchain.highlightScale = static_cast<float>(state.hdrStrength);
  // The text's figure is the highlight strength times paper white: a strength of 4 over a paper
  // white of 200 passes 800.
  swapchain.modeText = ModeText(true, static_cast<float>(state.hdrStrength) * state.hdrPaperWhite);
  // Without a ready limiter or its mapped state, p.average keeps its last value, and framePeak is
  // still worked out from that.
  const bool measured = hdr.limiter.ready && hdr.composite.stateMapped != nullptr;
  // The GPU writes this value, and the current frame isn't recorded yet, so it always comes from
  // an earlier one. The clamp keeps FramePeak's input within 0 to 1 whatever was in the memory.
  if (measured) p.average = std::clamp(*static_cast<const float*>(hdr.composite.stateMapped), 0.0f, 1.0f);
  swapchain.framePeak = FramePeak(swapchain.highlightScale, p.average);
  hdr.peak = swapchain.highlightScale;
  hdr.paperWhite = state.hdrPaperWhite;
  // The counter comes last in the condition, so it advances only on measured frames with the log
  // on: lines appear at counts 0, 30, 60 and so on.
  if (measured && HdrAverageLog() && p.averageFrames++ % 30 == 0) {
    std::fprintf(stderr, "[video] HDR average %.3f, peak %.2f of %.2f\n", p.average, swapchain.framePeak,
                 swapchain.highlightScale);
  }
}

constexpr VkClearColorValue kNoPicture{{0.02f, 0.025f, 0.035f, 1.0f}};
constexpr VkClearColorValue kClear{{0, 0, 0, 0}};
constexpr VkPipelineStageFlags kColorOutput = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;

// What one frame draws from.
struct FrameSource {
  VkImage image = VK_NULL_HANDLE;
  VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL;
  bool still = false;
  VkExtent2D size{0, 0};  // the image's
  VkExtent2D guest{0, 0};  // the picture's own size, for the geometry
};

// An empty FrameSource, with width 0, is how "nothing to draw" is told to PresentFrame. A host
// picture counts as drawable in two cases: its pixels still wait in p.upload, or they were
// uploaded earlier and the still-picture image has the same size, which is what a redraw for the
// UI finds.
FrameSource SourceOf(const PresenterState& p) {
  FrameSource source;
  const CurrentPicture& c = p.current;
  const VkExtent2D size{c.width, c.height};
  if (c.image != VK_NULL_HANDLE) {
    source.image = c.image;
  } else if (c.host && (!p.upload.empty() || (StillImageSize().width == c.width &&
                                              StillImageSize().height == c.height))) {
    // source.image stays null for a still picture, because UploadStill may yet make or replace
    // that image. Whoever draws looks up StillImage() at that point instead.
    source.still = true;
    source.layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  } else {
    return FrameSource{};
  }
  if (size.width == 0 || size.height == 0) return FrameSource{};
  source.size = size;
  // The picture is read at its image size but placed by its guest size. A 3840x2160 image of a
  // 1280x720 guest picture gives size 3840x2160 and guest 1280x720; a guest dimension of 0 falls
  // back to the image's.
  source.guest = {c.guestWidth != 0 ? c.guestWidth : c.width, c.guestHeight != 0 ? c.guestHeight : c.height};
  return source;
}

// Step 1 of the chain: a new host picture into the still-picture image, left as a transfer
// source. False when its image or staging buffer can't be made.
bool UploadStill(VkCommandBuffer commands, FrameSlot& slot, PresenterState& p, FrameSource& source) {
  const HdrTarget& still = EnsureStillImage(source.size.width, source.size.height);
  // Widening the first factor makes the whole product 64-bit, so large dimensions can't wrap at 32
  // bits before the staging buffer is reserved.
  const VkDeviceSize bytes = VkDeviceSize(source.size.width) * source.size.height * 4;
  if (still.image == VK_NULL_HANDLE || !ReserveStagingBuffer(slot, bytes)) return false;
  // The smaller of the two sizes is copied, so a vector longer than the picture can't overrun the
  // staging buffer and a shorter one isn't read past its end.
  std::memcpy(slot.stagingMapped, p.upload.data(), std::min<VkDeviceSize>(bytes, p.upload.size() * 4));
  // An empty upload vector marks the picture as uploaded: later redraws skip UploadStill and read
  // the still image as it is.
  p.upload.clear();
  // After the blits of frames still in flight that read the old picture.
  RecordImageBarrier(commands, still.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                     VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {source.size.width, source.size.height, 1};
  vkCmdCopyBufferToImage(commands, slot.staging, still.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // The copy has to finish before the frame reads the picture, and the final layout must match the
  // one SourceOf put in FrameSource, which RecordBlit passes to the blit.
  RecordImageBarrier(commands, still.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                     VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  return true;
}

// The blit fall-back: the target cleared and the whole picture blitted into its rectangle,
// the target left as a transfer destination.
void RecordBlit(VkCommandBuffer commands, const FrameSource& source, VkImage target, VkExtent2D extent,
                VkRect2D rect) {
  const bool covers = rect.offset.x == 0 && rect.offset.y == 0 && rect.extent.width == extent.width &&
                      rect.extent.height == extent.height;
  // From the transfer stage, where the submission waits for the acquired image.
  RecordImageBarrier(commands, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                     VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  // The clear shows only where the picture doesn't cover the target.
  if (!covers) {
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(commands, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &kClear, 1, &range);
    // Clearing and blitting write the same image.
    RecordImageBarrier(commands, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                       VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_TRANSFER_BIT);
  }
  if (!source.still) {
    // The renderer's writes to its picture, kept in the general layout.
    VkMemoryBarrier memory{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    memory.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    memory.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &memory,
                         0, nullptr, 0, nullptr);
  }
  // A blit into an empty rectangle is skipped only now, after the clear and the layout change, so
  // the caller still gets a cleared target in the transfer destination layout it goes on from.
  if (rect.extent.width == 0 || rect.extent.height == 0) return;
  VkImageBlit blit{};
  blit.srcSubresource = blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[1] = {static_cast<int32_t>(source.size.width), static_cast<int32_t>(source.size.height), 1};
  // Offset 0 of the source stays zero from the initialiser, so the whole image is read and
  // stretched into the rectangle. A 1440x1080 rectangle at x 240 is written from (240, 0) to
  // (1680, 1080).
  blit.dstOffsets[0] = {rect.offset.x, rect.offset.y, 0};
  blit.dstOffsets[1] = {rect.offset.x + static_cast<int32_t>(rect.extent.width),
                        rect.offset.y + static_cast<int32_t>(rect.extent.height), 1};
  const VkImage image = source.still ? StillImage().image : source.image;
  vkCmdBlitImage(commands, image, source.layout, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit,
                 VK_FILTER_LINEAR);
}

// The frame's fence after a submission that failed: a new, signalled one, so the slot's next
// use (and the captures' wait) doesn't wait forever. The acquire semaphore is made again too,
// since its signal was never waited on.
void RenewSlot(FrameSlot& slot) {
  const VkDevice device = detail::State().device;
  // Neither the fence nor the semaphore may be in use when destroyed. PresentFrame calls
  // RebuildNextPass first, which waits for the queue to go idle.
  vkDestroyFence(device, slot.done, nullptr);
  VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  // On failure the handle is set to null, so the slot doesn't keep the one just destroyed.
  if (!CheckVulkanResult(vkCreateFence(device, &fence, nullptr, &slot.done), "vkCreateFence")) slot.done = VK_NULL_HANDLE;
  vkDestroySemaphore(device, slot.imageAcquired, nullptr);
  VkSemaphoreCreateInfo semaphore{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  if (!CheckVulkanResult(vkCreateSemaphore(device, &semaphore, nullptr, &slot.imageAcquired), "vkCreateSemaphore"))
    slot.imageAcquired = VK_NULL_HANDLE;
}

// The queue must be idle first, since frames in flight still use the swapchain's images and
// semaphores. Afterwards no swapchain is in place, and one has to be made before PresentFrame runs
// again. PresentFrame releases the presenter mutex before calling this.
void RebuildNextPass() {
  WaitQueueIdle();
  DestroySwapchain();
}

// Frees what the readbacks hold and gives the requests back as a frame given up.
void GiveUpCaptures(FrameCaptures& captures) {
  if (captures.wholeReadback.buffer != VK_NULL_HANDLE) ReadbackToRgb(captures.wholeReadback);
  for (Readback& readback : captures.regionReadbacks) {
    if (readback.buffer != VK_NULL_HANDLE) ReadbackToRgb(readback);
  }
  captures.regionReadbacks.clear();
  GiveBackFrameCaptures(captures);
}

void CountBetweenPresented(PresenterState& p) {
  // fetch_add returns the count before the addition, so 1 is added to include this picture. The
  // totals are printed at 1200, 2400, 3600 and so on.
  const std::uint64_t presented = p.betweenPresented.fetch_add(1) + 1;
  if (presented % 1200 != 0) return;
  const HandOver& h = TheHandOver();
  std::fprintf(stderr,
               "[hfr] presenter: %llu in-between pictures presented, %llu seen on screen, %llu replaced before "
               "they were shown; %llu pictures ready too late for their refresh, %llu shown on another refresh "
               "than the others\n",
               static_cast<unsigned long long>(presented),
               static_cast<unsigned long long>(Counters().betweenCompleted.load()),
               static_cast<unsigned long long>(h.betweenReplaced.load()), 0ull, 0ull);
}

}  // namespace

PresenterState& Presenter() { return g_presenter; }
PictureTimes PresenterPictureTimes() { return g_presenter.times; }
void SetPresentClockForTesting(PresentClock clock) { g_clock.store(clock); }
void SetAcquireForTesting(AcquireImage acquire) { g_acquire.store(acquire); }
void SetSubmitForTesting(SubmitFrame submit) { g_submit.store(submit); }

namespace detail {

// Clears the presenter's handles to an image about to go away, so that no later frame draws from
// it. The current picture, the float copy of the frame in flight and the slots' source views are
// checked separately, since they may belong to different pictures.
void ForgetPresenterImage(VkImage image) {
  PresenterState& p = g_presenter;
  CurrentPicture& c = p.current;
  if (c.floatImage == image) {
    c.floatImage = VK_NULL_HANDLE;
    c.floatView = VK_NULL_HANDLE;
  }
  if (p.inFlightFloatImage == image) {
    // The HDR objects are touched only if they still point at this view; another picture's view
    // set since then is left alone.
    if (Hdr().floatPicture == p.inFlightFloatView) Hdr().floatPicture = VK_NULL_HANDLE;
    p.inFlightFloatImage = VK_NULL_HANDLE;
    p.inFlightFloatView = VK_NULL_HANDLE;
  }
  // With the image gone and host false, SourceOf finds nothing, so frames show the UI over the
  // plain colour until a new picture is handed over.
  if (c.image == image) {
    c.image = VK_NULL_HANDLE;
    c.width = c.height = 0;
  }
  // A frame in flight may still read through the view: it goes when its slot comes round.
  for (FrameSlot& slot : State().slots) {
    if (slot.sourceViewImage == image) slot.sourceViewImage = VK_NULL_HANDLE;
  }
}

}  // namespace detail

void PresentFrame() {
  detail::VideoState& state = detail::State();
  SwapchainRecord& swapchain = Swapchain();
  PresenterState& p = g_presenter;

  // 1-2. The picture, under the presenter mutex (then the hand-over mutex, inside the take).
  std::unique_lock presenter(PresenterMutex());
  TakenPicture taken = TakeHandedPicture();
  // One reading of the clock serves the picture's time, the idle choice and the shot choice, so
  // they agree about when this frame began.
  const std::int64_t now = Now();
  const bool fresh = taken.taken;
  const HandedPicture& handed = taken.picture;

  if (fresh) {
    // 3. It becomes the current picture.
    p.current = CurrentPicture{handed.image,      handed.floatImage, handed.floatView,         handed.width,
                               handed.height,     handed.guestWidth, handed.guestHeight,       handed.image == VK_NULL_HANDLE};
    // At most one of the two is non-zero: betweenTime for an in-between picture, shift for a game
    // frame. A redraw keeps both as they were.
    p.current.betweenTime = taken.between ? handed.time : 0;
    p.current.shift = taken.between ? 0 : handed.time;
    if (p.current.host) p.upload = std::move(taken.hostPixels);
    NotePictureTime(p.times, now);
    ui::NoteFrameTime();
  } else {
    // 4. Nothing new.
    const IdleAction idle = ChooseIdle(p.times, now, ui::NeedsFrame());
    if (idle != IdleAction::kRedraw) {
      // The mutex is released before the sleep, so a thread waiting to forget an image isn't held
      // up by an idle presenter.
      presenter.unlock();
      // Nothing was ever shown: a request can't wait for a picture that may never come.
      if (p.times.first == 0) TakeFrameCaptures(false, false, false);
      sdl::Delay(idle == IdleAction::kSleep2 ? 2 : 1);
      return;
    }
  }
  FrameSource source = SourceOf(p);
  bool hasPicture = source.size.width != 0;

  // 5. The UI's frame.
  const bool uiDraws = state.uiReady && ui::DrawFrame();

  // 6. The capture requests this frame can serve.
  FrameCaptures captures = TakeFrameCaptures(hasPicture, swapchain.transferSource, swapchain.hdrComposite);

  // 7. The slot used two frames back.
  FrameSlot& slot = state.slots[p.slot];
  // Everything below that reuses the slot depends on this wait: its timing and readback results
  // are complete, and its source view, staging buffer and command buffer are no longer being read
  // by the GPU.
  const VkResult waited = vkWaitForFences(state.device, 1, &slot.done, VK_TRUE, UINT64_MAX);
  if (waited != VK_SUCCESS) {
    CheckVulkanResult(waited, "vkWaitForFences");
    EndIfDeviceLost(waited);
  }

  // 8. HDR bookkeeping.
  if (swapchain.hdrComposite) KeepHdrBooks(p, swapchain);
  // 9. The chain's timing from the slot's last use, and its covers check.
  CollectChainTiming(slot, p.slot);
  AnalyseCoversReadback(slot);

  // 9. Acquire. The slot's source view goes unless it is of the renderer picture drawn now.
  const bool keepView = slot.sourceViewImage != VK_NULL_HANDLE && hasPicture && !source.still &&
                        slot.sourceViewImage == source.image;
  // ForgetPresenterImage nulls sourceViewImage but leaves the view, so a forgotten image's view
  // fails the match and is destroyed here, after the fence. A new image that happens to get the
  // same handle therefore can't inherit the old view.
  if (slot.sourceView != VK_NULL_HANDLE && !keepView) {
    vkDestroyImageView(state.device, slot.sourceView, nullptr);
    slot.sourceView = VK_NULL_HANDLE;
    slot.sourceViewImage = VK_NULL_HANDLE;
  }
  std::uint32_t index = 0;
  const VkResult acquired = Acquire(state.device, swapchain.handle, slot.imageAcquired, &index);
  // No image was acquired and the fence hasn't been reset, so returning is enough: the same slot
  // is tried again next pass and its fence wait ends at once.
  if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
    TheSwapchainCheck().NotePresentResult(true);
    GiveBackFrameCaptures(captures);
    return;
  }
  // A suboptimal acquire still delivers an image and signals the semaphore, so the frame goes on.
  // The index check in the next branch guards the image, view and semaphore lookups further down.
  if (acquired == VK_SUBOPTIMAL_KHR) {
    TheSwapchainCheck().NotePresentResult(false);
  } else if (acquired != VK_SUCCESS || index >= swapchain.images.size()) {
    // Neither recorded nor presented; a swapchain that fails this way is made again.
    CheckSwapchainCall(acquired != VK_SUCCESS ? acquired : VK_ERROR_UNKNOWN, "vkAcquireNextImageKHR");
    GiveBackFrameCaptures(captures);
    EndIfDeviceLost(acquired);
    presenter.unlock();
    RebuildNextPass();
    return;
  }

  // 10. Record.
  vkResetFences(state.device, 1, &slot.done);
  const VkCommandBuffer commands = slot.commands;
  vkResetCommandBuffer(commands, 0);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(commands, &begin);
  // Pixels are uploaded once; a redraw finds p.upload empty and skips this. If the upload fails
  // they are dropped and the frame takes the no-picture path.
  if (hasPicture && source.still && !p.upload.empty() && !UploadStill(commands, slot, p, source)) {
    hasPicture = false;
    p.upload.clear();
  }

  const VkExtent2D extent = swapchain.extent;
  PictureFit fit;
  // A fresh picture works out its fit from the aspect setting and stores the scales. A redraw
  // reuses them, so the same picture doesn't shift when the setting or the widened view changes
  // before the next one arrives.
  if (hasPicture) {
    if (fresh) {
      const bool widened = settings::GetValue(settings::ids::kAspectRatio) == 0 && patches::IsViewWidened();
      fit = FitPicture(extent.width, extent.height, source.guest.width, source.guest.height, widened, widened);
      patches::SetViewScale(fit.contentScaleX, fit.contentScaleY);
      p.viewScaleX = fit.contentScaleX;
      p.viewScaleY = fit.contentScaleY;
    } else {
      fit = ScaleRect(extent.width, extent.height, source.guest.width, source.guest.height, p.viewScaleX,
                      p.viewScaleY);
    }
  }
  const VkRect2D rect = CapturePictureRect(extent, {fit.width, fit.height});
  const bool hdr = swapchain.hdrComposite;
  // Holds the picture's offset as a fraction of the screen, then the screen-to-picture scale. A
  // 1920x1080 picture centred in 2560x1080 gives 0.125, 0, 1.333 and 1, so (u - 0.125) * 1.333
  // runs from 0 to 1 across it. An empty rectangle would divide by zero.
  if (hdr && rect.extent.width != 0 && rect.extent.height != 0) {
    HdrObjects& objects = Hdr();
    objects.picture[0] = static_cast<float>(rect.offset.x) / extent.width;
    objects.picture[1] = static_cast<float>(rect.offset.y) / extent.height;
    objects.picture[2] = static_cast<float>(extent.width) / rect.extent.width;
    objects.picture[3] = static_cast<float>(extent.height) / rect.extent.height;
  }
  // Noted apart from p.current, which a later hand-over replaces while this frame may still be
  // using the view.
  p.inFlightFloatImage = p.current.floatImage;
  p.inFlightFloatView = p.current.floatView;
  Hdr().floatPicture = hdr ? p.current.floatView : VK_NULL_HANDLE;

  const VkImage swapchainImage = swapchain.images[index];
  const VkImageView swapchainView = swapchain.views[index];
  // Under HDR the picture is drawn into an intermediate scene image, and the swapchain image is
  // written by the HDR finish. Otherwise it is drawn straight into the swapchain image.
  const VkImage target = hdr ? Hdr().scene.image : swapchainImage;
  const VkImageView targetView = hdr ? Hdr().scene.view : swapchainView;
  const VkFormat targetFormat = hdr ? VK_FORMAT_B8G8R8A8_UNORM : swapchain.format.format;
  bool blitted = false;
  bool chained = false;
  PresentShot shot;
  // A present check or UI shot due this frame, read back at its end.
  auto chooseShot = [&] {
    // The time is converted from nanoseconds to seconds: 2,500,000,000 becomes 2.5.
    shot.choice = ChooseShot(PresentChecks(), static_cast<double>(now) / 1e9, p.current.betweenTime, fresh,
                             swapchain.transferSource, ui::TakeShotRequest);
    shot.betweenTime = p.current.betweenTime;
    shot.shift = p.current.shift;
    shot.pq = swapchain.hdr10;
    shot.paperWhite = state.hdrPaperWhite;
  };
  if (hasPicture && !BuildScalePipelines()) {
    blitted = true;
    // The blit's frame is read back for a present check or UI shot as any other.
    chooseShot();
    RecordBlit(commands, source, target, extent, rect);
    // The captures are recorded before the UI is drawn, so on this path they read the picture
    // without it. The layout passed must be the one RecordBlit left.
    const CaptureSource read{target, targetFormat};
    RecordFrameCaptures(commands, captures, rect, read, read, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // With no UI and no HDR the image can go straight to the present layout. Under HDR the scene
    // image stays a colour attachment and is left to RecordHdrFinish.
    if (!hdr && !uiDraws) {
      RecordImageBarrier(commands, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                         VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    } else {
      RecordImageBarrier(commands, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                         VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, kColorOutput);
      if (!hdr) {
        BeginRendering(commands, targetView, extent, false, kClear);
        ui::RecordDrawData(commands);
        EndRendering(commands);
        RecordImageBarrier(commands, target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                           VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0, kColorOutput,
                           VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
      }
    }
  } else if (hasPicture) {
    chained = true;
    ChainFrame chain;
    chain.commands = commands;
    chain.slot = &slot;
    chain.slotIndex = p.slot;
    chain.source = source.still ? StillImage().image : source.image;
    chain.still = source.still;
    chain.size = source.size;
    chain.band = BandOf(source.size.width, source.size.height, fit.contentScaleX, fit.contentScaleY);
    chain.bandAllowed = BandFilterAllowed();
    chain.rect = rect;
    chain.target = target;
    chain.targetView = targetView;
    chain.targetFormat = targetFormat;
    chain.extent = extent;
    chain.hdr = hdr;
    chain.uiDraws = uiDraws;
    chain.swapchainImage = swapchainImage;
    chain.swapchainView = swapchainView;
    chain.captures = &captures;
    chain.swapchainFormat = swapchain.format.format;
    chain.readable = swapchain.transferSource;
    chain.betweenTime = p.current.betweenTime;
    chooseShot();
    chain.shot = &shot;
    RecordPostChain(chain);
  } else {
    // No picture: the UI alone over the clear colour. A present check or UI shot still reads
    // it back, as it would a picture's frame.
    chooseShot();
    // Marks the shot as taken from a frame that shows only the UI and the background colour.
    shot.picture = false;
    RecordFrameCaptures(commands, captures, VkRect2D{}, {}, {}, VK_IMAGE_LAYOUT_UNDEFINED);
    RecordImageBarrier(commands, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0,
                       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, kColorOutput, kColorOutput);
    BeginRendering(commands, targetView, extent, true, kNoPicture);
    if (!hdr && uiDraws) ui::RecordDrawData(commands);
    EndRendering(commands);
    if (!hdr) {
      RecordImageBarrier(commands, target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                         VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0, kColorOutput, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    }
  }
  if (hdr && !chained) RecordHdrFinish(commands, swapchainImage, swapchainView, extent, uiDraws);
  // The chain was given the shot itself, so only the other two paths record its readback here. It
  // comes after the UI and the HDR finish, when the swapchain image is complete and in the present
  // layout.
  if (!chained && shot.choice.kind != ShotKind::kNone) {
    RecordReadback(commands, swapchainImage, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, swapchain.format.format,
                   VkRect2D{{0, 0}, extent}, shot.readback);
  }
  vkEndCommandBuffer(commands);

  // 11. Submit. The queue mutex is held for each queue call only, so the renderer's submissions
  // can go in between the submit and the present.
  std::unique_lock queue(QueueMutex());
  // Under HDR a blit goes into the scene target and the composite writes the swapchain image.
  const VkPipelineStageFlags waitStage =
      !blitted ? kColorOutput : VK_PIPELINE_STAGE_TRANSFER_BIT | (hdr ? kColorOutput : 0u);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &slot.imageAcquired;
  // The stage must cover the first write to the acquired image: the transfer for a blit, colour
  // output for drawing. The barriers out of the undefined layout start from the same stages, so no
  // layout change runs ahead of the acquire.
  submit.pWaitDstStageMask = &waitStage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands;
  submit.signalSemaphoreCount = 1;
  // The semaphore belongs to the swapchain image, not the slot: the slot's fence says nothing
  // about when the present has finished waiting on it, while getting the same image again does.
  submit.pSignalSemaphores = &swapchain.semaphores[index];
  const VkResult submitted = Submit(state.queue, &submit, slot.done);
  const std::int64_t readyAt = Now();
  if (submitted != VK_SUCCESS) {
    queue.unlock();
    CheckVulkanResult(submitted, "vkQueueSubmit");
    EndIfDeviceLost(submitted);
    GiveUpCaptures(captures);
    DropPresentShot(shot);
    presenter.unlock();
    // The acquired image can't be given back without a present: the swapchain is made again.
    RebuildNextPass();
    // This has to follow the rebuild, whose idle wait ensures that nothing still uses the objects
    // being replaced.
    RenewSlot(slot);
    return;
  }
  queue.unlock();
  // From here neither mutex is held, so the pacing sleep blocks neither the renderer's submissions
  // nor a thread forgetting an image.
  presenter.unlock();

  // 12. Pace.
  PaceInputs pace;
  // A redraw leaves vblank, time and ready at 0, so it asks the refresh grid for no desired time
  // and isn't taken for a new game frame.
  pace.vblank = fresh ? handed.vblank : 0;
  pace.time = fresh ? handed.time : 0;
  pace.ready = fresh ? static_cast<std::int64_t>(handed.readyTime) : 0;
  pace.between = fresh && taken.between;
  RefreshGrid& grid = RefreshGridStats();
  if (pace.vblank != 0) pace.desired = grid.DesiredPresentTime(pace.vblank, pace.time);
  pace.frameRate = FrameRateTarget();
  pace.hfrGridHz = HfrGridHzOnce();
  pace.holdMultiple = grid.PresentHoldMultiple();
  pace.vblankPeriod = grid.VblankPeriod();
  const std::int64_t target_time = PaceTarget(pace, p.lastGameTarget);
  std::int64_t presentedAt = readyAt;
  // If no sleep is needed, presentedAt stays at the moment the submit returned.
  if (SleepsUntil(target_time, Now())) {
    platform::PreciseSleep(target_time);
    presentedAt = Now();
  }
  // A present that waits for the rendering would hold every submission back that long.
  if (state.presentWaitsForRendering) vkWaitForFences(state.device, 1, &slot.done, VK_TRUE, UINT64_MAX);

  // 13. Present.
  const bool timed = PresentTimingUsable();
  VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  present.waitSemaphoreCount = 1;
  present.pWaitSemaphores = &swapchain.semaphores[index];
  present.swapchainCount = 1;
  present.pSwapchains = &swapchain.handle;
  present.pImageIndices = &index;
  VkPresentIdKHR presentId{VK_STRUCTURE_TYPE_PRESENT_ID_KHR};
  // Ids start at 1, since 0 means "no id" to the present-id extension, and they must grow within a
  // swapchain. The counter isn't reset here for a new swapchain, so they keep rising across them.
  const std::uint64_t id = timed ? ++p.presentId : 0;
  if (timed) {
    presentId.swapchainCount = 1;
    presentId.pPresentIds = &id;
    present.pNext = &presentId;
  }
  queue.lock();
  const VkResult shown = vkQueuePresentKHR(state.queue, &present);
  queue.unlock();
  // Only a present that was accepted gets a record, as the present thread would otherwise wait for
  // an id that never reaches the screen. In the record an in-between picture has vblank 0 and its
  // time in between; a redraw has 0 in both.
  if (timed && (shown == VK_SUCCESS || shown == VK_SUBOPTIMAL_KHR)) {
    PushPresent(Presents(), PresentRecord{id, swapchain.generation, presentedAt, pace.between ? 0 : pace.vblank,
                                          readyAt, pace.between ? static_cast<float>(pace.time) : 0.0f, 0});
  }
  // An out-of-date swapchain isn't reported as an error here; the swapchain check hears of it at
  // the end. After other failures the captures are still answered, because the rendering itself
  // was submitted.
  if (shown != VK_SUCCESS && shown != VK_SUBOPTIMAL_KHR && shown != VK_ERROR_OUT_OF_DATE_KHR) {
    CheckSwapchainCall(shown, "vkQueuePresentKHR");
    EndIfDeviceLost(shown);
  }

  // 14. After the present.
  p.times.lastPresent = Now();
  ++p.presented;
  if (pace.between) CountBetweenPresented(p);

  // 15. The captures, once the frame's fence has signalled.
  AnswerFrameCaptures(captures, slot.done);
  // The readback buffer may be read by the CPU only after the GPU has finished the frame, hence
  // the fence wait.
  if (shot.readback.buffer != VK_NULL_HANDLE) {
    vkWaitForFences(state.device, 1, &slot.done, VK_TRUE, UINT64_MAX);
    SavePresentShot(shot);
  }

  // 16.
  if (shown == VK_SUBOPTIMAL_KHR || shown == VK_ERROR_OUT_OF_DATE_KHR)
    TheSwapchainCheck().NotePresentResult(shown == VK_ERROR_OUT_OF_DATE_KHR);
  // Alternates 0, 1, 0, 1. Passes that return early don't get here, so they try the same slot
  // again.
  p.slot ^= 1;
}

}  // namespace video
