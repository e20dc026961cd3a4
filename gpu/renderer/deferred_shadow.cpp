/*
 * Puts off copying a depth target into guest memory and a cached texture, and lets the texture
 * sample the depth image meanwhile. DeferShadowResolve lends the image and appends a record that
 * owes two separate parts, one to the texture and one to guest memory. DeferredShadowResolve::Run
 * later dispatches either or both, and pruning removes a record once it owes neither. The record
 * list and the counters are shared without a lock, so the calls that change them have to come from
 * one thread.
 */
#include "gpu/renderer/deferred_shadow.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "gpu/guard/guard.h"
#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/placeholders.h"
#include "gpu/renderer/render_scale_choice.h"
#include "gpu/renderer/resolve.h"
#include "gpu/renderer/shadow_verify.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/warn_keys.h"
#include "gpu/renderer/warn_once.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

// Ends are exclusive: a range at 0x1000 of length 0x1000 doesn't overlap one that starts at
// 0x2000.
bool DestinationOverlaps(uint32_t aStart, uint32_t aLength, uint32_t bStart, uint32_t bEnd) {
  return aStart < bEnd && bStart < aStart + aLength;
}

uint32_t DepthFeatures() {
  // The driver is asked once, on the first call, so the Vulkan context has to exist by then.
  static const uint32_t features = [] {
    VkFormatProperties properties{};
    Vk().getPhysicalDeviceFormatProperties(TheRenderer().context->physicalDevice, VK_FORMAT_D32_SFLOAT_S8_UINT,
                                           &properties);
    return static_cast<uint32_t>(properties.optimalTilingFeatures);
  }();
  return features;
}

}  // namespace

DeferralCounters& DeferralCounts() {
  static DeferralCounters counters;
  return counters;
}

ShadowResolveCounts ShadowResolveCounters() {
  const DeferralCounters& d = DeferralCounts();
  ShadowResolveCounts c;
  c.deferred = d.records;
  c.freshImages = d.freshImages;
  c.copies = PassCounts().lentDepthCopies;
  c.runsTexture = d.textureRuns;
  c.runsGuest = d.guestRuns;
  c.runsVertex = d.guestForced;
  c.superseded = d.guestSuperseded;
  c.droppedCpu = d.guestDropped;
  c.pending = DeferredShadowResolves().size();
  c.images = static_cast<uint32_t>(PooledDepthImages());
  const ShadowVerifyCounters v = ReadShadowVerifyCounters();
  c.verifyRecorded = d.verifyDispatches;
  c.verifyTexels = v.compared;
  c.verifyDiffer = v.differ;
  // The largest difference arrives as the bit pattern of a float, so it is reinterpreted, not
  // converted.
  c.verifyMaxDifference = std::bit_cast<float>(v.maxDiffBits);
  return c;
}

std::vector<DeferredShadowResolve>& DeferredShadowResolves() {
  static std::vector<DeferredShadowResolve> list;
  return list;
}

// Erasing shifts the elements of the vector, so this must not be called from inside a loop over
// the list. The functions below prune after their loops.
void PruneDeferredShadowResolves() {
  std::erase_if(DeferredShadowResolves(),
                [](const DeferredShadowResolve& d) { return d.texture == nullptr && d.pending == 0; });
}

// Looks at the guest part alone: a record kept only for its texture doesn't count as a pending
// write.
bool DeferredShadowWritePending(uint32_t start, uint32_t end) {
  for (const DeferredShadowResolve& d : DeferredShadowResolves())
    if (d.pending != 0 && d.start < end && start < d.start + d.length) return true;
  return false;
}

// Mode 2 alternates in windows of 120 frames: 0 to 119 are closed, 120 to 239 open, 240 to 359
// closed again. Other modes except 0 are open throughout.
bool ShadowDeferWindowOpen(uint32_t mode, bool switchedOff, uint64_t frame) {
  if (mode == 0 || switchedOff) return false;
  return mode != 2 || (frame / 120) % 2 == 1;
}

bool DepthSampleInPlaceSupported() { return (DepthFeatures() & kDepthInPlaceFeatures) == kDepthInPlaceFeatures; }

bool ShadowDeferEnabled() {
  const Options& o = RendererOptions();
  // 1, 2.
  const bool switchedOff = o.logShadowmap || o.textureVerify || o.gpuExp != 0;
  if (!ShadowDeferWindowOpen(o.shadowDefer, switchedOff, TheRenderer().frame)) return false;
  // 3, 4.
  const bool supported = DepthSampleInPlaceSupported();
  // Reached only with the window open, so in mode 2 the line can't appear before frame 120.
  static bool printed = false;
  if (!printed) {
    printed = true;
    std::fprintf(stderr, "[renderer] deferred shadow resolves%s: D32_SFLOAT_S8_UINT features 0x%x (%s)\n",
                 o.shadowDefer == 2 ? " (DFMNW_SHADOW_DEFER=alt: odd windows)" : "", DepthFeatures(),
                 supported ? "its depth sampled in place" : "no linear filtering of depth: resolved as before");
  }
  return supported;
}

