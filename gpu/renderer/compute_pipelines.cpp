/*
 * Turns GLSL text or compiled SPIR-V into Vulkan compute pipelines and takes them down again.
 * CreateComputePipeline compiles the text, makes a push-descriptor set layout and a pipeline
 * layout, and leaves the last step to MakeComputePipeline, which can also be called alone to put
 * another shader over an existing layout. The device has to exist first, and the caller owns the
 * handles it gets back.
 */
#include "gpu/renderer/compute_pipelines.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/pipeline_cache.h"
#include "gpu/renderer/spirv_cache.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/vulkan_failure.h"

namespace gpu::renderer {

VkDescriptorSetLayoutBinding ComputeBinding(uint32_t binding, VkDescriptorType type) {
  VkDescriptorSetLayoutBinding b{};
  b.binding = binding;
  b.descriptorType = type;
  b.descriptorCount = 1;
  b.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  return b;
}

// The copies take their type and stage from the first binding, so guest memory has to come first
// in `bindings`. Two bindings with split memory give five in `out`. Whatever `out` held before is
// replaced, on the early return too.
void AddMemoryPartBindings(std::vector<VkDescriptorSetLayoutBinding>& out, const VkDescriptorSetLayoutBinding* bindings,
                           uint32_t count) {
  out.assign(bindings, bindings + count);
  if (!TheRenderer().splitMemory || count == 0) return;
  for (uint32_t part = 13; part <= 15; ++part) {
    VkDescriptorSetLayoutBinding copy = bindings[0];
    copy.binding = part;
    out.push_back(copy);
  }
}

void CreateComputePipeline(std::string_view source, const VkDescriptorSetLayoutBinding* bindings, uint32_t count,
                           uint32_t pushBytes, VkDescriptorSetLayout& setLayout, VkPipelineLayout& layout,
                           VkPipeline& pipeline, std::string_view preamble) {
  std::vector<uint32_t> spirv;
  std::string error;
  CompileGlslCached(spirv, source, kGlslangCompute, error, preamble);
  // Empty SPIR-V is the sign of failure here, with the reason in `error`. The flush comes before
  // the abort because abort need not write out buffered streams.
  if (spirv.empty()) {
    std::fprintf(stderr, "[renderer] compute shader failed:\n%s\n", error.c_str());
    std::fflush(stderr);
    std::abort();
  }
  DeviceCommands& vk = Vk();
  const VkDevice device = TheRenderer().device;

  VkDescriptorSetLayoutCreateInfo set{};
  set.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  // Lets the descriptors be pushed straight into the command buffer, so no descriptor pool or set
  // is allocated for these pipelines.
  set.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  set.bindingCount = count;
  set.pBindings = bindings;
  CheckVulkan("compute set layout", vk.createDescriptorSetLayout(device, &set, nullptr, &setLayout));

  const VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, pushBytes};
  VkPipelineLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layoutInfo.setLayoutCount = 1;
  layoutInfo.pSetLayouts = &setLayout;
  // Vulkan doesn't allow a push-constant range of size zero, so a shader without constants
  // declares no range and the pointer below is ignored.
  layoutInfo.pushConstantRangeCount = pushBytes > 0 ? 1 : 0;
  layoutInfo.pPushConstantRanges = &push;
  CheckVulkan("compute pipeline layout", vk.createPipelineLayout(device, &layoutInfo, nullptr, &layout));

  pipeline = MakeComputePipeline(spirv, layout, "compute pipeline");
}

VkPipeline MakeComputePipeline(const std::vector<uint32_t>& spirv, VkPipelineLayout layout, const char* what) {
  DeviceCommands& vk = Vk();
  const VkDevice device = TheRenderer().device;
  VkShaderModuleCreateInfo moduleInfo{};
  moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // Vulkan wants the size in bytes, and a SPIR-V word has four.
  moduleInfo.codeSize = spirv.size() * 4;
  moduleInfo.pCode = spirv.data();
  VkShaderModule module = VK_NULL_HANDLE;
  CheckVulkan("vkCreateShaderModule", vk.createShaderModule(device, &moduleInfo, nullptr, &module));

  VkComputePipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = module;
  info.stage.pName = "main";
  info.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  CheckVulkan(what, vk.createComputePipelines(device, PipelineCaches().cache, 1, &info, nullptr, &pipeline));
  // The pipeline holds what it needs of the module: every resolve variant and scale change
  // makes one, so it goes now.
  vk.destroyShaderModule(device, module, nullptr);
  return pipeline;
}

// Goes in the reverse order of creation. Vulkan ignores null handles, so a struct that was never
// filled may be passed. `p` keeps its old handle values, so it must not be used or destroyed again
// afterwards.
void DestroyComputePipeline(const ComputePipeline& p) {
  DeviceCommands& vk = Vk();
  const VkDevice device = TheRenderer().device;
  vk.destroyPipeline(device, p.pipeline, nullptr);
  vk.destroyPipelineLayout(device, p.layout, nullptr);
  vk.destroyDescriptorSetLayout(device, p.setLayout, nullptr);
}

}  // namespace gpu::renderer
