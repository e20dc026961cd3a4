#pragma once
// The renderer's own compute shaders, GLSL text in the program: one call turns a text into a
// ready pipeline with its own push-descriptor set layout and pipeline layout, through the
// SPIR-V cache and the pipeline cache. Every failure ends the process. "dfmnw-cp" only.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace gpu::renderer {

struct ComputePipeline {
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
};

// A storage-buffer, storage-image or sampled-image binding for the compute stage.
VkDescriptorSetLayoutBinding ComputeBinding(uint32_t binding, VkDescriptorType type);

// The bindings, and when guest memory is split three copies of the first as 13, 14 and 15.
void AddMemoryPartBindings(std::vector<VkDescriptorSetLayoutBinding>& out, const VkDescriptorSetLayoutBinding* bindings,
                           uint32_t count);

// Compiles `source` with `preamble` ahead of it and makes the three objects, or prints
// "[renderer] compute shader failed:" with the compiler's log and aborts.
void CreateComputePipeline(std::string_view source, const VkDescriptorSetLayoutBinding* bindings, uint32_t count,
                           uint32_t pushBytes, VkDescriptorSetLayout& setLayout, VkPipelineLayout& layout,
                           VkPipeline& pipeline, std::string_view preamble);

// The pipeline of compiled SPIR-V over `layout`, through the pipeline cache; its shader module
// is destroyed once the pipeline exists. A failure prints "[renderer] <what> failed: %d" (or
// vkCreateShaderModule's) and aborts.
VkPipeline MakeComputePipeline(const std::vector<uint32_t>& spirv, VkPipelineLayout layout, const char* what);

// The three objects of CreateComputePipeline, once no command buffer that uses them is still
// pending (MakeComputePipeline kept no shader module).
void DestroyComputePipeline(const ComputePipeline& pipeline);

}  // namespace gpu::renderer
