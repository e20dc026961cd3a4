// The scaled-resolve memory's two shaders: the slot fill (a page's 1x words into every sample
// each texel owns in its block of the slot, so a resolve covering the page in part leaves the
// 1x data around it) and the scaled-texture read (host texels of a texture from the pool).

#include <string>
#include <vector>

#include "gpu/render_scale_glsl.h"
#include "gpu/renderer/compute_pipelines.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/tiling_glsl.h"

namespace gpu::renderer {
namespace {

// One invocation handles one word: 16 groups of 64 give the 1,024 words of a 4 KB page, so n
// splits into the pair (n >> 10) and the word k (n & 1023). Group (3, 2) with local index 5 gives
// n = 35 * 64 + 5 = 2245, which is pair 2, word 197. The slot in a pair counts from 0 and is used
// as it stands, unlike the page table's slot + 1. The word is stored as memLoad returns it; byte
// order is dealt with only when a texture is read.
constexpr const char* kSlotFillBody = R"glsl(
layout(local_size_x = 64) in;
layout(std430, set = 0, binding = 1) writeonly buffer ScaledPool { uint s_pool[]; };
layout(std430, set = 0, binding = 2) readonly buffer Pairs { uint s_pairs[]; };
layout(push_constant) uniform Push {
  uint count; uint slotWords; uint listWord; uint unused; uvec2 scale; uvec2 den;
} P;

// 16 groups a pair along x, the pairs along y: 4,096 pairs in one row would be 65,536 groups,
// one more than a device has to take.
void main() {
  uint n = (gl_WorkGroupID.y * 16u + gl_WorkGroupID.x) * 64u + gl_LocalInvocationID.x;
  uint pair = n >> 10u;
  if (pair >= P.count) return;
  uint k = n & 1023u;
  uint page = s_pairs[P.listWord + 2u * pair];
  uint slot = s_pairs[P.listWord + 2u * pair + 1u];
  uint value = memLoad(page * 1024u + k);
  uint subX = vtSubX(k, P.den.x), subY = vtSubY(k, P.den.y);
  uint i0 = vtSampleLo(subX, P.scale.x, P.den.x), i1 = vtSampleHi(subX, P.scale.x, P.den.x);
  uint j0 = vtSampleLo(subY, P.scale.y, P.den.y), j1 = vtSampleHi(subY, P.scale.y, P.den.y);
  // vtSampleWord(k, i, j) = block start + j * stride x + i.
  uint strideX = vtStride(P.scale.x, P.den.x);
  uint block = slot * P.slotWords + vtSampleWord(k, 0u, 0u, P.scale.x, P.scale.y, P.den.x, P.den.y);
  for (uint j = j0; j < j1; ++j)
    for (uint i = i0; i < i1; ++i) s_pool[block + j * strideX + i] = value;
}
)glsl";

// Works backwards from each host texel: its 1x texel gives a tiled address, the address a page and
// a word, and the host position the sample in that word's block. Address 0x12345678 is page
// 0x12345, word 0x678 >> 2 = 414. A page without a slot reads as 0. The swap must precede
// conversion 4, which takes the upper 24 bits as depth: 0xFFFFFF00 becomes the bits of 1.0,
// 0x3F800000. The output is an unsigned integer either way, so float bits pass through unchanged.
constexpr const char* kScaledReadBody = R"glsl(
layout(local_size_x = 8, local_size_y = 8) in;
layout(std430, set = 0, binding = 0) readonly buffer ScaledPool { uint s_pool[]; };
layout(std430, set = 0, binding = 1) readonly buffer ScaledTable { uint s_table[]; };
#ifdef TO_BUFFER
layout(std430, set = 0, binding = 2) writeonly buffer Out { uint s_out[]; };
#else
layout(set = 0, binding = 2, r32ui) uniform writeonly uimage2D s_out;
#endif
layout(push_constant) uniform Push {
  uint base; uint pitch; uint width; uint height; uint endian; uint slotWords; uvec2 scale; uvec2 den;
  uint convert;
} P;

void main() {
  uvec2 h = gl_GlobalInvocationID.xy;
  if (h.x >= P.width || h.y >= P.height) return;
  uvec2 t = uvec2(vtBlockTexel(h.x, P.scale.x, P.den.x), vtBlockTexel(h.y, P.scale.y, P.den.y));
  uint a = (P.base + tiled2D(t.x, t.y, P.pitch, 2u)) & 0x1FFFFFFFu;
  uint slot = s_table[a >> 12u];
  uint value = 0u;
  if (slot != 0u)
    value = s_pool[(slot - 1u) * P.slotWords +
                   vtSampleWord((a & 4095u) >> 2u, vtBlockSample(h.x, P.scale.x, P.den.x),
                                vtBlockSample(h.y, P.scale.y, P.den.y), P.scale.x, P.scale.y, P.den.x, P.den.y)];
  if (P.endian <= 3u) value = swapWord(value, P.endian);
  if (P.convert == 4u) value = floatBitsToUint(float(value >> 8u) / 16777215.0);
#ifdef TO_BUFFER
  s_out[h.y * P.width + h.x] = value;
#else
  imageStore(s_out, ivec2(h), uvec4(value, 0u, 0u, 0u));
#endif
}
)glsl";

