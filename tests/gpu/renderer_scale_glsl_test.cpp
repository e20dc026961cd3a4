// The GLSL copy of gpu/render_scale.h gives the host functions' results: every helper over
// 10,000 random inputs at each scale the renderer makes, computed by a compute shader on
// lavapipe and compared word for word.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gpu/render_scale.h"
#include "gpu/render_scale_glsl.h"
#include "tests/gpu/compute_once.h"
#include "tests/gpu/vulkan_harness.h"

namespace gpu::renderer {
namespace {

// These three sizes are repeated as the literals 10000u, 8u and 20u in the shader string below. A
// change here must be made there too, or shader and host will read and write different words.
constexpr uint32_t kInputs = 10000;
constexpr uint32_t kInWords = 8;  // num, den, g, h, w, i, j, sub
constexpr uint32_t kOutWords = 20;

// The string carries no #version line and no helper definitions, since the test puts both in front
// of it. With std430 a uint array has a stride of 4 bytes, so input e starts at word e * 8 and its
// results at word e * 20, matching the flat uint32_t arrays on the host. The early return is
// needed because the dispatch is rounded up to whole groups of 64.
const char* const kShader = R"(
layout(local_size_x = 64) in;
layout(binding = 0, std430) readonly buffer In { uint a[]; } inputs;
layout(binding = 1, std430) writeonly buffer Out { uint r[]; } outputs;
void main() {
  uint e = gl_GlobalInvocationID.x;
  if (e >= 10000u) return;
  uint b = e * 8u;
  uint num = inputs.a[b], den = inputs.a[b + 1u], g = inputs.a[b + 2u], h = inputs.a[b + 3u];
  uint w = inputs.a[b + 4u], i = inputs.a[b + 5u], j = inputs.a[b + 6u], sub = inputs.a[b + 7u];
  uint o = e * 20u;
  outputs.r[o + 0u] = vtHostEdge(g, num, den);
  outputs.r[o + 1u] = vtHostSize(g, num, den);
  outputs.r[o + 2u] = vtGuestEdge(h, num, den);
  outputs.r[o + 3u] = vtOwner(h, num, den);
  outputs.r[o + 4u] = vtOverlap(g, h, num, den);
  outputs.r[o + 5u] = vtCenterHost(g, num, den);
  outputs.r[o + 6u] = vtStride(num, den);
  outputs.r[o + 7u] = vtLayoutDen(den);
  outputs.r[o + 8u] = vtBlockIndex(w, den, den);
  outputs.r[o + 9u] = vtBlockWord(w, den, den);
  outputs.r[o + 10u] = vtSubX(w, den);
  outputs.r[o + 11u] = vtSubY(w, den);
  outputs.r[o + 12u] = vtSlotWords(num, num, den, den);
  outputs.r[o + 13u] = vtSampleWord(w, i, j, num, num, den, den);
  outputs.r[o + 14u] = vtBlockTexel(h, num, den);
  outputs.r[o + 15u] = vtBlockSample(h, num, den);
  outputs.r[o + 16u] = vtSampleLo(sub, num, den);
  outputs.r[o + 17u] = vtSampleHi(sub, num, den);
  outputs.r[o + 18u] = vtSampleHost(g, sub, i, num, den);
  outputs.r[o + 19u] = vtReaderHost(g, sub, i, num, den);
}
)";

// Indexed by output word and used in failure messages alone, so the order has to follow the
// numbering in both the shader and Host.
const char* const kNames[kOutWords] = {"HostEdge",   "HostSize",   "GuestEdge", "Owner",      "Overlap",
                                       "CenterHost", "Stride",     "LayoutDen", "BlockIndex", "BlockWord",
                                       "SubX",       "SubY",       "SlotWords", "SampleWord", "BlockTexel",
                                       "BlockSample", "SampleLo",  "SampleHi",  "SampleHost", "ReaderHost"};

// Mirrors main() of the shader: the same word order on input, the same slot for each result and
// the same arguments. A new helper needs a line in both places, a name in kNames and a larger
// kOutWords. Helpers that take two axes get the same ratio for both, so unequal axes are not
// compared here.
void Host(const uint32_t* in, uint32_t* out) {
  const uint32_t num = in[0], den = in[1], g = in[2], h = in[3], w = in[4], i = in[5], j = in[6], sub = in[7];
  out[0] = HostEdge(g, num, den);
  out[1] = HostSize(g, num, den);
  out[2] = GuestEdge(h, num, den);
  out[3] = Owner(h, num, den);
  out[4] = Overlap(g, h, num, den);
  out[5] = CenterHost(g, num, den);
  out[6] = Stride(num, den);
  out[7] = LayoutDen(den);
  out[8] = BlockIndex(w, den, den);
  out[9] = BlockWord(w, den, den);
  out[10] = SubX(w, den);
  out[11] = SubY(w, den);
  out[12] = SlotWords(num, num, den, den);
  out[13] = SampleWord(w, i, j, num, num, den, den);
  out[14] = BlockTexel(h, num, den);
  out[15] = BlockSample(h, num, den);
  out[16] = SampleLo(sub, num, den);
  out[17] = SampleHi(sub, num, den);
  out[18] = SampleHost(g, sub, i, num, den);
  out[19] = ReaderHost(g, sub, i, num, den);
}

TEST(RenderScaleGlsl, TheShaderCopyGivesTheHostResults) {
  // A fatal failure inside a called function ends that function alone, so the test has to check
  // for it and return by itself.
  vk_harness::RequireDevice();
  if (HasFatalFailure()) return;
  // Both buffers are made once and reused for each scale: 10000 * 8 * 4 = 320,000 bytes in and
  // 10000 * 20 * 4 = 800,000 bytes out.
  vk_harness::Buffer in = vk_harness::CreateBuffer(kInputs * kInWords * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  vk_harness::Buffer out = vk_harness::CreateBuffer(kInputs * kOutWords * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  // The order is fixed by GLSL: #version has to come first, and the helpers have to be declared
  // before the main() that calls them.
  const std::string glsl = std::string("#version 460\n") + kRenderScaleGlsl + kShader;
  // The fixed seed gives the same inputs on every run, so a reported input number can be
  // reproduced. The generator runs on from one scale to the next, so each scale gets its own
  // values.
  std::mt19937 random(7);
  const uint32_t scales[][2] = {{1, 1}, {2, 1}, {3, 1}, {3, 2}, {10, 9}, {4, 3}};
  for (const auto& scale : scales) {
    std::vector<uint32_t> inputs(kInputs * kInWords);
    for (uint32_t e = 0; e < kInputs; ++e) {
      uint32_t* a = &inputs[e * kInWords];
      a[0] = scale[0];
      a[1] = scale[1];
      a[2] = random() % 4096;  // guest pixels
      a[3] = random() % 8192;  // host pixels
      a[4] = random() % 1024;  // a word of a page
      a[5] = random() % 4;
      a[6] = random() % 4;
      a[7] = random() % 2;
    }
    std::memcpy(in.mapped, inputs.data(), inputs.size() * 4);
    // The group count rounds up: (10000 + 63) / 64 = 157 groups, or 10048 invocations, of which
    // the last 48 return without writing.
    ASSERT_EQ(compute_once::Run(glsl, {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, in.buffer},
                                       {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, out.buffer}},
                                (kInputs + 63) / 64),
              "");
    // The comparison has to finish within this pass of the loop, because the next scale writes its
    // results over the same buffer.
    const auto* gpu = static_cast<const uint32_t*>(out.mapped);
    uint32_t mismatches = 0;
    // The limit is tested between inputs and not between words, so one scale can report up to 9 +
    // 20 = 29 mismatches before it stops. The count starts again at zero for the next scale.
    for (uint32_t e = 0; e < kInputs && mismatches < 10; ++e) {
      uint32_t host[kOutWords];
      Host(&inputs[e * kInWords], host);
      for (uint32_t k = 0; k < kOutWords; ++k)
        if (gpu[e * kOutWords + k] != host[k]) {
          ++mismatches;
          ADD_FAILURE() << kNames[k] << " at " << scale[0] << "/" << scale[1] << " input " << e << ": shader "
                        << gpu[e * kOutWords + k] << ", host " << host[k];
        }
    }
  }
  vk_harness::DestroyBuffer(in);
  vk_harness::DestroyBuffer(out);
  // Collected after the buffers are destroyed, so that messages raised by the destruction also
  // fail the test.
  for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
}

}  // namespace
}  // namespace gpu::renderer
