#pragma once
// Set 1 of a translated shader pair: one combined image sampler for every fetch slot and kind
// either shader samples, as push descriptors, and the pipeline layout joining it to set 0 and
// the 116-byte push constants. One record per distinct combination, made once, never freed.
// "dfmnw-cp" only.

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace gpu::renderer {

struct Shader;

inline constexpr uint32_t kDrawConstantsBytes = 116;

struct ShaderLayouts {
  VkDescriptorSetLayout textureSetLayout = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  uint32_t vertexMasks[3] = {};  // 2D, 3D, cube
  uint32_t pixelMasks[3] = {};
};

// The vertex shader's 2D, 3D and cube masks, then the pixel shader's.
using TextureBindingKey = std::array<uint32_t, 6>;
TextureBindingKey TextureBindingKeyOf(const Shader& vertex, const Shader& pixel);

// Binding k * 32 + i for kind k and slot i, in increasing order, with the stages that sample it.
std::vector<VkDescriptorSetLayoutBinding> TextureBindings(const TextureBindingKey& key);

struct LayoutEntry {
  std::unique_ptr<ShaderLayouts> record;
  bool refused = false;  // more bindings than the device pushes: no layout, draws skipped
};

struct LayoutCache {
  std::map<TextureBindingKey, LayoutEntry> map;
  bool memoSet = false;
  const Shader* memoVertex = nullptr;
  const Shader* memoPixel = nullptr;
  ShaderLayouts* memo = nullptr;
  uint32_t maxPushDescriptors = 0;  // read from the device at the first layout
};
LayoutCache& Layouts();

// The pair's layouts; null when the pair samples more textures than a push-descriptor set
// holds on this device (told once per combination). Aborts when Vulkan refuses one.
ShaderLayouts* GetPipelineLayout(const Shader* vertex, const Shader* pixel);

}  // namespace gpu::renderer
