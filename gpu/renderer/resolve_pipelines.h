#pragma once
// The resolve shader's pipelines: one variant a class of scale denominators (1, 2 or a texel
// axis) a source kind (1x or scaled), coalesced or not, and for scaled sources with a texel axis
// one made for that exact scale. Made on first use or ahead by PrepareResolvePipelines, kept
// for the run. "dfmnw-cp" only.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "gpu/render_scale.h"

namespace gpu::renderer {

// The shader's push constants, in its order: 108 bytes, 116 with the texture offset, 144 with
// the scaled texture's fields.
struct ResolvePush {
  int32_t origin[2] = {};
  uint32_t size[2] = {};
  uint32_t destBase = 0;
  uint32_t destPitch = 0;
  uint32_t format = 0;
  uint32_t endian = 0;
  uint32_t flags = 0;  // 1 red/blue swap, 2 depth source, 4 into the cached texture alone
  float expScale = 1.0f;
  uint32_t srcSize[2] = {};
  int32_t srcOrigin[2] = {};
  uint32_t scale[2] = {1, 1};
  uint32_t scaledWrite = 0;
  uint32_t slotWords = 0;
  uint32_t den[2] = {1, 1};
  int32_t srcGuest[2] = {};
  uint32_t texWrite = 0;
  uint32_t texEndian = 0;
  uint32_t texConvert = 0;
  uint32_t texWidth = 0;
  uint32_t texHeight = 0;
  uint32_t texX = 0;
  uint32_t texY = 0;
  uint32_t hostWrite = 0;
  int32_t hostX = 0;
  int32_t hostY = 0;
  uint32_t hostWidth = 0;
  uint32_t hostHeight = 0;
  uint32_t hostEndian = 0;
  uint32_t hostConvert = 0;
};
static_assert(sizeof(ResolvePush) == 144);
inline constexpr uint32_t kResolvePushPlain = 108;
inline constexpr uint32_t kResolvePushTexOffset = 116;
inline constexpr uint32_t kResolvePushScaled = 144;

struct ResolvePipelines {
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  // [coalesced][x class][y class]: class 0 denominator 1, 1 denominator 2, 2 a texel axis.
  VkPipeline oneX[2][3][3] = {};
  VkPipeline scaled[2][3][3] = {};
  std::map<std::tuple<bool, uint32_t, uint32_t, uint32_t, uint32_t>, VkPipeline> fixedScale;
  uint32_t pushSize = kResolvePushPlain;  // the renderer's, for 1x targets
  bool coalescedWrites = true;
};
ResolvePipelines& TheResolvePipelines();

const std::string& ResolveShaderSource();

// The defines of a variant: x and y are 1, 2 or 0 for a texel axis.
std::string ResolveVariantHeader(bool coalesced, uint32_t x, uint32_t y, bool scaledSource,
                                 const std::optional<RenderScale>& fixedScale, uint32_t pushSize);

void CreateResolvePipeline(bool coalesced, uint32_t x, uint32_t y, VkPipeline& out, bool scaledSource,
                           const std::optional<RenderScale>& fixedScale);
VkPipeline GetResolvePipeline(bool coalesced, const RenderScale& scale);
void PrepareResolvePipelines(const RenderScale& scale);
// The resolve shader's work groups for a rectangle of width x height pixels at bpp log2 `b`:
// the coalesced variant 32x2 pixels a group; the other 8x8 invocations of four destination
// words along x each (a word holds 4 pixels of an 8-bit, 2 of a 16-bit format).
inline uint32_t ResolveGroupsX(bool coalesced, uint32_t width, uint32_t b) {
  const uint32_t s = b < 2 ? 2 - b : 0;
  return coalesced ? (width + 31) >> 5 : ((width >> s) + 31) >> 5;
}
inline uint32_t ResolveGroupsY(bool coalesced, uint32_t height) {
  return coalesced ? (height + 1) >> 1 : (height + 7) >> 3;
}
// One group's samples fit the 1,024 words of shared memory.
bool CoalescedFits(const RenderScale& scale);
// DFMNW_SCALED_COALESCE's rule: off when it begins with "0", and unset on vendor 0x106B.
bool CoalescedWritesOn(const char* setting, uint32_t vendorId);

// Set-up's step: the layouts, the two 1x pipelines (plain, then coalesced) and the pipelines
// of the scale in force.
void MakeResolvePipelines();

}  // namespace gpu::renderer
