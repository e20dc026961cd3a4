// The pipeline key a draw's targets and state give, as a table over the registers: no device.

#include <gtest/gtest.h>

#include "gpu/register_file.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/shader_cache.h"

namespace gpu::renderer {
namespace {

constexpr uint32_t kOff = 0xFFFFFFFFu;

struct Fixture {
  RegisterFile registers;
  Shader vertex, pixel;
  EdramTarget colour, snorm, depth;
  EdramTarget* targets[5] = {};
  Fixture() {
    vertex.key = 0x11;
    pixel.key = 0x22;
    colour.vkFormat = VK_FORMAT_R8G8B8A8_UNORM;
    colour.blendable = 1;
    snorm.vkFormat = VK_FORMAT_R16G16B16A16_SNORM;  // guest format 4: can't blend here
    depth.vkFormat = VK_FORMAT_D24_UNORM_S8_UINT;
    registers.values[0x2200] = 0x76;
    registers.values[0x2205] = 0x2 | 0x4 | 0x800;  // cull back, front face, polygon offset
    registers.values[0x2202] = 8 | 2;
    for (uint32_t r : {0x2201u, 0x2209u, 0x220Au, 0x220Bu}) registers.values[r] = 0xE0046004u;
  }
  KeyInputs Inputs(bool triangles = true) {
    KeyInputs in;
    in.vertex = &vertex;
    in.pixel = &pixel;
    in.topology = 3;
    in.triangles = triangles;
    in.targets = targets;
    in.writeMask = 0xF;
    return in;
  }
};

TEST(PipelineKeys, TargetsBlendAndStateBits) {
  Fixture f;
  // Only slot 1 written: slot 0 is empty in the key.
  f.targets[1] = &f.colour;
  KeyInputs in = f.Inputs();
  in.writeMask = 0xF0;
  PipelineKey key = MakePipelineKey(f.registers.values, in);
  EXPECT_EQ(key.colorFormats[0], 0u);
  EXPECT_EQ(key.colorFormats[1], static_cast<uint32_t>(VK_FORMAT_R8G8B8A8_UNORM));
  EXPECT_EQ(key.blend[0], kOff);
  EXPECT_EQ(key.blend[1], 0xE0046004u & 0x1FFF1FFFu);
  EXPECT_EQ(key.colorWriteMask, 0xF0u);
  EXPECT_EQ(key.depthFormat, 0u);
  EXPECT_EQ(key.depthControl, 0u);
  EXPECT_EQ(key.stateBits, 2u | 4u | 0x10u | 0x20u);
  // Source one, destination zero is no blending; a target that can't blend or was attached
  // from the pass blends nothing either.
  f.registers.values[0x2209] = 0x00010001u;
  EXPECT_EQ(MakePipelineKey(f.registers.values, in).blend[1], kOff);
  f.registers.values[0x2209] = 0xE0046004u;
  f.targets[1] = &f.snorm;
  EXPECT_EQ(MakePipelineKey(f.registers.values, in).blend[1], kOff);
  f.targets[1] = &f.colour;
  in.attachMask = 2;
  EXPECT_EQ(MakePipelineKey(f.registers.values, in).blend[1], kOff);
  // Depth control only for a depth target of the draw's own.
  f.targets[4] = &f.depth;
  in.attachMask = 0;
  EXPECT_EQ(MakePipelineKey(f.registers.values, in).depthControl, 0x76u);
  in.depthAttached = true;
  key = MakePipelineKey(f.registers.values, in);
  EXPECT_EQ(key.depthControl, 0u);
  EXPECT_EQ(key.depthFormat, static_cast<uint32_t>(VK_FORMAT_D24_UNORM_S8_UINT));
  // Lines carry no cull mode and no polygon offset; a rectangle list no cull mode.
  EXPECT_EQ(MakePipelineKey(f.registers.values, f.Inputs(false)).stateBits, 4u | 0x20u);
  in = f.Inputs();
  in.rectangleList = true;
  EXPECT_EQ(MakePipelineKey(f.registers.values, in).stateBits, 4u | 0x10u | 0x20u);
  // Alpha test: off with function 7, and for a depth-only draw unless its pixel shader is kept.
  in = f.Inputs();
  in.depthOnly = true;
  EXPECT_EQ(MakePipelineKey(f.registers.values, in).stateBits & 0x20u, 0u);
  in.depthOnlyPs = true;
  EXPECT_EQ(MakePipelineKey(f.registers.values, in).stateBits & 0x20u, 0x20u);
  f.registers.values[0x2202] = 8 | 7;
  EXPECT_EQ(MakePipelineKey(f.registers.values, f.Inputs()).stateBits & 0x20u, 0u);
  // Clipping disabled.
  f.registers.values[0x2204] = 0x10000;
  EXPECT_EQ(MakePipelineKey(f.registers.values, f.Inputs()).stateBits & 0x8u, 0x8u);
}

}  // namespace
}  // namespace gpu::renderer
