/*
 * Copies the guest's front buffer, or its scaled copy, into an image and hands that image to video
 * output. A capture decodes the fetch constant, chooses the source, remakes the target image if
 * its size changed, records the untile dispatch and the optional checks, submits, and finally
 * waits if the GPU is too far behind. Four images are kept, one for each pairing of 1x or host
 * resolution with ordinary or in-between pictures. They live with the counters and the pacing mark
 * in one static FrontCapture that carries over between calls. Whatever the picture depends on must
 * be recorded before the submit, and video output gets the image after it.
 */
#include "gpu/renderer/front_capture.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <mutex>

#include "gpu/renderer/black_check.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/front_float.h"
#include "gpu/renderer/frame_stats.h"
#include "gpu/renderer/gpu_stamps.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/render_scale_choice.h"
#include "gpu/renderer/resolve.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/untile.h"
#include "gpu/renderer/video_calls.h"
#include "gpu/renderer/warn_keys.h"
#include "gpu/renderer/warn_once.h"

namespace gpu::renderer {
namespace {

// The last 4 KB page of the 512 MB that the base address mask can reach.
constexpr uint32_t kLastPage = 0x1FFFF;

// Picks the pipeline: 3/2 on both axes keeps the shared one, while 4/3 on either axis needs one
// made for that scale.
bool HasTexelAxis(const RenderScale& scale) { return scale.xDen > 2 || scale.yDen > 2; }

// Waits for the GPU, withdraws the old image from video output and makes the new one.
void ReplaceFrontImage(FrontImage& front, uint32_t width, uint32_t height, bool host, bool between) {
  // Vulkan forbids destroying an image that pending work still uses. So recorded work is finished
  // first, then video output drops the handle, then the queue drains, and only then is the image
  // destroyed.
  SubmitAndWaitIdle();
  if (front.image.image != VK_NULL_HANDLE) {
    Video().forgetImage(front.image.image);
    Video().waitQueueIdle();
    front.image.Destroy();
  }
  ImageRequest request;
  request.format = VK_FORMAT_R8G8B8A8_UNORM;
  request.extent = {width, height, 1};
  request.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
  CreateImage(front.image, request);
  BeginCommandBuffer();
  ImageBarrier(front.image.image, VK_IMAGE_ASPECT_COLOR_BIT, 1);
  // The caller compares this size with the next capture's to decide whether the image can be
  // reused.
  front.width = width;
  front.height = height;
  std::fprintf(stderr, "[renderer] front image %ux%u (%s%s)\n", width, height, host ? "host resolution" : "1x",
               between ? ", in-between pictures" : "");
}

void DropFrontImage(FrontImage& front) {
  if (front.image.image == VK_NULL_HANDLE) return;
  SubmitAndWaitIdle();
  Video().forgetImage(front.image.image);
  Video().waitQueueIdle();
  front.image.Destroy();
  // A zero size matches no capture, so the next one of this kind makes the image again.
  front.width = front.height = 0;
}

// Host resolution when every page of the front buffer has a current scaled copy; marks their
// slots used this frame.
bool ReadsScaledCopy(const ScaledResolveMemory& scaled, uint32_t base, uint32_t width, uint32_t height,
                     uint32_t size) {
  // This also refuses a size of 0, which would make `base + size - 1` below wrap for a base of 0.
  if (!ScaleDividesPicture(scaled.scale, width, height, size)) return false;
  const uint32_t first = base >> 12;
  // The last byte decides the last page: base 0x1000 with size 0x1001 covers pages 1 and 2.
  const uint32_t last = std::min((base + size - 1) >> 12, kLastPage);
  // Every page is tested before any is marked, so a picture refused for one stale page marks no
  // slot as used.
  for (uint32_t page = first; page <= last; ++page)
    if (!ScaledPageCurrent(page)) return false;
  for (uint32_t page = first; page <= last; ++page) MarkScaledSlotUsed(page);
  return true;
}

void RecordBlackCheck(FrontCapture& capture, const FrontImage& front) {
  Renderer& r = TheRenderer();
  BlackCheck& check = TheBlackCheck();
  Submission& s = Slots();
  // The counters are used in rotation; `entry` is both the index of the 4-byte counter and the
  // number the shader receives.
  const uint32_t entry = capture.blackEntries++ % kBlackCheckCounters;
  // The counter is cleared on the GPU's own timeline, and the barrier after it makes the shader
  // see the zero rather than the count of an earlier use.
  Vk().cmdFillBuffer(s.open, check.buffer, VkDeviceSize{entry} * 4, 4, 0);
  MemoryBarrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
  PushedSet set;
  set.Image(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, front.image.view);
  set.Buffer(1, {check.buffer, 0, VK_WHOLE_SIZE});
  const uint32_t push[3] = {front.width, front.height, entry};
  // Group counts round up so that the edges are covered: a width of 1280 gives 160 groups, 1281
  // gives 161.
  Dispatch(check.pipeline, set, push, kBlackCheckPushBytes, (front.width + 7) / 8, (front.height + 7) / 8);
  MemoryBarrier(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                VK_ACCESS_HOST_READ_BIT);
  // The details are stored in the current submission's slot, beside the index of the counter to
  // read. That ties them to the command buffer being recorded, so this has to run before the
  // capture's submit.
  FrameSlot& slot = s.slots[s.current];
  slot.blackCheckIndex = static_cast<int32_t>(entry);
  slot.blackCheckFrame = r.frame;
  slot.blackCheckTime = static_cast<double>(NowNs() - r.blackCheckStartNs) / 1e9;
  const uint64_t draws = DrawCounts().draws;
  const uint64_t resolves = TheResolveCounters().resolves;
  // Draws and resolves are growth since the last recorded check; the draws waiting for a pipeline
  // are already a count for this frame.
  slot.blackCheckDraws = static_cast<uint32_t>(draws - capture.drawsAtLast);
  slot.blackCheckDrawsWaiting = static_cast<uint32_t>(DrawsWaitingForPipeline());
  slot.blackCheckResolves = static_cast<uint32_t>(resolves - capture.resolvesAtLast);
  capture.drawsAtLast = draws;
  capture.resolvesAtLast = resolves;
}

// The command processor runs at most one frame ahead: it waits until the GPU has passed the
// previous capture's submission.
void Pace(FrontCapture& capture) {
  Submission& s = Slots();
  if (!s.eagerWrites) return;
  // Zero means no capture has been marked yet, so the first one doesn't wait.
  if (capture.pacingMark != 0) {
    ChargedWait wait(1);
    std::unique_lock lock(s.slotMutex);
    // With mark 10 and submissions 10 and 11 in flight, the wait ends once 10 has left and 11 is
    // the oldest, or once nothing is in flight.
    s.slotCondition.wait(lock, [&] {
      return s.inFlightCount == 0 || s.slots[OldestInFlight(s)].submission > capture.pacingMark;
    });
  }
  // The newest submission number handed out so far: with `nextSubmission` at 12 the mark is 11. It
  // is taken after the wait, so the next call waits for this capture and not the previous one.
  capture.pacingMark = s.nextSubmission - 1;
}

}  // namespace

FrontFetch ReadFrontFetch(const uint32_t* fetch, uint32_t width) {
  FrontFetch f;
  f.tiled = (fetch[0] >> 31) != 0;
  const uint32_t pitchField = (fetch[0] >> 22) & 0x1FF;
  // The field counts units of 32 texels: 40 means 1280. When it is zero, the width rounded up to
  // 32 stands in, so 1270 also gives 1280.
  f.pitch = pitchField != 0 ? pitchField * 32 : (width + 31) & ~31u;
  f.base = fetch[1] & 0x1FFFF000u;
  f.endian = (fetch[1] >> 6) & 3;
  f.format = fetch[1] & 0x3F;
  f.swizzle = (fetch[3] >> 1) & 0xFFF;
  return f;
}

// With a denominator of 1 or 2 the picture must divide evenly: at 3/2 a height of 720 passes and
// 721 is refused, which sends the capture back to 1x. Larger denominators needn't divide, as
// HostFrontEdge leaves their edges to HostEdge.
bool ScaleDividesPicture(const RenderScale& scale, uint32_t width, uint32_t height, uint32_t size) {
  if (size == 0) return false;
  if (scale.xDen <= 2 && width % std::max(scale.xDen, 1u) != 0) return false;
  if (scale.yDen <= 2 && height % std::max(scale.yDen, 1u) != 0) return false;
  return true;
}

// For small denominators the edge rounds up: 1280 at 3/2 is (3840 + 1) / 2 = 1920.
uint32_t HostFrontEdge(uint32_t guest, uint32_t num, uint32_t den) {
  return den <= 2 ? (guest * num + den - 1) / den : HostEdge(guest, num, den);
}

FrontCapture& TheFrontCapture() {
  static FrontCapture capture;
  return capture;
}

// Each false return comes before a counter moves or a command is recorded, so a refused capture
// leaves the capture state as it was.
bool CaptureFrontBufferBody(const uint32_t* fetch, uint32_t width, uint32_t height, float inBetweenTime,
                            uint32_t passThrough0, uint32_t passThrough1) {
  if (width == 0 || height == 0 || !RendererOn()) return false;
  Renderer& r = TheRenderer();
  FrontCapture& capture = TheFrontCapture();
  // 1. The fetch constant's fields, or the surface DFMNW_SHOW_TEXTURE names.
  FrontFetch f = ReadFrontFetch(fetch, width);
  const ShowTexture& show = ReadShowTexture();
  // A shown surface replaces the address, size, tiling and pitch, but keeps the format, endianness
  // and swizzle of the fetch constant. It is also barred from the scaled copy below.
  if (show.base != 0) {
    f.base = show.base & 0x1FFFFFFFu;
    width = show.width;
    height = show.height;
    f.tiled = true;
    f.pitch = (width + 31) & ~31u;
    if (width == 0 || height == 0) return false;
  }
  // An image larger than the device makes would end the process: refused as a zero size is.
  const uint32_t largest = r.facts.properties.limits.maxImageDimension2D;
  if (width > largest || height > largest) {
    // The key holds the width above bit 24 and the height below it, so each refused size is
    // reported once.
    WarnOnce(warn_keys::kFrontTooLarge | uint64_t{width & 0xFFFFFFu} << 24 | (height & 0xFFFFFFu),
             "front buffer %ux%u is larger than the device's largest image (%u): not captured", width, height,
             largest);
    return false;
  }
  // These describe the game's own front buffer, so a shown surface must not overwrite them.
  if (show.base == 0) {
    capture.lastPitch = f.pitch;
    capture.lastHeight = height;
  }
  ++capture.captures;
  if (capture.captures == 1) capture.firstCaptureNs = NowNs();
  const uint32_t size = FrontSurfaceBytes(f.pitch, height);
  // 2.
  WarnOnce(warn_keys::kFrontBuffer | uint64_t{f.format} << 40 | uint64_t{f.endian} << 46 |
               uint64_t{f.tiled ? 1u : 0u} << 48 | f.base,
           "front buffer %08X: %ux%u, pitch %u, format %u, endian %u, swizzle %03X, %s", f.base, width, height,
           f.pitch, f.format, f.endian, f.swizzle, f.tiled ? "tiled" : "linear");
  // 3. The source: the scaled copy while it is current, else guest memory at 1x. The range is
  // wanted before the memory exists too, so that the next resolve into it sets the memory up.
  const ScaledResolveMemory* scaled = ScaledMemory();
  bool host = false;
  if (f.tiled && show.base == 0 && ScaledMemoryAvailable()) {
    WantScaledCopy(f.base, size, r.frame + 1);
    host = scaled != nullptr && ReadsScaledCopy(*scaled, f.base, width, height, size);
  }
  // 4, 5. The front image of this kind at its size.
  const bool between = inBetweenTime != 0.0f;
  const RenderScale scale = host ? scaled->scale : RenderScale{};
  const uint32_t hostWidth = host ? HostFrontEdge(width, scale.xNum, scale.xDen) : width;
  const uint32_t hostHeight = host ? HostFrontEdge(height, scale.yNum, scale.yDen) : height;
  // Host resolution adds 2 and an in-between picture adds 1; step 15 relies on this layout to find
  // the host-resolution image of the same kind.
  FrontImage& front = capture.images[(host ? 2 : 0) + (between ? 1 : 0)];
  // Replacing the image submits and waits for the GPU, so it comes before this capture's own
  // commands are recorded.
  if (front.width != hostWidth || front.height != hostHeight)
    ReplaceFrontImage(front, hostWidth, hostHeight, host, between);
  // Before the barrier of step 7: a new scale's pipeline waits for the GPU to destroy the old.
  const ComputePipeline& pipeline =
      host && HasTexelAxis(scale) ? FrontFixedPipeline(scale) : TheUntilePipelines().front;
  // 6, 7.
  if (!host) WatchRange(f.base, size);
  // A compute dispatch can't be recorded inside a render pass. The full barrier then makes earlier
  // GPU writes to the source visible to the untile shader.
  EndPass();
  BeginCommandBuffer();
  FullBarrier();
  // 8. Untile.
  FrontUntilePush push;
  push.base = f.base;
  push.pitch = f.pitch;
  push.tiled = f.tiled ? 1 : 0;
  push.endian = f.endian;
  push.format = f.format;
  push.swizzle = f.swizzle;
  push.width = hostWidth;
  push.height = hostHeight;
  if (host) {
    push.sx = scale.xNum;
    push.sy = scale.yNum;
    push.denX = scale.xDen;
    push.denY = scale.yDen;
    push.slotWords = scaled->slotWords;
    push.scaled = 1;
  }
  PushedSet set;
  set.GuestMemory();
  set.Image(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, front.image.view);
  // Bindings 2 and 3 are filled on both paths, so the set is complete even before scaled memory
  // exists.
  if (scaled != nullptr) {
    set.Buffer(2, scaled->pool);
    set.Buffer(3, scaled->table);
  } else {
    set.GuestMemoryStandIn(2);
    set.GuestMemoryStandIn(3);
  }
  const int32_t stamps = BeginStage(GpuStage::kUntile);
  Dispatch(pipeline, set, &push, sizeof push, FrontUntileGroupsX(hostWidth), FrontUntileGroupsY(hostHeight));
  EndStage(stamps);
  // 9.
  const VkImageView floatView = MakeFrontFloatCopy(f, width, height, between, show.base != 0);
  const VkImage floatImage = floatView != VK_NULL_HANDLE ? TheFrontFloatCopy().image.image : VK_NULL_HANDLE;
  // 10, 11.
  GuardRange(f.base, size, false, "front buffer", 0);
  FullBarrier();
  if (r.blackCheckResults != nullptr) RecordBlackCheck(capture, front);
  // 12, 13.
  Submit(SubmitSite::Present);
  // The first pass-through word is reinterpreted, not converted: 0x3F800000 arrives as 1.0f.
  Video().submitFrontImage(front.image.image, hostWidth, hostHeight, width, height, inBetweenTime,
                           std::bit_cast<float>(passThrough0), passThrough1, floatImage, floatView);
  // 14.
  if (floatView != VK_NULL_HANDLE && !between) WriteFloatChecks(front.image.image, hostWidth, hostHeight);
  // 15. A host-resolution image of this kind isn't needed while the scale in force is 1x.
  if (!host && RenderScales().inForce == kOneToOne) DropFrontImage(capture.images[2 + (between ? 1 : 0)]);
  // 16, 17.
  Pace(capture);
  // Counted from the first capture, not from the start of the process.
  const double seconds = static_cast<double>(NowNs() - capture.firstCaptureNs) / 1e9;
  const std::string check =
      FrontCheckName(capture.checks, capture.captures, seconds, ReadCheckFront(), ReadCheckFrontSec());
  if (!check.empty()) WriteFrontCheck(front.image.image, hostWidth, hostHeight, check);
  return true;
}

}  // namespace gpu::renderer
