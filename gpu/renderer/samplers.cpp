/*
 * Translates the sampler bits of a fetch constant into a lookup key and a Vulkan description.
 * AnisotropyInForce is resolved first and its result goes to both other functions, which must
 * agree on the bits they read.
 */
#include "gpu/renderer/samplers.h"

#include <algorithm>

namespace gpu::renderer {
namespace {

VkSamplerAddressMode AddressMode(uint32_t clamp) {
  if (clamp == 0) return VK_SAMPLER_ADDRESS_MODE_REPEAT;
  if (clamp == 1) return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
  if (clamp <= 5) return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
}

float FetchAnisotropy(uint32_t field) {
  constexpr float kLevels[8] = {1, 1, 2, 4, 8, 16, 1, 1};
  return kLevels[field & 7];
}

}  // namespace

int32_t AnisotropyInForce(uint32_t format, int32_t setting, uint32_t automatic) {
  // The negative result makes SamplerCreateInfo use the fetch constant's own level.
  if (format == 22 || format == 23) return -1;
  return setting != 0 ? setting : static_cast<int32_t>(automatic);
}

uint64_t SamplerKey(const uint32_t w[6], uint32_t mipCount, int32_t anisotropyInForce) {
  // Each field has its own bits, so different states can't collide. State that SamplerCreateInfo
  // starts to read from the words has to be added here too, or two different samplers would share
  // a key. An anisotropy of -1 is kept as 0xFF.
  return uint64_t{(w[0] >> 10) & 0x1FF} | uint64_t{(w[3] >> 19) & 0xF} << 9 | uint64_t{w[5] & 3} << 13 |
         uint64_t{(w[3] >> 23) & 0x1F} << 15 | uint64_t{(w[4] >> 2) & 0xF} << 20 | uint64_t{mipCount & 0xFF} << 24 |
         uint64_t{static_cast<uint32_t>(anisotropyInForce) & 0xFF} << 32;
}

VkSamplerCreateInfo SamplerCreateInfo(const uint32_t w[6], uint32_t mipCount, int32_t anisotropyInForce,
                                      float deviceMaxAnisotropy) {
  VkSamplerCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  info.magFilter = ((w[3] >> 19) & 3) != 0 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.minFilter = ((w[3] >> 21) & 3) != 0 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  const uint32_t mipFilter = (w[3] >> 23) & 3;
  info.mipmapMode = mipFilter == 1 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = AddressMode((w[0] >> 10) & 7);
  info.addressModeV = AddressMode((w[0] >> 13) & 7);
  info.addressModeW = AddressMode((w[0] >> 16) & 7);
  // Otherwise both limits stay 0 and only the base level is sampled. The minimum is held to
  // mipCount so that it never exceeds the maximum.
  if (mipCount > 0 && mipFilter != 2) {
    info.minLod = static_cast<float>(std::min(mipCount, (w[4] >> 2) & 0xF));
    info.maxLod = static_cast<float>(mipCount);
  }
  // A positive level overrides the fetch constant; 0 or less reads its field, where 3 means 4x.
  float anisotropy = anisotropyInForce > 0 ? static_cast<float>(anisotropyInForce) : FetchAnisotropy(w[3] >> 25);
  anisotropy = std::min(anisotropy, deviceMaxAnisotropy);
  // Anisotropy of 1 has no effect, and point minification stays unfiltered.
  if (anisotropy > 1.0f && info.minFilter == VK_FILTER_LINEAR) {
    info.anisotropyEnable = VK_TRUE;
    info.maxAnisotropy = anisotropy;
  }
  info.borderColor = (w[5] & 3) == 1 ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  return info;
}

}  // namespace gpu::renderer
