#include "gpu/renderer/stand_ins.h"

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/upload_log.h"

namespace gpu::renderer {

size_t ReleaseCachedTextures() { return 0; }
size_t ReleaseScaledTextures() { return 0; }
void AdvanceTextureSlotEpoch() {}
void ResetScaledResolveMemory(bool) {}
void UploadLogFrameEnd(uint64_t frame) {
  if (UploadLog* log = TheUploadLog()) SetUploadLogWindow(*log, frame);
}

const ScaledResolveMemory* ScaledMemory() { return nullptr; }
void WantScaledCopy(uint32_t, uint32_t, uint64_t) {}
bool ScaledPageCurrent(uint32_t) { return false; }
bool SlotsCurrent(uint32_t, uint32_t, uint64_t) { return false; }
void MarkScaledSlotUsed(uint32_t) {}


bool TakeScaledWrite(EdramTarget&, uint32_t, uint32_t, bool, ResolvePush&) { return false; }
bool FindCachedTextureStore(uint32_t, ResolvePush&, VkImageView&, VkImageView&) { return false; }

TextureFrameCosts TakeTextureFrameCosts() { return {}; }
CachedTextureMemory CachedTextureBytes() { return {}; }
uint64_t ScaledResolveBytes() { return 0; }
ScaledCounters ScaledResolveCounters() { return {}; }
ShadowResolveCounts ShadowResolveCounters() { return {}; }
TextureSlotCacheCounts TextureSlotCacheCounters() { return {}; }

// The texture parts of the slots, scaled-memory and shadow work.
void Texture::StoreScaled(uint32_t, uint32_t, uint32_t) {}
// The deferred shadow resolves that name the texture forget it first.
void Texture::Release() {
  DropLentDepth(true);
  for (const auto& [swizzle, view] : views) Vk().destroyImageView(TheRenderer().device, view, nullptr);
  for (uint32_t i = 0; i < storageViewCount; ++i) Vk().destroyImageView(TheRenderer().device, storageViews[i], nullptr);
  views.clear();
  storageViewCount = 0;
  image.Destroy();
}
void Texture::Verify(uint64_t) {}
void HashPage(const Texture&, std::vector<uint64_t>& hashes) { hashes.clear(); }
void HashTexturePagesAtLoad(Texture&) {}
void LogDirtyPages(std::string&, const Texture&, std::set<std::string>&) {}
std::string DescribeResolveDest(uint32_t) { return "?"; }

}  // namespace gpu::renderer