// Gives the first reason against deferring, or null when the depth image can stand in for the
// texture texel for texel. The null test has to precede the reads through `t`. A 1024 x 1024
// texture needs a target of exactly that size and a rectangle from the origin that is at least as
// large; a larger one passes because it still covers the whole texture.
const char* WhyNotDeferred(const DeferralFacts& f) {
  if (!f.depthSource || f.format != 22 || f.endian != 2) return "not a 24-bit depth resolve";
  if (!(f.scale == kOneToOne) || f.scaledWrite) return "scaled";
  const Texture* t = f.texture;
  if (t == nullptr) return "no exact cached texture";
  if (t->untile.conversion != 4 || t->cube != 0 || t->mipLevels > 1 || t->layers > 1) return "texture layout";
  if (t->width != f.targetWidth || t->height != f.targetHeight) return "texture and target sizes differ";
  if (f.left != 0 || f.top != 0 || f.texX != 0 || f.texY != 0) return "rectangle not at the origin";
  if (f.width < t->width || f.height < t->height) return "rectangle doesn't cover the texture";
  return nullptr;
}

// A texture at the right base may still be laid out differently, so tiling, pitch and block size
// are compared too. A near match gives null, because the lent depth image would be sampled in that
// texture's place.
Texture* ExactCachedTexture(uint32_t physicalBase, uint32_t alignedPitch) {
  TextureMaps& maps = TheTextures();
  const auto found = maps.directByBase.find(physicalBase);
  if (found == maps.directByBase.end()) return nullptr;
  Texture* t = found->second;
  const UntileParams& u = t->untile;
  if (t->base != physicalBase || u.tiled == 0 || u.pitch != alignedPitch || u.bpbLog2 != 2) return nullptr;
  return t;
}

// The parts can be asked for separately and each is dispatched at most once: `pending` guards the
// guest part and `texture` the other, and both are cleared once settled. Asking for a settled part
// does nothing. The record itself stays in the list until the caller prunes.
void DeferredShadowResolve::Run(bool texturePart, bool guestPart) {
  DeferralCounters& counts = DeferralCounts();
  // 1.
  bool guestRuns = false;
  if (guestPart && pending != 0) {
    // A CPU write after `stamp` is newer than the depth held here, and storing now would overwrite
    // it. The texture part isn't affected and can still run.
    if (guard::WrittenSince(start, length, stamp)) {
      WarnOnce(warn_keys::kShadowResolveDropped | physicalBase,
               "deferred shadow resolve to %08X: the CPU wrote its memory since: its guest part dropped", physicalBase);
      ++counts.guestDropped;
      pending = 0;
    } else {
      guestRuns = true;
    }
  }
  // 2.
  const bool textureRuns = texturePart && texture != nullptr;
  if (!guestRuns && !textureRuns) return;
  // 3.
  EndPass();
  // Vulkan forbids a dispatch inside a render pass, hence the pass ended above. Dispatch records
  // into the open command buffer, so there has to be one.
  BeginCommandBuffer();
  // Changed on a copy, because the record's own constants must stay whole for the other part,
  // which may run later.
  ResolvePush p = push;
  if (!guestRuns) p.flags |= 4;  // into the cached texture alone
  if (!textureRuns) p.texWrite = 0;
  PushedSet set;
  set.GuestMemory();
  set.Image(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, depth->depthView);
  // Bindings with no resource of their own still get a descriptor: guest memory for 2 and 3, the
  // placeholder image for 5, and for 4 too when the texture isn't written.
  set.GuestMemoryStandIn(2);
  set.GuestMemoryStandIn(3);
  const VkImageView placeholder = ThePlaceholders().storage.view;
  set.Image(4, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
            textureRuns && texture->storageViewCount > 0 ? texture->storageViews[0] : placeholder);
  set.Image(5, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, placeholder);
  Dispatch(GetResolvePipeline(false, kOneToOne), TheResolvePipelines().layout, set, &p, pushBytes, groupsX, groupsY);
  // 4.
  ResolveBarrier(guestRuns ? start : 0, guestRuns ? length : 0, textureRuns ? texture->base : 0);
  // 5.
  if (guestRuns) {
    GuardRange(start, length, true, "resolve", 0);
    guard::ReprotectRange(start, length);
    ++counts.guestRuns;
    pending = 0;
  }
  // 6.
  if (textureRuns) {
    ++counts.textureRuns;
    // The texture has its own texels now and stops borrowing. The record's `depth` is left alone,
    // since the guest part may still need the image as its source.
    texture->lentDepth = nullptr;
    texture->lentDepthOwner.reset();
    texture = nullptr;
  }
}

// With `replaced`, the texture is about to get new contents, so the copy it is owed is skipped;
// otherwise Run fills it from the lent image before the loan ends. The guest part isn't touched in
// either case, and a record that still owes it survives the pruning.
void Texture::DropLentDepth(bool replaced) {
  if (lentDepth == nullptr) return;
  for (DeferredShadowResolve& d : DeferredShadowResolves()) {
    if (d.texture != this) continue;
    if (!replaced) d.Run(true, false);
    d.texture = nullptr;
  }
  lentDepth = nullptr;
  lentDepthOwner.reset();
  PruneDeferredShadowResolves();
}

