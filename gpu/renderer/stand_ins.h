#pragma once
// What the renderer's later parts will do here, answered as they would before they exist: no
// pass ever opens, and set-up's steps of those parts do nothing and print nothing. A copy-mode
// draw resolves nothing. Each is replaced in place by the part that builds it.

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "gpu/render_scale.h"
#include "gpu/renderer/image_memory.h"
#include "gpu/renderer/renderer.h"

namespace gpu::renderer {

// Whether a dynamic-rendering pass is open in the open command buffer.
bool PassOpen();
// Ends the open pass, if any, with its closing barrier and job event.
void EndPass();

// Set-up's steps of the images, shaders, guest-memory and first-pictures parts.
void ChooseRenderScale();       // the render scale and its two lines
void StartImageMemoryThread();  // "dfmnw-memory", with the image pool on
void MakePlaceholderImages();   // the white images and the storage image, recorded

// The page's scaled slot forgets its owner when it is that texture (released).
struct Texture;
void ForgetScaledOwner(uint32_t page, const Texture* texture);
// Whether this resolve's slot step filled fresh slots.
bool FreshSlotsFilled();

// What the frame statistics read of the texture and scaled-memory parts: nothing loaded,
// nothing held, until they exist.
struct TextureFrameCosts {
  uint32_t loads = 0;
  double ms = 0;
  uint64_t bytes = 0;
  uint32_t scaled = 0;
};
TextureFrameCosts TakeTextureFrameCosts();  // this frame's loads; the next frame starts at 0
struct CachedTextureMemory {
  uint32_t count = 0;
  uint64_t bytes = 0;
  uint32_t aloneCount = 0;  // with an allocation of their own
  uint64_t aloneBytes = 0;
};
CachedTextureMemory CachedTextureBytes();
uint64_t ScaledResolveBytes();  // the pool, the page table and the scratch buffers
ScaledCounters ScaledResolveCounters();

// What the frame end's summaries read of the deferred shadow resolves and the texture-slot
// cache: nothing counted until those parts exist.
struct ShadowResolveCounts {
  uint64_t deferred = 0;
  uint64_t freshImages = 0;
  uint64_t copies = 0;
  uint64_t runsTexture = 0;
  uint64_t runsGuest = 0;
  uint64_t runsVertex = 0;
  uint64_t superseded = 0;
  uint64_t droppedCpu = 0;
  size_t pending = 0;      // waiting in the list now
  uint32_t images = 0;     // pooled depth images now
  uint64_t verifyRecorded = 0;
  uint32_t verifyTexels = 0;  // mod 2^32
  uint64_t verifyDiffer = 0;
  double verifyMaxDifference = 0;
};
ShadowResolveCounts ShadowResolveCounters();
struct TextureSlotCacheCounts {
  uint64_t lookups = 0;
  uint64_t kept = 0;
  uint64_t keptAfterWrite = 0;  // of the kept: checked after a write
  uint64_t keptByHash = 0;
  uint64_t stale = 0;
  uint64_t notKeepable = 0;
  uint64_t mismatches = 0;  // verification, since the start
  uint64_t raced = 0;       // checks that raced a write
};
TextureSlotCacheCounts TextureSlotCacheCounters();


}  // namespace gpu::renderer
