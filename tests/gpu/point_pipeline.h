/*
 * Builds shader modules from SPIR-V words and a fixed pipeline that rasterizes points into a
 * target one texel high. The modules go into the pipeline along with the caller's layout, render
 * pass and blend states, and they must all belong to the same device. The caller owns what is
 * returned; once the pipeline exists the modules may be destroyed.
 */
#pragma once
// A graphics pipeline that draws a point list into a row of `width` texels, with no vertex
// buffers (its vertex shader reads what it needs from descriptors), for the device tests that
// draw one point per value they read back.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

#include "tests/gpu/vulkan_harness.h"

namespace vk_harness {

// `device` null means the shared context's (so for the other helpers below).
inline VkShaderModule ShaderModule(const std::vector<uint32_t>& spirv, VkDevice device = VK_NULL_HANDLE) {
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // Vulkan wants the size in bytes, four for each SPIR-V word.
  info.codeSize = spirv.size() * 4;
  info.pCode = spirv.data();
  VkShaderModule module = VK_NULL_HANDLE;
  vkCreateShaderModule(device != VK_NULL_HANDLE ? device : SharedContext().device, &info, nullptr, &module);
  return module;
}

// The blend state of each of the render pass's colour targets; null on failure.
inline VkPipeline PointListPipeline(VkPipelineLayout layout, VkRenderPass pass, VkShaderModule vertex,
                                    VkShaderModule fragment, uint32_t width,
                                    const std::vector<VkPipelineColorBlendAttachmentState>& blends,
                                    VkDevice device = VK_NULL_HANDLE) {
  VkPipelineShaderStageCreateInfo stages[2]{};
  for (int i = 0; i < 2; ++i) {
    stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[i].module = i == 0 ? vertex : fragment;
    stages[i].pName = "main";
  }
  VkPipelineVertexInputStateCreateInfo vertexInput{};
  vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  VkPipelineInputAssemblyStateCreateInfo inputAssembly{};
  inputAssembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  inputAssembly.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
  // Clip space maps onto width by 1 texels, so the vertex shader places point i at x = (i + 0.5) /
  // width * 2 - 1 and y = 0. With a width of 4, point 1 goes to -0.25, which lands on 1.5, the
  // centre of texel 1.
  const VkViewport viewport{0.0f, 0.0f, float(width), 1.0f, 0.0f, 1.0f};
  // No dynamic state is given, so the viewport and scissor are baked in and another width needs
  // another pipeline.
  const VkRect2D scissor{{0, 0}, {width, 1}};
  VkPipelineViewportStateCreateInfo viewportState{};
  viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewportState.viewportCount = 1;
  viewportState.pViewports = &viewport;
  viewportState.scissorCount = 1;
  viewportState.pScissors = &scissor;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  // Must be 1.0 unless the device enabled wide lines, even though no lines are drawn.
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  // The render pass's colour targets must be single-sampled to match.
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendStateCreateInfo blendState{};
  blendState.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  // The count has to equal the subpass's colour attachments. An entry left at zero has an empty
  // write mask and writes nothing, so callers must set colorWriteMask.
  blendState.attachmentCount = static_cast<uint32_t>(blends.size());
  blendState.pAttachments = blends.data();
  // The subpass stays 0, and no depth state is given, which suits a subpass without a depth
  // attachment.
  VkGraphicsPipelineCreateInfo pipelineInfo{};
  pipelineInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  pipelineInfo.stageCount = 2;
  pipelineInfo.pStages = stages;
  pipelineInfo.pVertexInputState = &vertexInput;
  pipelineInfo.pInputAssemblyState = &inputAssembly;
  pipelineInfo.pViewportState = &viewportState;
  pipelineInfo.pRasterizationState = &raster;
  pipelineInfo.pMultisampleState = &multisample;
  pipelineInfo.pColorBlendState = &blendState;
  pipelineInfo.layout = layout;
  pipelineInfo.renderPass = pass;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (vkCreateGraphicsPipelines(device != VK_NULL_HANDLE ? device : SharedContext().device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline) !=
      VK_SUCCESS)
    return VK_NULL_HANDLE;
  return pipeline;
}

}  // namespace vk_harness
