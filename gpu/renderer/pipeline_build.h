#pragma once
// One graphics pipeline from a PipelineJob: the vertex shader's module once per vertex
// shader, the pixel shader's fragment module once per variant, the key's render state as
// Vulkan's fixed-function state for dynamic rendering, created through the pipeline cache.
// Runs on a pipeline thread, or on "dfmnw-cp" without one; a record's module mutex is the only
// lock it holds while compiling, and never two at once.

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <string>

#include "gpu/renderer/pipelines.h"

namespace gpu::renderer {

// Bits 0-3 the colour slots with a target, 4-19 the interpolants the vertex shader writes
// (the lowest min(registers, 16) of them), 20 the alpha test.
uint32_t FragmentVariant(const PipelineKey& key, uint32_t interpolantsWritten, uint32_t pixelRegisterCount);
// "#define OUT{}\n" per target slot, "#define IN{}\n" per input, then "#define ALPHA_TEST\n".
std::string FragmentPreamble(uint32_t variant);

// The console's blend factor and operation numbers in Vulkan's terms.
VkBlendFactor BlendFactor(uint32_t console);
VkBlendOp BlendOp(uint32_t console);

// The create-info of a key and its parts, pointing into this record (not copyable).
struct GraphicsPipelineDescription {
  VkPipelineShaderStageCreateInfo stages[2]{};
  VkPipelineVertexInputStateCreateInfo vertexInput{};
  VkPipelineInputAssemblyStateCreateInfo inputAssembly{};
  VkPipelineViewportStateCreateInfo viewport{};
  VkPipelineRasterizationStateCreateInfo rasterization{};
  VkPipelineMultisampleStateCreateInfo multisample{};
  VkPipelineDepthStencilStateCreateInfo depthStencil{};
  std::array<VkPipelineColorBlendAttachmentState, 4> attachments{};
  VkPipelineColorBlendStateCreateInfo blend{};
  std::array<VkDynamicState, 7> dynamicStates{};
  VkPipelineDynamicStateCreateInfo dynamic{};
  std::array<VkFormat, 4> colorFormats{};
  VkPipelineRenderingCreateInfo rendering{};
  VkPipelineFragmentShadingRateStateCreateInfoKHR shadingRate{};
  VkGraphicsPipelineCreateInfo info{};

  GraphicsPipelineDescription() = default;
  GraphicsPipelineDescription(const GraphicsPipelineDescription&) = delete;
  GraphicsPipelineDescription& operator=(const GraphicsPipelineDescription&) = delete;
};
// Fills `out` from the key; a shading rate of 0 wide chains none.
void DescribeGraphicsPipeline(GraphicsPipelineDescription& out, const PipelineKey& key, VkPipelineLayout layout,
                              VkShaderModule vertex, VkShaderModule fragment, uint32_t shadingRateWidth,
                              uint32_t shadingRateHeight);

// Builds the job's pipeline (null on failure) and hands it to its PendingPipeline.
void BuildPipeline(const PipelineJob& job);

}  // namespace gpu::renderer
