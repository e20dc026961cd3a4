#pragma once
// Sampling a texture view on the harness's device as a shader would: a compute dispatch reads
// it at given coordinates and levels of detail, and the texels are compared with a reference
// as an 8-bit target keeps them.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/renderer/texture.h"
#include "tests/gpu/compute_once.h"
#include "tests/gpu/vulkan_harness.h"
#include "tools/surface_reference/texture_reference.h"

namespace texture_sampling {

using gpu::renderer::kFetch2D;
using gpu::renderer::kFetch3D;
using gpu::renderer::kFetchCube;
using surface_reference::Rgba;

// A coordinate and an explicit level of detail; the kind's sampler reads xy, xyz or a direction.
struct Point {
  float x, y, z, lod;
};

inline std::vector<Rgba> SampleOnDevice(VkImageView view, VkSampler sampler, uint32_t kind, const std::vector<Point>& at) {
  const char* type = kind == kFetch3D ? "sampler3D" : kind == kFetchCube ? "samplerCube" : "sampler2D";
  const char* coord = kind == kFetch2D ? "p.xy" : "p.xyz";
  const std::string glsl = std::string("#version 450\nlayout(local_size_x = 64) in;\n") +
                           "layout(binding = 0) uniform " + type + " tex;\n" +
                           "layout(std430, binding = 1) buffer Out { vec4 texels[]; };\n"
                           "layout(std430, binding = 2) readonly buffer In { vec4 points[]; };\n"
                           "void main() {\n  uint i = gl_GlobalInvocationID.x;\n  if (i >= " +
                           std::to_string(at.size()) + "u) return;\n  vec4 p = points[i];\n  texels[i] = textureLod(tex, " +
                           coord + ", p.w);\n}\n";
  vk_harness::Buffer out = vk_harness::CreateBuffer(at.size() * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  vk_harness::Buffer in = vk_harness::CreateBuffer(at.size() * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  std::memcpy(in.mapped, at.data(), at.size() * 16);
  compute_once::Binding texture{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_NULL_HANDLE, view, sampler};
  const std::string error =
      compute_once::Run(glsl, {texture, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, out.buffer}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, in.buffer}},
                        static_cast<uint32_t>((at.size() + 63) / 64));
  EXPECT_EQ(error, "");
  std::vector<Rgba> texels(at.size());
  std::memcpy(texels.data(), out.mapped, at.size() * 16);
  vk_harness::DestroyBuffer(out);
  vk_harness::DestroyBuffer(in);
  return texels;
}

// What an 8-bit target keeps of each channel: the scenes' pictures compare the same.
inline ::testing::AssertionResult SameInEightBits(const std::vector<Rgba>& got, const std::vector<Rgba>& want,
                                           const std::vector<Point>& at) {
  size_t wrong = 0;
  std::string first;
  for (size_t i = 0; i < want.size(); ++i)
    for (int c = 0; c < 4; ++c)
      if (surface_reference::ToUnorm8(got[i][c]) != surface_reference::ToUnorm8(want[i][c])) {
        if (++wrong <= 4)
          first += " [point (" + std::to_string(at[i].x) + ", " + std::to_string(at[i].y) + ", " +
                   std::to_string(at[i].z) + ") lod " + std::to_string(at[i].lod) + " channel " + std::to_string(c) +
                   ": " + std::to_string(got[i][c]) + ", want " + std::to_string(want[i][c]) + "]";
        break;
      }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " of " << want.size() << " samples differ:" << first;
}

}  // namespace texture_sampling
