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
void UploadLogFrameEnd(uint64_t frame) {
  if (UploadLog* log = TheUploadLog()) SetUploadLogWindow(*log, frame);
}
void ShadowMapFrameEnd(uint64_t) {}


void RunOverlappingShadowResolves(uint32_t, uint32_t, uint32_t) {}
bool FindCachedTextureStore(uint32_t, ResolvePush&, VkImageView&, VkImageView&) { return false; }
bool DeferShadowResolve(EdramTarget&, const ResolvePush&) { return false; }
void CopyShadowMap(EdramTarget&) {}

TextureFrameCosts TakeTextureFrameCosts() { return {}; }
CachedTextureMemory CachedTextureBytes() { return {}; }
uint64_t ScaledResolveBytes() { return 0; }
ScaledCounters ScaledResolveCounters() { return {}; }
ShadowResolveCounts ShadowResolveCounters() { return {}; }
TextureSlotCacheCounts TextureSlotCacheCounters() { return {}; }

// The texture parts of the slots, scaled-memory and shadow work.
void Texture::DropLentDepth() { lentDepth = nullptr, lentDepthOwner.reset(); }
void Texture::Release() {
  for (const auto& [swizzle, view] : views) Vk().destroyImageView(TheRenderer().device, view, nullptr);
  for (uint32_t i = 0; i < storageViewCount; ++i) Vk().destroyImageView(TheRenderer().device, storageViews[i], nullptr);
  views.clear();
  storageViewCount = 0;
  image.Destroy();
}
void Texture::Verify(uint64_t) {}
void HashPage(const Texture&, std::vector<uint64_t>& hashes) { hashes.clear(); }
VkImageView LentDepthView(PooledDepth&, uint32_t) { return VK_NULL_HANDLE; }
void RunDeferredShadowResolvesIn(uint32_t, uint32_t) {}
void HashTexturePagesAtLoad(Texture&) {}
void LogDirtyPages(std::string&, const Texture&, std::set<std::string>&) {}
std::string DescribeResolveDest(uint32_t) { return "?"; }

}  // namespace gpu::renderer
