/*
 * Turns a pipeline job, a state key with a vertex and a pixel shader, into a Vulkan graphics
 * pipeline. BuildPipeline gets the two shader modules, compiling them on first use, has the key
 * translated into create-info structures and hands the pipeline, or null on failure, to
 * FinishPipeline. Modules are kept in their Shader under its mutex, so several jobs can share
 * them. The pixel shader has one module for each variant, a bit mask that becomes a list of
 * defines in front of its source.
 */
#include "gpu/renderer/pipeline_build.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "gpu/renderer/clock.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/pipeline_cache.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/spirv_cache.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/vulkan_failure.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

// Stands for a whole blend word, not a field of one: the slot is written without blending.
constexpr uint32_t kBlendOff = 0xFFFFFFFF;

// Count has to stay below 32, or the shift is undefined.
uint32_t Bits(uint32_t word, int low, int count) { return (word >> low) & ((1u << count) - 1); }

// Reads four 3-bit fields in a row from compareBit: compare, fail, pass and depth fail. The front
// face starts at bit 8 and ends at 19, the back face takes 20 to 31. Three bits give 0 to 7, which
// are all valid values of both Vulkan enums. The masks are only fillers, because the pipeline
// makes them dynamic state.
VkStencilOpState StencilFace(uint32_t c, int compareBit) {
  VkStencilOpState face{};
  face.compareOp = static_cast<VkCompareOp>(Bits(c, compareBit, 3));
  face.failOp = static_cast<VkStencilOp>(Bits(c, compareBit + 3, 3));
  face.passOp = static_cast<VkStencilOp>(Bits(c, compareBit + 6, 3));
  face.depthFailOp = static_cast<VkStencilOp>(Bits(c, compareBit + 9, 3));
  face.compareMask = 0xFF;
  face.writeMask = 0xFF;
  return face;
}

// Null when the compile failed; aborts when Vulkan refuses the module.
VkShaderModule MakeModule(const std::vector<uint32_t>& spirv) {
  if (spirv.empty()) return VK_NULL_HANDLE;
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // In bytes, while the vector counts 32-bit words.
  info.codeSize = spirv.size() * 4;
  info.pCode = spirv.data();
  VkShaderModule module = VK_NULL_HANDLE;
  CheckVulkan("vkCreateShaderModule", Vk().createShaderModule(TheRenderer().device, &info, nullptr, &module));
  return module;
}

// Compiles once for each shader, whatever the outcome: after a failure the flag stays set and
// later calls return null without another attempt or message. The lock is held during the compile,
// so a second job waits for the result instead of compiling too.
VkShaderModule VertexModule(Shader& vertex) {
  std::lock_guard lock(vertex.moduleMutex);
  if (!vertex.vertexModuleTried) {
    vertex.vertexModuleTried = true;
    std::vector<uint32_t> spirv;
    std::string error;
    CompileGlslCached(spirv, vertex.translation.glsl, kGlslangVertex, error, {});
    if (spirv.empty())
      std::fprintf(stderr, "[renderer] vs_%016llx: GLSL compile failed:\n%s\n",
                   static_cast<unsigned long long>(vertex.key), error.c_str());
    vertex.vertexModule = MakeModule(spirv);
  }
  return vertex.vertexModule;
}

// Like VertexModule, but with one module for each variant. A failed compile is stored as null, so
// that variant isn't tried again.
VkShaderModule FragmentModule(Shader& pixel, uint32_t variant) {
  std::lock_guard lock(pixel.moduleMutex);
  if (const auto found = pixel.fragmentVariants.find(variant); found != pixel.fragmentVariants.end())
    return found->second;
  std::vector<uint32_t> spirv;
  std::string error;
  CompileGlslCached(spirv, pixel.translation.glsl, kGlslangFragment, error, FragmentPreamble(variant));
  if (spirv.empty())
    std::fprintf(stderr, "[renderer] ps_%016llx (variant %x): GLSL compile failed:\n%s\n",
                 static_cast<unsigned long long>(pixel.key), variant, error.c_str());
  const VkShaderModule module = MakeModule(spirv);
  pixel.fragmentVariants.emplace(variant, module);
  return module;
}