// Guest parts owed inside the range of a new resolve are settled before it, oldest first, because
// run later they would overwrite the newer data. One with the same base, pitch, format and
// rectangle is dropped without a dispatch.
void RunOverlappingShadowResolves(uint32_t physicalBase, uint32_t alignedPitch, uint32_t format, int32_t left,
                                  int32_t top, int32_t right, int32_t bottom, uint32_t start, uint32_t end) {
  std::vector<DeferredShadowResolve>& list = DeferredShadowResolves();
  if (list.empty()) return;
  for (DeferredShadowResolve& d : list) {
    if (d.pending == 0 || !DestinationOverlaps(d.start, d.length, start, end)) continue;
    if (d.physicalBase == physicalBase && d.alignedPitch == alignedPitch && d.format == format && d.left == left &&
        d.top == top && d.right == right && d.bottom == bottom) {
      // This resolve rewrites the same texels.
      d.pending = 0;
      ++DeferralCounts().guestSuperseded;
      ++TheResolveCounters().droppedShadowGuestParts;
      continue;
    }
    // The guest part alone: the texture can go on sampling the lent image.
    d.Run(false, true);
  }
  PruneDeferredShadowResolves();
}

void RunDeferredShadowResolvesIn(uint32_t address, uint32_t size) {
  if (size == 0) return;
  // The top three address bits are dropped, so 0xA0001000 is looked up as 0x00001000. The end is
  // summed in 64 bits and capped at 512 MB, so a huge `size` can't wrap round to a small end and
  // miss records.
  const uint32_t start = address & 0x1FFFFFFFu;
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{start} + size, 0x20000000u));
  bool ran = false;
  for (DeferredShadowResolve& d : DeferredShadowResolves()) {
    if (d.pending == 0 || !DestinationOverlaps(d.start, d.length, start, end)) continue;
    d.Run(false, true);
    ran = true;
  }
  if (ran) PruneDeferredShadowResolves();
}

// Belongs before DeferShadowResolve for the same texture: called after it, this would end the new
// loan instead of the old one.
void SettleLentDepth(const DeferRequest& request) {
  Texture* t = request.texture;
  if (t == nullptr || t->lentDepth == nullptr) return;
  // A deferred or a whole-texture store replaces what the texture sampled; anything less
  // takes the image back first.
  t->DropLentDepth(request.deferred || request.wholeTexture);
}

// The request's target, texture and push constants are used without a null test, so all three must
// be set. The record is complete only once StampNewestDeferred has given it its stamp.
void DeferShadowResolve(const DeferRequest& request) {
  EdramTarget& target = *request.target;
  Texture& texture = *request.texture;
  WrapTargetDepth(target);
  // Texture and record each hold the owner, so the image stays alive whichever of them lets go
  // first.
  texture.lentDepthOwner = target.pooledDepthOwner;
  texture.lentDepth = target.pooledDepth;
  DeferredShadowResolve d;
  d.depth = target.pooledDepthOwner;
  d.push = *request.push;
  d.pushBytes = request.pushBytes;
  d.groupsX = request.groupsX;
  d.groupsY = request.groupsY;
  d.physicalBase = request.physicalBase;
  d.alignedPitch = request.push->destPitch;
  d.format = request.push->format;
  d.left = request.left;
  d.top = request.top;
  d.right = request.right;
  d.bottom = request.bottom;
  d.start = request.start;
  d.length = request.length;
  d.texture = &texture;
  d.pending = 1;
  DeferredShadowResolves().push_back(std::move(d));
  ++DeferralCounts().records;
  ++TheResolveCounters().deferredShadowResolves;
  WarnOnce(0x2F00, "deferred shadow resolves: the first %ux%u to %08X (its texture samples the target's depth in place)",
           request.push->size[0], request.push->size[1], request.physicalBase);
  // No texel is written here, yet later draws will sample the depth image through this texture, so
  // it is treated like a written one. From level 2 its base, rounded down to 4 KB (0x01A2B3C0
  // becomes 0x01A2B000), is listed once among the written textures; below that a full barrier is
  // issued right away.
  if (BarrierLevel() >= 2) {
    std::vector<uint32_t>& textures = Writes().textures;
    const uint32_t base = texture.base & ~0xFFFu;
    if (std::find(textures.begin(), textures.end(), base) == textures.end()) textures.push_back(base);
  } else {
    FullBarrier();
  }
}

// Reaches only the last record, so it has to follow its DeferShadowResolve before another is
// appended. Run compares CPU writes against this stamp.
void StampNewestDeferred(uint64_t stamp) {
  if (!DeferredShadowResolves().empty()) DeferredShadowResolves().back().stamp = stamp;
}

}  // namespace gpu::renderer
