/*
 * Gives neutral answers that touch no state: counters, costs and memory use come back
 * value-initialised, the byte total as 0 and FreshSlotsFilled as false, while ForgetScaledOwner
 * ignores its arguments.
 */
#include "gpu/renderer/stand_ins.h"

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/upload_log.h"

namespace gpu::renderer {

void ForgetScaledOwner(uint32_t, const Texture*) {}
bool FreshSlotsFilled() { return false; }

TextureFrameCosts TakeTextureFrameCosts() { return {}; }
CachedTextureMemory CachedTextureBytes() { return {}; }
uint64_t ScaledResolveBytes() { return 0; }
ScaledCounters ScaledResolveCounters() { return {}; }
ShadowResolveCounts ShadowResolveCounters() { return {}; }
TextureSlotCacheCounts TextureSlotCacheCounters() { return {}; }


}  // namespace gpu::renderer