// For a shader that calls memLoad: its own bindings go in with those AddMemoryPartBindings adds
// for guest memory.
void Make(const std::string& source, const std::vector<VkDescriptorSetLayoutBinding>& base, uint32_t pushBytes,
          const char* preamble, ComputePipeline& out) {
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  AddMemoryPartBindings(bindings, base.data(), static_cast<uint32_t>(base.size()));
  CreateComputePipeline(source, bindings.data(), static_cast<uint32_t>(bindings.size()), pushBytes, out.setLayout,
                        out.layout, out.pipeline, preamble);
}

}  // namespace

const char* SlotFillShaderText() {
  // Built on the first call and kept for the run, so the returned pointer stays valid. The version
  // line has to come first, and the helper functions before the body that calls them.
  static const std::string text =
      std::string("#version 460\n") + kGuestMemoryGlsl + kRenderScaleGlsl + kSlotFillBody;
  return text.c_str();
}

const char* ScaledReadShaderText() {
  static const std::string text = std::string("#version 460\n") + kTilingGlsl + kRenderScaleGlsl + kScaledReadBody;
  return text.c_str();
}

// Each pipeline is made only while its handle is null, so repeated calls are harmless. The choice
// of read pipeline follows m.direct, which must therefore be settled before the call.
void MakeScaledPipelines() {
  ScaledMemoryState& m = TheScaledMemory();
  if (m.slotFill.pipeline == VK_NULL_HANDLE) {
    // The 32 bytes are the Push block of the fill shader: four uints, then two uvec2 at offsets 16
    // and 24.
    Make(SlotFillShaderText(),
         {ComputeBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER), ComputeBinding(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER),
          ComputeBinding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)},
         32, "", m.slotFill);
  }
  // Neither reads guest memory: no parts to add.
  auto read = [](VkDescriptorType output, const char* preamble, ComputePipeline& out) {
    const VkDescriptorSetLayoutBinding bindings[] = {ComputeBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER),
                                                     ComputeBinding(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER),
                                                     ComputeBinding(2, output)};
    // ScaledReadPush matches the shader's block without padding: six uints end at 24, a multiple
    // of the 8 that uvec2 needs, so scale is at 24, den at 32 and convert at 40.
    CreateComputePipeline(ScaledReadShaderText(), bindings, 3, sizeof(ScaledReadPush), out.setLayout, out.layout,
                          out.pipeline, preamble);
  };
  if (m.direct && m.readDirect.pipeline == VK_NULL_HANDLE)
    read(VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, "", m.readDirect);
  // TO_BUFFER turns binding 2 from an image into a buffer, so the define and the descriptor type
  // have to change together.
  if (!m.direct && m.readBuffer.pipeline == VK_NULL_HANDLE)
    read(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, "#define TO_BUFFER\n", m.readBuffer);
}

}  // namespace gpu::renderer
