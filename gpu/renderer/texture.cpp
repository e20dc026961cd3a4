#include "gpu/renderer/texture.h"

#include "gpu/renderer/placeholders.h"
#include "gpu/renderer/state.h"

namespace gpu::renderer {

TextureMaps& TheTextures() {
  static TextureMaps maps;
  return maps;
}

TextureCounters& TextureCounts() {
  static TextureCounters counters;
  return counters;
}

VkImageView LoadTexture(uint32_t, uint32_t fetchDimension, VkSampler& sampler, TextureSlotRecord*) {
  const Placeholders& p = ThePlaceholders();
  sampler = TheRenderer().defaultSampler;
  return fetchDimension == kFetch3D ? p.white3d.view : fetchDimension == kFetchCube ? p.whiteCube.view : p.white2d.view;
}

bool DirectFormatSupported(VkFormat, bool) { return false; }

VkSampler GetSampler(const uint32_t*, uint32_t) { return TheRenderer().defaultSampler; }

VkImageView Texture::GetView(uint32_t) { return image.view; }

VkImageView GetFloatCopyView(VkImage, ViewCache&, bool, uint32_t) { return VK_NULL_HANDLE; }

void LogUpload(const Texture&, uint32_t, bool) {}

bool ScaledCopyCurrent(uint64_t, uint32_t, uint32_t, uint64_t) { return false; }

}  // namespace gpu::renderer
