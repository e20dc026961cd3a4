#pragma once
// Deferred shadow resolves: a 24-bit depth resolve of a 1600x1600 shadow map whose cached
// texture can sample the target's depth image in place. The resolve then lends the image to
// the texture and records what it would have dispatched; the part that writes guest memory
// runs only when something needs that memory (a draw fetching from it, a texture load or a
// later resolve over it, a pass taking the image back), or is dropped when the CPU wrote the
// memory first. Off unless DFMNW_SHADOW_DEFER asks for it. "dfmnw-cp" only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu/render_scale.h"
#include "gpu/renderer/pooled_depth.h"
#include "gpu/renderer/resolve_pipelines.h"

namespace gpu::renderer {

struct EdramTarget;
struct Texture;

// Since the start; the frame end's "[shadow]" summary reads them.
struct DeferralCounters {
  uint64_t records = 0;
  uint64_t guestRuns = 0;
  uint64_t textureRuns = 0;
  uint64_t guestDropped = 0;     // the CPU wrote the destination first
  uint64_t guestSuperseded = 0;  // a resolve with the same parameters rewrote it
  uint64_t guestForced = 0;      // a draw fetched from it
  uint64_t pooledImagesMade = 0;
  uint64_t freshImages = 0;
  uint64_t verifyDispatches = 0;
};
DeferralCounters& DeferralCounts();

// What the "[shadow]" summary prints: the counts since the start by its labels, the records in
// the list and the pooled images now, and the verification's totals so far.
struct ShadowResolveCounts {
  uint64_t deferred = 0;
  uint64_t freshImages = 0;
  uint64_t copies = 0;  // of a lent depth into the fresh image at a pass begin
  uint64_t runsTexture = 0;
  uint64_t runsGuest = 0;
  uint64_t runsVertex = 0;  // guest parts a draw's fetch forced
  uint64_t superseded = 0;
  uint64_t droppedCpu = 0;
  size_t pending = 0;
  uint32_t images = 0;
  uint64_t verifyRecorded = 0;
  uint32_t verifyTexels = 0;  // mod 2^32
  uint64_t verifyDiffer = 0;
  double verifyMaxDifference = 0;
};
ShadowResolveCounts ShadowResolveCounters();

struct DeferredShadowResolve {
  DepthHandle depth;
  ResolvePush push;
  uint32_t pushBytes = kResolvePushPlain;
  uint32_t groupsX = 0;
  uint32_t groupsY = 0;
  // What a later resolve compares to recognise the same one.
  uint32_t physicalBase = 0;
  uint32_t alignedPitch = 0;
  uint32_t format = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  // The destination range in guest memory.
  uint32_t start = 0;
  uint32_t length = 0;
  uint64_t stamp = 0;  // the guard's write stamp of the resolve
  Texture* texture = nullptr;
  uint8_t pending = 1;

  // The texture part stores the lent depth into the texture's own image; the guest part writes
  // guest memory, unless the CPU overwrote it since.
  void Run(bool texturePart, bool guestPart);
};

// In creation order.
std::vector<DeferredShadowResolve>& DeferredShadowResolves();
// Removes the records with neither a texture nor a pending guest part.
void PruneDeferredShadowResolves();
// Whether a pending guest part will still write some byte of the physical range [start, end).
bool DeferredShadowWritePending(uint32_t start, uint32_t end);

// Steps 1 and 2 of the enable rule: mode 0 or a switch that turns deferral off gives false,
// mode 2 allows only odd 120-frame windows.
bool ShadowDeferWindowOpen(uint32_t mode, bool switchedOff, uint64_t frame);
// Whether a shadow-map resolve may be deferred now; its line the first time it gets that far.
bool ShadowDeferEnabled();
// Sampled image, depth-stencil attachment and linear filtering (0x1201) among the features.
inline constexpr uint32_t kDepthInPlaceFeatures = 0x1201;
bool DepthSampleInPlaceSupported();

// What the deferral test needs to know about a resolve.
struct DeferralFacts {
  bool depthSource = false;
  uint32_t format = 0;
  uint32_t endian = 0;
  RenderScale scale;
  bool scaledWrite = false;
  const Texture* texture = nullptr;  // the cached texture of exactly the destination's base and layout
  uint32_t targetWidth = 0;  // host pixels
  uint32_t targetHeight = 0;
  int32_t left = 0, top = 0;
  uint32_t width = 0, height = 0;
  uint32_t texX = 0, texY = 0;  // the destination's offset into the texture
};
// The reason a resolve may not be deferred, or null when it may.
const char* WhyNotDeferred(const DeferralFacts& facts);

// The cached 2D texture laid out exactly as the destination (base, tiled pitch, 32-bit texels).
Texture* ExactCachedTexture(uint32_t physicalBase, uint32_t alignedPitch);

// The resolve's steps. Step 11: pending records over [start, end) are superseded when they
// match the new resolve, else their guest part runs first.
void RunOverlappingShadowResolves(uint32_t physicalBase, uint32_t alignedPitch, uint32_t format, int32_t left,
                                  int32_t top, int32_t right, int32_t bottom, uint32_t start, uint32_t end);
// Step 22: the lent depth of the texture and the deferral itself; true when deferred (the
// caller records no dispatch and no guard range).
struct DeferRequest {
  EdramTarget* target = nullptr;
  Texture* texture = nullptr;
  const ResolvePush* push = nullptr;
  uint32_t pushBytes = kResolvePushPlain;
  uint32_t groupsX = 0, groupsY = 0;
  uint32_t physicalBase = 0;
  uint32_t start = 0, length = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool deferred = false;
  bool wholeTexture = false;  // the store starts at the origin and covers the texture
};
void SettleLentDepth(const DeferRequest& request);
void DeferShadowResolve(const DeferRequest& request);
// The stamp step keeps the resolve's write stamp in the record it just made.
void StampNewestDeferred(uint64_t stamp);

// Texture loading's: the pending records over [address, address + size) run their guest part.
void RunDeferredShadowResolvesIn(uint32_t address, uint32_t size);

}  // namespace gpu::renderer