VkPipeline CreatePipeline(const PipelineJob& job, VkShaderModule vertex, VkShaderModule fragment) {
  const video::VulkanContext& context = *TheRenderer().context;
  // The create info points into this object, so it has to live until vkCreateGraphicsPipelines
  // returns.
  GraphicsPipelineDescription d;
  DescribeGraphicsPipeline(d, job.key, job.layout, vertex, fragment, context.shadingRateWidth,
                           context.shadingRateHeight);
  VkPipeline pipeline = VK_NULL_HANDLE;
  const VkResult result =
      Vk().createGraphicsPipelines(TheRenderer().device, PipelineCaches().cache, 1, &d.info, nullptr, &pipeline);
  if (result == VK_SUCCESS) return pipeline;
  std::fprintf(stderr, "[renderer] pipeline vs %016llx ps %016llx failed: %d\n",
               static_cast<unsigned long long>(job.key.vertexShader),
               static_cast<unsigned long long>(job.key.pixelShader), static_cast<int>(result));
  return VK_NULL_HANDLE;
}

}  // namespace

// Packs what the pixel shader's source depends on: bits 0 to 3 for the bound colour slots, 4 to 19
// for the interpolants, 20 for the alpha test. With slot 0 bound, interpolants 0x7 written, two
// pixel registers and state bit 5 set, the result is 0x100031.
uint32_t FragmentVariant(const PipelineKey& key, uint32_t interpolantsWritten, uint32_t pixelRegisterCount) {
  uint32_t variant = 0;
  for (uint32_t slot = 0; slot < 4; ++slot)
    if (key.colorFormats[slot] != 0) variant |= 1u << slot;
  // Interpolants beyond the pixel shader's registers are masked off, so vertex shaders that differ
  // only there share a variant. The cap of 16 keeps the mask clear of bit 20.
  const uint32_t inputs = std::min<uint32_t>(pixelRegisterCount, 16);
  variant |= (interpolantsWritten & ((1u << inputs) - 1)) << 4;
  if ((key.stateBits & (1u << 5)) != 0) variant |= 1u << 20;
  return variant;
}

// The reverse of FragmentVariant's packing: 0x100031 gives OUT0, IN0, IN1 and ALPHA_TEST. A bit
// added there needs its define here, or two variants would compile the same source.
std::string FragmentPreamble(uint32_t variant) {
  std::string preamble;
  for (uint32_t slot = 0; slot < 4; ++slot)
    if ((variant >> slot & 1) != 0) preamble += fmt::format("#define OUT{}\n", slot);
  for (uint32_t i = 0; i < 16; ++i)
    if ((variant >> (4 + i) & 1) != 0) preamble += fmt::format("#define IN{}\n", i);
  if ((variant >> 20 & 1) != 0) preamble += "#define ALPHA_TEST\n";
  return preamble;
}

VkBlendFactor BlendFactor(uint32_t console) {
  static constexpr VkBlendFactor kFactors[17] = {
      VK_BLEND_FACTOR_ZERO,
      VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_SRC_COLOR,
      VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
      VK_BLEND_FACTOR_SRC_ALPHA,
      VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
      VK_BLEND_FACTOR_DST_COLOR,
      VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
      VK_BLEND_FACTOR_DST_ALPHA,
      VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
      VK_BLEND_FACTOR_CONSTANT_COLOR,
      VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
      VK_BLEND_FACTOR_CONSTANT_ALPHA,
      VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA,
      VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
  };
  // The field is five bits wide, so values 17 to 31 can arrive; they count as one.
  return console < 17 ? kFactors[console] : VK_BLEND_FACTOR_ONE;
}

VkBlendOp BlendOp(uint32_t console) {
  switch (console) {
    case 1: return VK_BLEND_OP_SUBTRACT;
    case 2: return VK_BLEND_OP_MIN;
    case 3: return VK_BLEND_OP_MAX;
    case 4: return VK_BLEND_OP_REVERSE_SUBTRACT;
    // Covers 0 and the unlisted values 5 to 7 of the 3-bit field.
    default: return VK_BLEND_OP_ADD;
  }
}

