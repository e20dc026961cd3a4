/*
 * Compiles the GLSL to SPIR-V, builds a layout, pipeline and descriptor set used for this call
 * alone, records one dispatch through the harness and destroys what it made before returning.
 * Nothing is kept between calls, so results reach the caller only through the buffers and images
 * it bound, which stay the caller's to destroy. The order matters: the set must be written before
 * the command buffer binds it, and the objects must outlive the submitted work.
 */
#pragma once
// One compute dispatch of a GLSL text on the harness's device, for tests that check what a
// shader computes: its bindings are 0, 1, ... in the order given, one descriptor each, and it
// runs once under video output's queue mutex (the renderer submits under it too).
#include <vulkan/vulkan.h>

#include <mutex>
#include <string>
#include <vector>

#include "gpu/renderer/spirv_cache.h"
#include "tests/gpu/point_pipeline.h"
#include "tests/gpu/vulkan_harness.h"
#include "video/vulkan_context.h"

namespace compute_once {

// A non-null buffer decides the case: Run then ignores view and sampler. With a null buffer it
// writes an image descriptor, so type has to agree with whichever handle is set.
struct Binding {
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  VkBuffer buffer = VK_NULL_HANDLE;  // whole
  // The image must already be in the GENERAL layout, the one Run names in the descriptor; Run
  // records no layout transition.
  VkImageView view = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
};

// Empty when it ran; else the compiler's log or what failed.
inline std::string Run(const std::string& glsl, const std::vector<Binding>& bindings, uint32_t groups) {
  gpu::renderer::InitializeGlslang();
  std::vector<uint32_t> spirv;
  std::string error;
  gpu::renderer::CompileGlslToSpirv(spirv, glsl, gpu::renderer::kGlslangCompute, error, "");
  // Empty SPIR-V is the sign of failure. The prefix keeps the result non-empty even when the
  // compiler left no log, since callers read an empty string as success.
  if (spirv.empty()) return "compile: " + error;
  const VkDevice device = vk_harness::SharedContext().device;
  const VkShaderModule module = vk_harness::ShaderModule(spirv);
  if (module == VK_NULL_HANDLE) return "module";
  std::vector<VkDescriptorSetLayoutBinding> layoutBindings;
  std::vector<VkDescriptorPoolSize> sizes;
  // Types may repeat: Vulkan adds up pool entries of the same type, so two storage buffers give
  // two entries of 1 and room for both.
  for (uint32_t i = 0; i < bindings.size(); ++i) {
    layoutBindings.push_back({i, bindings[i].type, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
    sizes.push_back({bindings[i].type, 1});
  }
  VkDescriptorSetLayoutCreateInfo setInfo{};
  setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  setInfo.bindingCount = static_cast<uint32_t>(layoutBindings.size());
  setInfo.pBindings = layoutBindings.data();
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout);
  VkPipelineLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layoutInfo.setLayoutCount = 1;
  layoutInfo.pSetLayouts = &setLayout;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout);
  VkComputePipelineCreateInfo pipelineInfo{};
  pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  pipelineInfo.stage.module = module;
  pipelineInfo.stage.pName = "main";
  pipelineInfo.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline);
  VkDescriptorPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  poolInfo.maxSets = 1;
  poolInfo.poolSizeCount = static_cast<uint32_t>(sizes.size());
  poolInfo.pPoolSizes = sizes.data();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool);
  VkDescriptorSetAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  allocate.descriptorPool = pool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &setLayout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  vkAllocateDescriptorSets(device, &allocate, &set);
  // Sized up front because the writes hold pointers into these two vectors until
  // vkUpdateDescriptorSets; growing them in the loop could move the elements and leave earlier
  // pointers dangling.
  std::vector<VkDescriptorBufferInfo> buffers(bindings.size());
  std::vector<VkDescriptorImageInfo> images(bindings.size());
  std::vector<VkWriteDescriptorSet> writes;
  for (uint32_t i = 0; i < bindings.size(); ++i) {
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.dstBinding = i;
    w.descriptorCount = 1;
    w.descriptorType = bindings[i].type;
    if (bindings[i].buffer != VK_NULL_HANDLE) {
      buffers[i] = {bindings[i].buffer, 0, VK_WHOLE_SIZE};
      w.pBufferInfo = &buffers[i];
    } else {
      images[i] = {bindings[i].sampler, bindings[i].view, VK_IMAGE_LAYOUT_GENERAL};
      w.pImageInfo = &images[i];
    }
    writes.push_back(w);
  }
  vkUpdateDescriptorSets(device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
  {
    // The lock covers the submission alone. The destruction after this block needs the dispatch to
    // have finished by the time SubmitOnce returns.
    std::lock_guard queue(video::QueueMutex());
    vk_harness::SubmitOnce([&](VkCommandBuffer c) {
      vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
      vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
      // Counts workgroups, not invocations: with local_size_x = 64, 2 groups run 128 invocations.
      vkCmdDispatch(c, groups, 1, 1);
      // Makes the shader's writes visible to the host, so a test can read a mapped buffer
      // afterwards; waiting for the submission alone doesn't promise that.
      VkMemoryBarrier done{};
      done.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
      done.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
      done.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &done, 0,
                           nullptr, 0, nullptr);
    });
  }
  // Destroying the pool frees its descriptor set too, so the set has no call of its own.
  vkDestroyDescriptorPool(device, pool, nullptr);
  vkDestroyPipeline(device, pipeline, nullptr);
  vkDestroyPipelineLayout(device, layout, nullptr);
  vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
  vkDestroyShaderModule(device, module, nullptr);
  return "";
}

}  // namespace compute_once
