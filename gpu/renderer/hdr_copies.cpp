/*
 * Records GPU copies of float colour targets into images of their own, one for the grade pass's
 * scene and a few for resolved surfaces. A draw leaves a scene request, which `CopySceneToFloat`
 * later takes and carries out. A resolve is first judged by `PlanFloatCopy`, which only decides,
 * then `CopyResolveToFloat` remakes or invalidates a record and copies the region that
 * `FloatCopyRegionOf` clips. Both paths share `TheHdrCopies()` and the open command buffer. A copy
 * counts as current by its frame number, so a successful copy must stamp it last.
 */
#include "gpu/renderer/hdr_copies.h"

#include <algorithm>
#include <cstdio>

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/front_capture.h"
#include "gpu/renderer/front_float.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/resolve_pipelines.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/warn_keys.h"
#include "gpu/renderer/warn_once.h"

namespace gpu::renderer {
namespace {

constexpr VkFormat kFloatFormat = VK_FORMAT_R16G16B16A16_SFLOAT;

// Copies texel for texel, with no scaling or format conversion. Both images must already be in the
// general layout, the region must lie inside both, and Vulkan wants the command outside a render
// pass; the barriers around it are the caller's.
void CopyImageRegion(VkImage from, VkImage to, int32_t srcX, int32_t srcY, uint32_t dstX, uint32_t dstY,
                     uint32_t width, uint32_t height) {
  VkImageCopy region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.srcOffset = {srcX, srcY, 0};
  region.dstOffset = {static_cast<int32_t>(dstX), static_cast<int32_t>(dstY), 0};
  region.extent = {width, height, 1};
  Vk().cmdCopyImage(Slots().open, from, VK_IMAGE_LAYOUT_GENERAL, to, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
}

// Which record a surface nobody holds takes: one without an image (the last of several), else
// an invalid one (the last of several), else the oldest copy (the first of equals).
int RecordToRemake(const FloatCopy (&records)[kFloatCopies]) {
  int without = -1, invalid = -1, oldest = 0;
  for (int i = 0; i < static_cast<int>(kFloatCopies); ++i) {
    if (!records[i].HasImage())
      without = i;
    else if (records[i].frame == kNoFrame)
      invalid = i;
    // Strictly less, so frames 7, 5, 5 give record 1. An invalid record's `kNoFrame` is the
    // largest 64-bit value and can't displace a valid one.
    if (records[i].frame < records[oldest].frame) oldest = i;
  }
  if (without >= 0) return without;
  if (invalid >= 0) return invalid;
  return oldest;
}


}  // namespace

void MakeFloatCopyImage(Image& image, uint32_t width, uint32_t height, VkImageUsageFlags usage) {
  ImageRequest request;
  request.format = kFloatFormat;
  request.extent = {width, height, 1};
  request.usage = usage;
  CreateImage(image, request);
  // The layout change is a recorded command, so it needs an open command buffer and holds for the
  // commands recorded after it.
  BeginCommandBuffer();
  ImageBarrier(image.image, VK_IMAGE_ASPECT_COLOR_BIT, 1);
}

HdrCopies& TheHdrCopies() {
  static HdrCopies copies;
  return copies;
}

bool SceneFloatCopiesOn() { return FrameEnds().hdrScene; }

// Records no GPU work. There is a single pending slot, so a second request before the copy
// replaces the first, and the target is kept as a plain pointer that must stay valid until then.
void RequestSceneFloatCopy(EdramTarget* target, const PassArea& area) {
  SceneFloatCopy& scene = TheHdrCopies().scene;
  scene.requestTarget = target;
  scene.requestArea = area;
}

void CopySceneToFloat() {
  SceneFloatCopy& scene = TheHdrCopies().scene;
  // 1.
  EdramTarget* target = scene.requestTarget;
  if (target == nullptr) return;
  const PassArea area = scene.requestArea;
  // Taken before the checks below, so a refused request is dropped and not tried again at the next
  // draw.
  scene.requestTarget = nullptr;
  // 2.
  if (area.x != 0 || area.y != 0 || area.width <= 0 || area.height <= 0) return;
  // Both sizes are positive by now, so the casts keep their values. A larger area would make the
  // copy read outside the target.
  if (static_cast<uint32_t>(area.width) > target->hostWidth || static_cast<uint32_t>(area.height) > target->hostHeight)
    return;
  // A raw copy needs the same 64-bit texels on both sides; any other target keeps the image as
  // it was rather than filling it with reinterpreted bits.
  if (target->vkFormat != kFloatFormat) {
    WarnOnce(warn_keys::kHdrSceneFormat | static_cast<uint32_t>(target->vkFormat),
             "HDR: the grade pass draws into a target of Vulkan format %d, not R16G16B16A16_SFLOAT: no scene float "
             "copy",
             static_cast<int>(target->vkFormat));
    return;
  }
  // 3, 4.
  EndPass();
  const uint32_t width = static_cast<uint32_t>(area.width), height = static_cast<uint32_t>(area.height);
  if (width != scene.width || height != scene.height) {
    // Commands recorded or still running may use the old image, so they are submitted and finished
    // before it goes. This stall comes only with a change of size; the first copy starts from 0x0
    // and has no image to wait for.
    if (scene.image.image != VK_NULL_HANDLE) {
      SubmitAndWaitIdle();
      scene.image.Destroy();
    }
    MakeFloatCopyImage(scene.image, width, height, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
    scene.width = width;
    scene.height = height;
  }
  // 5-7.
  BeginCommandBuffer();
  // Makes the target's colour writes visible to the copy, and lets earlier compute work finish
  // before the scene image is overwritten.
  MemoryBarrier(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
  CopyImageRegion(target->image.image, scene.image.image, 0, 0, 0, 0, width, height);
  // The target may be drawn into again and the scene image read by a compute shader, so both wait
  // for the copy.
  MemoryBarrier(VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  // 8.
  scene.copiedFrame = TheRenderer().frame;
}

// Height must match exactly but a wider surface will do: a record of pitch 1280 serves a width of
// 1264. The first test keeps invalid records out even if `frame` itself is `kNoFrame`.
const FloatCopy* FindFloatCopyIn(const FloatCopy (&records)[kFloatCopies], uint64_t frame, uint32_t base,
                                 uint32_t width, uint32_t height) {
  for (const FloatCopy& record : records)
    if (record.frame != kNoFrame && record.frame == frame && record.base == base && record.height == height &&
        record.pitch >= width)
      return &record;
  return nullptr;
}

FloatCopy* FindFloatCopy(uint32_t base, uint32_t width, uint32_t height) {
  // The records are the renderer's own; the caller may make views of the one found.
  return const_cast<FloatCopy*>(
      FindFloatCopyIn(TheHdrCopies().resolves, TheRenderer().frame, base, width, height));
}

// Changes neither the records nor the GPU; the caller carries the plan out. A resolve that isn't
// eligible still overwrites guest memory, so the first record holding its destination is
// invalidated, its float picture being out of date.
FloatCopyPlan PlanFloatCopy(const FloatCopy (&records)[kFloatCopies], const FloatCopyResolve& p,
                            uint32_t frontHeight) {
  FloatCopyPlan plan;
  const uint32_t d = p.base;
  if (!p.eligible) {
    for (int i = 0; i < static_cast<int>(kFloatCopies); ++i)
      if (records[i].HasImage() && records[i].Holds(d)) return {FloatCopyPlan::Kind::Invalidate, i, false, 0};
    return plan;
  }
  // 1. A later record holding the destination takes over from an earlier one.
  int held = -1;
  uint32_t rows = 0;
  for (int i = 0; i < static_cast<int>(kFloatCopies); ++i) {
    const FloatCopy& r = records[i];
    if (!r.HasImage() || !r.Holds(d)) continue;
    const uint64_t offset = d - r.base;
    const FloatCopyPlan invalidate{FloatCopyPlan::Kind::Invalidate, i, false, 0};
    // The destination must lie a whole number of 32-row steps below the base, at 4 bytes a pixel.
    // With pitch 1280 a step is 163840 bytes: that offset gives row 163840 / 5120 = 32, while 4096
    // invalidates the record. `Holds` is false for pitch 0, so the divisor isn't zero.
    if (offset % (uint64_t{r.pitch} * 128) != 0) return invalidate;
    uint32_t l = 0;
    if (offset != 0) {
      if (p.pitch != r.pitch) return invalidate;
      l = static_cast<uint32_t>(offset / (uint64_t{r.pitch} * 4));
      // The resolve's last row must fit the record: with 720 rows and l = 32, an origin of 0 and
      // 688 rows pass, 689 don't. The 64-bit sum keeps a negative origin from wrapping.
      if (int64_t{r.height} < int64_t{p.originY} + p.sizeY + l) return invalidate;
    }
    held = i;
    rows = l;
  }
  // 2.
  if (held < 0 && p.height != frontHeight) return plan;
  if (held >= 0) {
    const FloatCopy& r = records[held];
    // A resolve at the base may remake the image with its own scale and swap. One further down
    // can't, since the rows above it came from other resolves, so a mismatch there invalidates the
    // record.
    const bool sameLook = r.scale == p.scale && r.swap == p.swap;
    // 3.
    if (rows != 0 && !sameLook) return {FloatCopyPlan::Kind::Invalidate, held, false, 0};
    // 4.
    const bool remake = rows == 0 && !(p.pitch == r.pitch && p.height == r.height && sameLook);
    return {FloatCopyPlan::Kind::Copy, held, remake, rows};
  }
  // No record holds the destination, and its height is the front buffer's, so a record is given up
  // for it.
  return {FloatCopyPlan::Kind::Copy, RecordToRemake(records), true, 0};
}

FloatCopyRegion FloatCopyRegionOf(const FloatCopy& record, const ResolvePush& push, uint32_t rowOffset,
                                  const RenderScale& scale, int32_t hostRight, int32_t hostBottom,
                                  uint32_t targetWidth, uint32_t targetHeight) {
  FloatCopyRegion region;
  region.dstX = HostEdge(static_cast<uint32_t>(std::max(push.origin[0], 0)), scale.xNum, scale.xDen);
  region.dstY = HostEdge(rowOffset + static_cast<uint32_t>(std::max(push.origin[1], 0)), scale.yNum, scale.yDen);
  region.srcX = push.srcOrigin[0];
  region.srcY = push.srcOrigin[1];
  // The smaller of the room left in the record and in the source. With 1280 host pixels on both
  // sides, `hostRight` 1300, `dstX` 0 and `srcX` 16, it is min(1280, 1264) = 1264. Signed 64-bit
  // arithmetic lets a start past the edge come out negative, which `Empty` catches, instead of
  // wrapping to a huge width.
  region.width = std::min<int64_t>(int64_t{record.hostWidth} - region.dstX,
                                   std::min<int64_t>(hostRight, targetWidth) - region.srcX);
  region.height = std::min<int64_t>(int64_t{record.hostHeight} - region.dstY,
                                    std::min<int64_t>(hostBottom, targetHeight) - region.srcY);
  return region;
}

void CopyResolveToFloat(EdramTarget& target, const ResolvePush& push, uint32_t destHeight, bool eligible,
                        int32_t hostRight, int32_t hostBottom) {
  HdrCopies& copies = TheHdrCopies();
  FloatCopyResolve resolve;
  resolve.base = push.destBase;
  resolve.pitch = push.destPitch;
  resolve.height = destHeight;
  resolve.originY = push.origin[1];
  resolve.sizeY = push.size[1];
  resolve.swap = (push.flags & 1) != 0;
  resolve.scale = target.scale;
  resolve.eligible = eligible;
  const FloatCopyPlan plan = PlanFloatCopy(copies.resolves, resolve, TheFrontCapture().lastHeight);
  if (plan.kind == FloatCopyPlan::Kind::Nothing) return;
  FloatCopy& record = copies.resolves[plan.record];
  if (plan.kind == FloatCopyPlan::Kind::Invalidate) {
    // Only the frame is cleared. Image and geometry stay, so the next matching resolve at the base
    // can copy into the same image without a remake.
    record.frame = kNoFrame;
    return;
  }
  // 5.
  if (plan.remake) {
    // The GPU may still read the old image through its views, so it must be idle first; the views
    // go before the image they refer to.
    SubmitAndWaitIdle();
    record.views.DestroyViews();
    record.image.Destroy();
    record.base = resolve.base;
    record.pitch = resolve.pitch;
    record.height = resolve.height;
    record.swap = resolve.swap;
    record.scale = resolve.scale;
    // Stays invalid until a copy is recorded, since the region below may turn out empty and the
    // new image would hold no picture.
    record.frame = kNoFrame;
    record.hostWidth = HostFrontEdge(record.pitch, record.scale.xNum, record.scale.xDen);
    record.hostHeight = HostFrontEdge(record.height, record.scale.yNum, record.scale.yDen);
    MakeFloatCopyImage(record.image, record.hostWidth, record.hostHeight,
                   VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                       VK_IMAGE_USAGE_STORAGE_BIT);
    std::fprintf(stderr, "[renderer] HDR: float copy of the resolves to %08X (%ux%u, %ux%u host)\n", record.base,
                 record.pitch, record.height, record.hostWidth, record.hostHeight);
  }
  // 6.
  const FloatCopyRegion region = FloatCopyRegionOf(record, push, plan.rowOffset, target.scale, hostRight,
                                                   hostBottom, target.hostWidth, target.hostHeight);
  // The frame is left as it was: a copy made earlier this frame can still be found.
  if (region.Empty()) return;
  BeginCommandBuffer();
  // The fragment, compute and transfer stages are waited for so that earlier users of the record
  // finish before it is overwritten.
  MemoryBarrier(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
  CopyImageRegion(target.image.image, record.image.image, region.srcX, region.srcY, region.dstX, region.dstY,
                  static_cast<uint32_t>(region.width), static_cast<uint32_t>(region.height));
  MemoryBarrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT);
  // Partial resolves add up in one image, say one at the base and one 32 rows below; each stamps
  // the frame, so the record can be found from the first of them on.
  record.frame = TheRenderer().frame;
}

// The GPU must be idle, as nothing here waits. Resetting each record also clears its pitch and
// height, so it holds no address and a later resolve has to remake it.
void DestroyHdrFloatCopies() {
  HdrCopies& copies = TheHdrCopies();
  for (FloatCopy& record : copies.resolves) {
    record.views.DestroyViews();
    record.image.Destroy();
    record = FloatCopy{};
  }
  DestroyFrontFloatCopy();
  copies.scene.image.Destroy();
  copies.scene = SceneFloatCopy{};
}

}  // namespace gpu::renderer
