/*
 * Takes textures out of the cache. ReleaseWhere walks the key map, which owns them, and calls
 * Release on each one the predicate doesn't keep before erasing its entry. That order matters:
 * Release clears the bare pointers held by the other maps and destroys the Vulkan objects while
 * the Texture still exists. Vulkan requires that no pending GPU work still uses those views and
 * images.
 */
#include "gpu/renderer/texture_release.h"

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture.h"

namespace gpu::renderer {
namespace {

// Removes the map's entry at `base` only when it is this texture: another texture may have
// taken the base since.
template <typename Map>
void EraseIfOwn(Map& map, uint32_t base, const Texture* texture) {
  const auto it = map.find(base);
  if (it != map.end() && it->second == texture) map.erase(it);
}

template <typename Keep>
size_t ReleaseWhere(Keep keep) {
  auto& byKey = TheTextures().byKey;
  size_t released = 0;
  for (auto it = byKey.begin(); it != byKey.end();) {
    if (keep(*it->second)) {
      ++it;
      continue;
    }
    it->second->Release();
    it = byKey.erase(it);
    ++released;
  }
  return released;
}

}  // namespace

void Texture::Release() {
  // The default argument says the contents are being replaced, so the lent depth isn't first
  // stored into an image about to be destroyed.
  DropLentDepth();
  TextureMaps& maps = TheTextures();
  EraseIfOwn(maps.directByBase, base, this);
  EraseIfOwn(maps.orderedDirect, base, this);
  EraseIfOwn(maps.scaledStores, base, this);
  if (scaled != 0 && ScaledMemory() != nullptr) {
    const uint64_t end = uint64_t{base} + length;
    // Visits every 4 KB page the range touches, a partly covered last one included: base 0x10000
    // with length 0x1800 gives pages 0x10 and 0x11. Otherwise a page would keep a pointer to a
    // freed texture.
    for (uint64_t page = base >> 12; page << 12 < end; ++page) ForgetScaledOwner(static_cast<uint32_t>(page), this);
  }
  DeviceCommands& vk = Vk();
  const VkDevice device = TheRenderer().device;
  for (const auto& [swizzle, view] : views) vk.destroyImageView(device, view, nullptr);
  views.clear();
  for (uint32_t i = 0; i < storageViewCount; ++i) {
    vk.destroyImageView(device, storageViews[i], nullptr);
    storageViews[i] = VK_NULL_HANDLE;
  }
  storageViewCount = 0;
  image.Destroy();
}

size_t ReleaseCachedTextures() {
  return ReleaseWhere([](const Texture&) { return false; });
}

size_t ReleaseScaledTextures() {
  return ReleaseWhere([](const Texture& t) { return t.scaled == 0; });
}

}  // namespace gpu::renderer
