#pragma once
// Samplers by guest state: the fetch constant's filters, clamp modes, border colour, mip
// range and anisotropy, with the anisotropy the setting puts in force. The key and the create
// information are pure functions of the words, the mip count, the setting and the device's
// limits; GetSampler (texture.h) makes each distinct one once for the run.

#include <vulkan/vulkan.h>

#include <cstdint>

namespace gpu::renderer {

// The anisotropy in force for a texture of that guest format: the setting when it isn't 0 (a
// negative one stands for the game's own), else the device's automatic level; -1 for depth.
int32_t AnisotropyInForce(uint32_t format, int32_t setting, uint32_t automatic);

uint64_t SamplerKey(const uint32_t words[6], uint32_t mipCount, int32_t anisotropyInForce);

VkSamplerCreateInfo SamplerCreateInfo(const uint32_t words[6], uint32_t mipCount, int32_t anisotropyInForce,
                                      float deviceMaxAnisotropy);

}  // namespace gpu::renderer
