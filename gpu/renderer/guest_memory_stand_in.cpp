/*
 * Chooses memory types from the device's reported table and builds set 0's descriptor layout for
 * the shader and pipeline code, both from `TheRenderer()`'s state.
 */
#include "gpu/renderer/guest_memory_stand_in.h"

#include <vector>

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/vulkan_failure.h"

namespace gpu::renderer {

// With types 1 and 2 allowed and the wanted flags only on type 2, the first pass returns 2. If
// neither has them, the second returns 1, so a result alone doesn't prove the flags.
uint32_t FindMemoryType(uint32_t allowedBits, VkMemoryPropertyFlags wanted) {
  const VkPhysicalDeviceMemoryProperties& memory = TheRenderer().facts.memory;
  for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
    if ((allowedBits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
    if ((allowedBits & (1u << i)) != 0) return i;
  return 0;
}

VkDescriptorSetLayout Set0Layout() {
  // Built once and kept: the device and `splitMemory` must be settled before the first call, as a
  // later change doesn't reach this layout.
  static const VkDescriptorSetLayout layout = [] {
    const VkShaderStageFlags stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    std::vector<VkDescriptorSetLayoutBinding> bindings = {
        {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages, nullptr},
        {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, stages, nullptr},
        {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages, nullptr}};
    if (TheRenderer().splitMemory)
      for (uint32_t part = 13; part <= 15; ++part)
        bindings.push_back({part, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages, nullptr});
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout made = VK_NULL_HANDLE;
    CheckVulkan("set 0 layout", Vk().createDescriptorSetLayout(TheRenderer().device, &info, nullptr, &made));
    return made;
  }();
  return layout;
}

}  // namespace gpu::renderer
