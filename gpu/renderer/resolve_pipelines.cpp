/*
 * Builds the compute pipelines of the resolve shader and keeps them in one process-wide table.
 * MakeResolvePipelines has to run first, because it stores the push size and the two layouts that
 * each later creation reads from that table. After that, GetResolvePipeline turns a scale into a
 * slot and, when the slot is empty, composes the variant's defines, compiles the shader text and
 * stores the new pipeline there. PrepareResolvePipelines takes the same path ahead of use. The
 * table has no lock, so calls that may fill a slot must not overlap.
 */
#include "gpu/renderer/resolve_pipelines.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gpu/renderer/clock.h"
#include "gpu/renderer/compute_pipelines.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/pipeline_cache.h"
#include "gpu/renderer/render_scale_choice.h"
#include "gpu/renderer/spirv_cache.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/untile.h"
#include "gpu/renderer/vulkan_failure.h"

namespace gpu::renderer {
namespace {

// The index of one axis in the pipeline tables. A denominator of 0 counts as 1 here, as it does in
// DenArgument and DenText.
uint32_t DenClass(uint32_t den) { return den <= 1 ? 0 : den == 2 ? 1 : 2; }
// A variant's denominator argument: 1 or 2, or 0 for a texel axis.
uint32_t DenArgument(uint32_t den) { return den <= 1 ? 1 : den == 2 ? 2 : 0; }
std::string DenText(uint32_t den) { return den <= 2 ? std::to_string(den == 0 ? 1 : den) : "texel"; }


}  // namespace

ResolvePipelines& TheResolvePipelines() {
  static ResolvePipelines pipelines;
  return pipelines;
}

// An axis argument of 1 adds no define. A scaled source with x = 2 and y = 1 gives TEX_OFFSET,
// SCALED_FUSE and VT_DEN_X 2u, in that order.
std::string ResolveVariantHeader(bool coalesced, uint32_t x, uint32_t y, bool scaledSource,
                                 const std::optional<RenderScale>& fixedScale, uint32_t pushSize) {
  std::string header;
  if (coalesced) header += "#define COALESCED\n";
  if (fixedScale) header += FixedScalePreamble(*fixedScale);
  // Scaled variants need texX and texY declared whatever the push size is: the SCALED_FUSE fields
  // follow them, and without them hostWrite would be read at byte 108 instead of 116.
  if (scaledSource || pushSize != kResolvePushPlain) header += "#define TEX_OFFSET\n";
  if (scaledSource) header += "#define SCALED_FUSE\n";
  if (x == 2) header += "#define VT_DEN_X 2u\n";
  if (x == 0) header += "#define VT_TEXEL_X 1\n";
  if (y == 2) header += "#define VT_DEN_Y 2u\n";
  if (y == 0) header += "#define VT_TEXEL_Y 1\n";
  return header;
}

// Needs the table's push size and layout to be set. It overwrites `out` without looking at it, so
// the caller checks for an existing pipeline first. A shader that fails to compile ends the
// process.
void CreateResolvePipeline(bool coalesced, uint32_t x, uint32_t y, VkPipeline& out, bool scaledSource,
                           const std::optional<RenderScale>& fixedScale) {
  ResolvePipelines& p = TheResolvePipelines();
  const std::string header = ResolveVariantHeader(coalesced, x, y, scaledSource, fixedScale, p.pushSize);
  std::vector<uint32_t> spirv;
  std::string error;
  CompileGlslCached(spirv, ResolveShaderSource(), kGlslangCompute, error, header);
  if (spirv.empty()) {
    std::fprintf(stderr, "[renderer] resolve shader failed:\n%s\n", error.c_str());
    std::fflush(stderr);
    std::abort();
  }
  out = MakeComputePipeline(spirv, p.layout, "resolve pipeline");
}

// A scale of 3/2 on both axes uses the scaled table at [1][1] and takes its numerators from the
// push constants, so 5/2 shares that pipeline. With 4/3 on either axis the whole scale becomes a
// key of the map. This doesn't test CoalescedFits; a caller that asks for the coalesced variant
// has to.
VkPipeline GetResolvePipeline(bool coalesced, const RenderScale& scale) {
  ResolvePipelines& p = TheResolvePipelines();
  const bool scaled = !(scale == kOneToOne);
  const bool fixed = scaled && (scale.xDen > 2 || scale.yDen > 2);
  VkPipeline* slot = nullptr;
  if (fixed) {
    // A new key starts as a null handle, and map nodes don't move, so the pointer stays good while
    // the pipeline is made.
    slot = &p.fixedScale[{coalesced, scale.xNum, scale.xDen, scale.yNum, scale.yDen}];
  } else {
    // 2/1 and 1/1 both have denominator class 0, but only the first needs the scaled defines,
    // hence two tables.
    auto& table = scaled ? p.scaled : p.oneX;
    slot = &table[coalesced ? 1 : 0][DenClass(scale.xDen)][DenClass(scale.yDen)];
  }
  if (*slot != VK_NULL_HANDLE) return *slot;
  const int64_t start = NowNs();
  CreateResolvePipeline(coalesced, DenArgument(scale.xDen), DenArgument(scale.yDen), *slot, scaled,
                        fixed ? std::optional<RenderScale>(scale) : std::nullopt);
  const double ms = static_cast<double>(NowNs() - start) / 1e6;
  std::fprintf(stderr, "[renderer] resolve pipeline for scale denominators %sx%s%s%s made (%.1f ms)\n",
               DenText(scale.xDen).c_str(), DenText(scale.yDen).c_str(), coalesced ? ", coalesced" : "",
               scaled ? ", scaled source" : "", ms);
  return *slot;
}

// The same product as `total` in the shader, which must stay within g_samples. With both
// denominators 1, a block of 4 samples takes 64 * 4 = 256 words, and one of 16 fills the 1,024
// exactly.
bool CoalescedFits(const RenderScale& s) {
  return Stride(s.xNum, s.xDen) * Stride(s.yNum, s.yDen) * (64 / (LayoutDen(s.xDen) * LayoutDen(s.yDen))) <= 1024;
}

// A set variable outranks the vendor rule, and only its first character counts: "1" turns the
// writes on for any vendor.
bool CoalescedWritesOn(const char* setting, uint32_t vendorId) {
  if (setting == nullptr) return vendorId != 0x106B;
  return setting[0] != '0';
}

// Nothing to do at 1x, since MakeResolvePipelines makes both of those pipelines itself.
void PrepareResolvePipelines(const RenderScale& scale) {
  if (scale == kOneToOne) return;
  GetResolvePipeline(false, scale);
  if (TheResolvePipelines().coalescedWrites && CoalescedFits(scale)) GetResolvePipeline(true, scale);
}

void MakeResolvePipelines() {
  Renderer& r = TheRenderer();
  ResolvePipelines& p = TheResolvePipelines();
  // Set before any pipeline is made, as the push size decides whether the 1x variants declare the
  // texture offset.
  p.pushSize = RendererOptions().resolvePushBytes;
  p.coalescedWrites = CoalescedWritesOn(std::getenv("DFMNW_SCALED_COALESCE"), r.facts.properties.vendorID);
  // The numbers and types match the shader's declarations. Binding 5 is declared only by scaled
  // variants, but one layout serves them all, and a layout may hold bindings that a shader leaves
  // out.
  const VkDescriptorSetLayoutBinding base[] = {
      ComputeBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER), ComputeBinding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE),
      ComputeBinding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER), ComputeBinding(3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER),
      ComputeBinding(4, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE),  ComputeBinding(5, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE)};
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  AddMemoryPartBindings(bindings, base, 6);
  DeviceCommands& vk = Vk();
  VkDescriptorSetLayoutCreateInfo set{};
  set.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  // Descriptors are pushed into the command buffer, so no descriptor sets are allocated for this
  // layout.
  set.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  set.bindingCount = static_cast<uint32_t>(bindings.size());
  set.pBindings = bindings.data();
  CheckVulkan("resolve set layout", vk.createDescriptorSetLayout(r.device, &set, nullptr, &p.setLayout));
  // The range covers the largest block, so variants that declare 108 or 116 bytes can share the
  // layout.
  const VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, kResolvePushScaled};
  VkPipelineLayoutCreateInfo layout{};
  layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout.setLayoutCount = 1;
  layout.pSetLayouts = &p.setLayout;
  layout.pushConstantRangeCount = 1;
  layout.pPushConstantRanges = &push;
  CheckVulkan("resolve pipeline layout", vk.createPipelineLayout(r.device, &layout, nullptr, &p.layout));
  CreateResolvePipeline(false, 1, 1, p.oneX[0][0][0], false, std::nullopt);
  CreateResolvePipeline(true, 1, 1, p.oneX[1][0][0], false, std::nullopt);
  PrepareResolvePipelines(RenderScales().inForce);
}

}  // namespace gpu::renderer