// Fills d without calling Vulkan. Fields that don't apply are left untouched, so d should arrive
// freshly initialised. Its structures point at one another, so it must not be copied or moved
// between this call and the pipeline's creation.
void DescribeGraphicsPipeline(GraphicsPipelineDescription& d, const PipelineKey& key, VkPipelineLayout layout,
                              VkShaderModule vertex, VkShaderModule fragment, uint32_t shadingRateWidth,
                              uint32_t shadingRateHeight) {
  const VkShaderModule modules[2] = {vertex, fragment};
  const VkShaderStageFlagBits stages[2] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT};
  for (int i = 0; i < 2; ++i) {
    d.stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    d.stages[i].stage = stages[i];
    d.stages[i].module = modules[i];
    d.stages[i].pName = "main";
  }
  // The shaders fetch their vertices from guest memory themselves.
  d.vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  d.inputAssembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  d.inputAssembly.topology = static_cast<VkPrimitiveTopology>(key.topology);
  d.inputAssembly.primitiveRestartEnable = key.primitiveRestart != 0 ? VK_TRUE : VK_FALSE;
  d.viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  // Only the counts are fixed here; the rectangles are dynamic state.
  d.viewport.viewportCount = 1;
  d.viewport.scissorCount = 1;

  // Bits 0 and 1 are the cull mode with Vulkan's own values, bit 2 clockwise front faces, bit 3
  // depth clamp and bit 4 depth bias. Bit 5, the alpha test, isn't read here because it goes into
  // the shader variant.
  const uint32_t state = key.stateBits;
  d.rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  d.rasterization.depthClampEnable = (state >> 3 & 1) != 0 ? VK_TRUE : VK_FALSE;
  d.rasterization.polygonMode = VK_POLYGON_MODE_FILL;
  d.rasterization.cullMode = state & 3;
  d.rasterization.frontFace = (state >> 2 & 1) != 0 ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
  d.rasterization.depthBiasEnable = (state >> 4 & 1) != 0 ? VK_TRUE : VK_FALSE;
  d.rasterization.lineWidth = 1.0f;
  d.multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  d.multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

  d.depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  if (key.depthFormat != 0) {  // no depth or stencil test without a depth target
    const uint32_t c = key.depthControl;
    d.depthStencil.depthTestEnable = (c >> 1 & 1) != 0 ? VK_TRUE : VK_FALSE;
    // Writes need the test bit as well: a depthControl of 4, write without test, turns both off.
    d.depthStencil.depthWriteEnable = (c >> 1 & 1) != 0 && (c >> 2 & 1) != 0 ? VK_TRUE : VK_FALSE;
    d.depthStencil.depthCompareOp = static_cast<VkCompareOp>(Bits(c, 4, 3));
    d.depthStencil.stencilTestEnable = (c & 1) != 0 ? VK_TRUE : VK_FALSE;
    d.depthStencil.front = StencilFace(c, 8);
    // Without bit 7 both faces share the front state, and bits 20 to 31 are ignored.
    d.depthStencil.back = (c >> 7 & 1) != 0 ? StencilFace(c, 20) : d.depthStencil.front;
  }

  for (uint32_t slot = 0; slot < 4; ++slot) {
    d.colorFormats[slot] = static_cast<VkFormat>(key.colorFormats[slot]);
    // The slot stays in the array as an undefined format, so the slots after it keep their
    // numbers.
    if (key.colorFormats[slot] == 0) continue;
    VkPipelineColorBlendAttachmentState& a = d.attachments[slot];
    // Four bits for each slot: a mask of 0xF3 lets slot 0 write red and green and slot 1 all four
    // channels.
    a.colorWriteMask = (key.colorWriteMask >> (4 * slot)) & 0xF;
    const uint32_t b = key.blend[slot];
    if (b == kBlendOff) continue;
    a.blendEnable = VK_TRUE;
    // Each half of the word has the source factor in bits 0 to 4, the operation in 5 to 7 and the
    // destination in 8 to 12; colour is the low half, alpha the high one. 0x00010706 blends colour
    // by source alpha and one minus source alpha, and takes alpha from the source.
    a.srcColorBlendFactor = BlendFactor(Bits(b, 0, 5));
    a.dstColorBlendFactor = BlendFactor(Bits(b, 8, 5));
    a.colorBlendOp = BlendOp(Bits(b, 5, 3));
    a.srcAlphaBlendFactor = BlendFactor(Bits(b, 16, 5));
    a.dstAlphaBlendFactor = BlendFactor(Bits(b, 24, 5));
    a.alphaBlendOp = BlendOp(Bits(b, 21, 3));
  }
  d.blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  d.blend.attachmentCount = 4;
  d.blend.pAttachments = d.attachments.data();

  // The draw commands have to set each of these before drawing, since the pipeline's own values
  // for them are ignored.
  d.dynamicStates = {VK_DYNAMIC_STATE_VIEWPORT,           VK_DYNAMIC_STATE_SCISSOR,
                     VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
                     VK_DYNAMIC_STATE_STENCIL_REFERENCE,    VK_DYNAMIC_STATE_BLEND_CONSTANTS,
                     VK_DYNAMIC_STATE_DEPTH_BIAS};
  d.dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  d.dynamic.dynamicStateCount = static_cast<uint32_t>(d.dynamicStates.size());
  d.dynamic.pDynamicStates = d.dynamicStates.data();

  d.rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
  // Must equal the count BeginPass gives to vkCmdBeginRendering, which is also four.
  d.rendering.colorAttachmentCount = 4;
  d.rendering.pColorAttachmentFormats = d.colorFormats.data();
  d.rendering.depthAttachmentFormat = static_cast<VkFormat>(key.depthFormat);
  // One format serves both aspects, so a depth target's format has to include stencil.
  d.rendering.stencilAttachmentFormat = static_cast<VkFormat>(key.depthFormat);
  // A width of zero leaves the structure out of the chain. With it, both combiners keep their
  // first input, so the pipeline's own fragment size is the one that applies.
  if (shadingRateWidth != 0) {
    d.shadingRate.sType = VK_STRUCTURE_TYPE_PIPELINE_FRAGMENT_SHADING_RATE_STATE_CREATE_INFO_KHR;
    d.shadingRate.fragmentSize = {shadingRateWidth, shadingRateHeight};
    d.shadingRate.combinerOps[0] = VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR;
    d.shadingRate.combinerOps[1] = VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR;
    d.rendering.pNext = &d.shadingRate;
  }

  d.info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  d.info.pNext = &d.rendering;
  d.info.stageCount = 2;
  d.info.pStages = d.stages;
  d.info.pVertexInputState = &d.vertexInput;
  d.info.pInputAssemblyState = &d.inputAssembly;
  d.info.pViewportState = &d.viewport;
  d.info.pRasterizationState = &d.rasterization;
  d.info.pMultisampleState = &d.multisample;
  d.info.pDepthStencilState = &d.depthStencil;
  d.info.pColorBlendState = &d.blend;
  d.info.pDynamicState = &d.dynamic;
  d.info.layout = layout;
}

// Every path ends in FinishPipeline, so the pending entry gets its answer even when a shader is
// absent, a compile fails or Vulkan refuses the pipeline; it is null in those cases.
void BuildPipeline(const PipelineJob& job) {
  const int64_t start = NowNs();
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (job.vertex != nullptr && job.pixel != nullptr) {
    const VkShaderModule vertex = VertexModule(*job.vertex);
    if (vertex != VK_NULL_HANDLE) {
      // Depends on both shaders and the key, so one pixel shader can need several modules.
      const uint32_t variant =
          FragmentVariant(job.key, job.vertex->translation.interpolantsWritten, job.pixel->translation.registerCount);
      const VkShaderModule fragment = FragmentModule(*job.pixel, variant);
      if (fragment != VK_NULL_HANDLE) pipeline = CreatePipeline(job, vertex, fragment);
    }
  }
  // Counts finished jobs, failed ones included.
  PipelinesBuilt.fetch_add(1);
  double ms = 0;
  // The time covers compiling and any wait for another job that holds a shader's mutex.
  AddMsSince(ms, start);
  FinishPipeline(*job.pending, pipeline, ms);
}

}  // namespace gpu::renderer
