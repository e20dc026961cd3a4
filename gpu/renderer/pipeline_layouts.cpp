/*
 * Turns the texture masks of a shader pair into Vulkan layouts and remembers the result. The six
 * masks form the map key, the key expands into a sorted binding list, and the list becomes a
 * push-descriptor set layout and a pipeline layout. Pairs with equal masks share one record,
 * however different their code is. The cache has no lock, so its calls have to stay on one thread.
 */
#include "gpu/renderer/pipeline_layouts.h"

#include <cstdio>

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/set0.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/vulkan_failure.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

uint32_t DeviceMaxPushDescriptors() {
  VkPhysicalDevicePushDescriptorPropertiesKHR push{};
  push.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR;
  VkPhysicalDeviceProperties2 properties{};
  properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  // The limit isn't in the core properties; the driver fills in the structure chained here.
  properties.pNext = &push;
  Vk().getPhysicalDeviceProperties2(TheRenderer().context->physicalDevice, &properties);
  return push.maxPushDescriptors;
}

// Expects a binding list already checked against the device's limit, and made from the same key,
// since the record's masks are copied from the key and not from the list.
std::unique_ptr<ShaderLayouts> MakeLayouts(const TextureBindingKey& key,
                                           const std::vector<VkDescriptorSetLayoutBinding>& bindings) {
  DeviceCommands& vk = Vk();
  const VkDevice device = TheRenderer().device;
  auto record = std::make_unique<ShaderLayouts>();
  for (int k = 0; k < 3; ++k) {
    record->vertexMasks[k] = key[k];
    record->pixelMasks[k] = key[3 + k];
  }
  VkDescriptorSetLayoutCreateInfo set{};
  set.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  set.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  set.bindingCount = static_cast<uint32_t>(bindings.size());
  set.pBindings = bindings.data();
  CheckVulkan("vkCreateDescriptorSetLayout(textures)",
              vk.createDescriptorSetLayout(device, &set, nullptr, &record->textureSetLayout));
  // The position in this array is the set number the shaders use: 0 for the shared set, 1 for the
  // textures.
  const VkDescriptorSetLayout sets[2] = {Set0().layout, record->textureSetLayout};
  // A single range covers both stages, so a push of these constants has to name both stage flags.
  const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, kDrawConstantsBytes};
  VkPipelineLayoutCreateInfo layout{};
  layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout.setLayoutCount = 2;
  layout.pSetLayouts = sets;
  layout.pushConstantRangeCount = 1;
  layout.pPushConstantRanges = &push;
  CheckVulkan("vkCreatePipelineLayout", vk.createPipelineLayout(device, &layout, nullptr, &record->pipelineLayout));
  return record;
}

}  // namespace

TextureBindingKey TextureBindingKeyOf(const Shader& vertex, const Shader& pixel) {
  const shader::TranslatedShader& v = vertex.translation;
  const shader::TranslatedShader& p = pixel.translation;
  // This order is relied on wherever the key is indexed: entry k is the vertex mask of kind k, and
  // entry 3 + k the pixel mask of the same kind.
  return {v.textures2D, v.textures3D, v.texturesCube, p.textures2D, p.textures3D, p.texturesCube};
}

// With key[1] = 0x5 and key[4] = 0x4 (both 3D), slot 0 gives binding 32 for the vertex stage and
// slot 2 gives binding 34 for both stages. A slot sampled by both shaders counts once against the
// device's limit, and the list holds at most 3 * 32 = 96 entries.
std::vector<VkDescriptorSetLayoutBinding> TextureBindings(const TextureBindingKey& key) {
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (uint32_t kind = 0; kind < 3; ++kind) {
    for (uint32_t slot = 0; slot < 32; ++slot) {
      const bool vertex = (key[kind] >> slot & 1) != 0;
      const bool pixel = (key[3 + kind] >> slot & 1) != 0;
      if (!vertex && !pixel) continue;
      VkDescriptorSetLayoutBinding b{};
      b.binding = kind * 32 + slot;
      b.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      b.descriptorCount = 1;
      b.stageFlags = (vertex ? VK_SHADER_STAGE_VERTEX_BIT : 0) | (pixel ? VK_SHADER_STAGE_FRAGMENT_BIT : 0);
      bindings.push_back(b);
    }
  }
  return bindings;
}

LayoutCache& Layouts() {
  static LayoutCache cache;
  return cache;
}

ShaderLayouts* GetPipelineLayout(const Shader* vertex, const Shader* pixel) {
  LayoutCache& cache = Layouts();
  // Consecutive draws often repeat a pair, and this skips building the key and searching the map.
  // A refused pair is answered here too, with null. Shaders are compared by address, so their
  // masks must not change once they have been asked about.
  if (cache.memoSet && cache.memoVertex == vertex && cache.memoPixel == pixel) return cache.memo;
  cache.memoSet = true;
  cache.memoVertex = vertex;
  cache.memoPixel = pixel;
  const TextureBindingKey key = TextureBindingKeyOf(*vertex, *pixel);
  // The lookup inserts an empty entry for a new key. Either a record or the refusal is then kept
  // in it, so neither the creation nor the message is repeated.
  LayoutEntry& entry = cache.map[key];
  if (entry.record == nullptr && !entry.refused) {
    const std::vector<VkDescriptorSetLayoutBinding> bindings = TextureBindings(key);
    if (cache.maxPushDescriptors == 0) cache.maxPushDescriptors = DeviceMaxPushDescriptors();
    // A push-descriptor set may hold no more than the device's limit: such a layout would be
    // invalid to create.
    if (bindings.size() > cache.maxPushDescriptors) {
      entry.refused = true;
      std::fprintf(stderr,
                   "[renderer] vs_%016llx ps_%016llx sample %u textures, more than the %u push descriptors this "
                   "device takes: their draws are skipped\n",
                   static_cast<unsigned long long>(vertex->key), static_cast<unsigned long long>(pixel->key),
                   static_cast<uint32_t>(bindings.size()), cache.maxPushDescriptors);
    } else {
      entry.record = MakeLayouts(key, bindings);
    }
  }
  // The record lives on the heap and its entry is never erased, so this plain pointer stays good
  // as the map grows.
  cache.memo = entry.record.get();
  return cache.memo;
}

}  // namespace gpu::renderer
