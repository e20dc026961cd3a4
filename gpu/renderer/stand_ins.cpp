#include "gpu/renderer/stand_ins.h"

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/upload_log.h"

namespace gpu::renderer {

void ResetScaledResolveMemory(bool) {}
void UploadLogFrameEnd(uint64_t frame) {
  if (UploadLog* log = TheUploadLog()) SetUploadLogWindow(*log, frame);
}

const ScaledResolveMemory* ScaledMemory() { return nullptr; }
void WantScaledCopy(uint32_t, uint32_t, uint64_t) {}
bool ScaledPageCurrent(uint32_t) { return false; }
bool SlotsCurrent(uint32_t, uint32_t, uint64_t) { return false; }
void MarkScaledSlotUsed(uint32_t) {}
void ForgetScaledOwner(uint32_t, const Texture*) {}
bool ScaledWantedElsewhere(uint32_t, uint32_t, uint32_t, uint32_t, uint64_t) { return false; }
bool FreshSlotsFilled() { return false; }
void FillHeldPages(const Texture*) {}


bool TakeScaledWrite(EdramTarget&, uint32_t, uint32_t, bool, ResolvePush&) { return false; }
bool FindCachedTextureStore(uint32_t, ResolvePush&, VkImageView&, VkImageView&) { return false; }

TextureFrameCosts TakeTextureFrameCosts() { return {}; }
CachedTextureMemory CachedTextureBytes() { return {}; }
uint64_t ScaledResolveBytes() { return 0; }
ScaledCounters ScaledResolveCounters() { return {}; }
ShadowResolveCounts ShadowResolveCounters() { return {}; }
TextureSlotCacheCounts TextureSlotCacheCounters() { return {}; }

// The texture parts of the scaled-memory and shadow work.
void Texture::StoreScaled(uint32_t, uint32_t, uint32_t) {}

}  // namespace gpu::renderer
