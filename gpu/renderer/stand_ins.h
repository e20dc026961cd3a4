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

// The scaled-resolve memory: none until it exists, so every capture reads guest memory at
// 1x. A page is current when its slot's copy is what the guest wrote last.
struct ScaledResolveMemory {
  RenderScale scale;
  VkDescriptorBufferInfo pool{};
  VkDescriptorBufferInfo table{};
  uint32_t slotWords = 0;
};
const ScaledResolveMemory* ScaledMemory();
// Records a range whose resolves should keep their scaled copies until `frame`.
void WantScaledCopy(uint32_t base, uint32_t size, uint64_t frame);
bool ScaledPageCurrent(uint32_t page);
// Whether every page of a texture's range can be read from the scaled pool.
bool SlotsCurrent(uint32_t base, uint32_t size, uint64_t key);
void MarkScaledSlotUsed(uint32_t page);
// The page's scaled slot forgets its owner when it is that texture (released).
struct Texture;
void ForgetScaledOwner(uint32_t page, const Texture* texture);
// Whether a range that wants scaled copies, other than that texture itself, overlaps [start, +length).
bool ScaledWantedElsewhere(uint32_t start, uint32_t length, uint32_t base, uint32_t size, uint64_t key);
// Whether this resolve's slot step filled fresh slots.
bool FreshSlotsFilled();
// After the scaled texture is chosen: held pages not owned by the texture taking the store
// alone are filled and lose their owner.
void FillHeldPages(const Texture* alone);

// The resolve's steps of later parts, each answering "nothing to do" until its part exists.
struct EdramTarget;
struct ResolvePush;
// Takes the scaled slots of the range and fills the scaled fields of the push constants when
// the resolve writes scaled data.
bool TakeScaledWrite(EdramTarget& target, uint32_t start, uint32_t end, bool wholeBlocks, ResolvePush& push);
// The cached textures that take the resolve's texels (the texture fields of the push
// constants and bindings 4 and 5); none yet.
bool FindCachedTextureStore(uint32_t destination, ResolvePush& push, VkImageView& direct, VkImageView& scaled);

// The frame end's steps of the textures, scaled-memory and shadow parts.
void ResetScaledResolveMemory(bool free);      // freed (at 1x) and set up again at its next use
void UploadLogFrameEnd(uint64_t frame);        // "[upload]" summary and the log's window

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
