// Vertex and texture fetches: usage facts, decoders and sampling forms.

#include <gtest/gtest.h>

#include <string>

#include "gpu/shader/translator.h"
#include "tests/gpu/shader_test_util.h"

namespace {

// Feeds short vertex (type 0) and pixel (type 1) programs in assembly text to the translator and
// checks what comes back: fragments of the GLSL, the recorded usage facts and the error messages.
// Clause wraps the given instruction lines in a one-clause program, and Has or CountOf then
// searches the result, so spacing and line breaks in an expected fragment matter as much as its
// tokens. Many tests also compile the GLSL, because a matching fragment does not show that the
// whole shader is valid. Nothing is drawn here.
gpu::shader::TranslatedShader Clause(uint32_t type, const std::string& lines) {
  return shader_test::Translate(type, "exec_end a\nclause a\n" + lines + "\n");
}

bool Has(const gpu::shader::TranslatedShader& shader, const std::string& text) {
  return shader.glsl.find(text) != std::string::npos;
}

TEST(ShaderVertexFetch, BlockAndUsageFacts) {
  // A fetch constant holds three vertex slots of two dwords each, so vf4 is slot 1 of constant 1
  // (4 = 3 * 1 + 1) and is read from dwords 2 and 3. Stride and offset count dwords, hence the
  // final * 4u in the address.
  const auto shader = Clause(0, "vfetch r1.xyz1, r0.x, vf4 fmt=38 stride=6 offset=2");
  ASSERT_TRUE(shader.ok) << shader.error;
  EXPECT_TRUE(Has(shader,
                  "    {\n"
                  "        float vindex = r[0].x;\n"
                  "        int ivindex = int(floor(vindex));\n"
                  "        uint vf0 = fetchDword(1u, 2u), vf1 = fetchDword(1u, 3u);\n"
                  "        uint vbase = (vf0 & 0xFFFFFFFCu) + uint(ivindex * 6 + (2)) * 4u;\n"
                  "        uint vendian = vf1 & 3u;\n"
                  "        vec4 vdata = vec4(uintBitsToFloat(gpuSwap(vmem(vbase + 0u), vendian)), "
                  "uintBitsToFloat(gpuSwap(vmem(vbase + 4u), vendian)), uintBitsToFloat(gpuSwap(vmem(vbase + 8u), "
                  "vendian)), uintBitsToFloat(gpuSwap(vmem(vbase + 12u), vendian)));\n"
                  "        r[1].x = vdata.x;\n"
                  "        r[1].y = vdata.y;\n"
                  "        r[1].z = vdata.z;\n"
                  "        r[1].w = 1.0;\n"
                  "    }\n"))
      << shader.glsl;
  EXPECT_EQ(shader.vertexFetchConstants, 2u);
  EXPECT_EQ(shader.vertexFetchSlots[0], 1u << 4);
  EXPECT_EQ(shader.vertexStride[4], 6);
  // The extent is the offset plus the dwords the format reads: 2 + 4 = 6.
  EXPECT_EQ(shader.vertexExtent[4], 6);
  EXPECT_EQ(shader.irregularVertexSlots[0], 0u);
}

TEST(ShaderVertexFetch, ByIndexBounds) {
  struct Case {
    const char* fetch;
    bool byIndex;
  };
  // A fetch counts as by-index when a vertex shader indexes it with a plain r0.x, its offset is
  // not negative and its extent is at most 255 dwords. Offset 251 gives 251 + 4 = 255 and passes,
  // while 252 gives 256 and does not. The last three rows break the index rule by component, by
  // register and by relative addressing.
  const Case cases[] = {
      {"vfetch r1, r0.x, vf50 fmt=38 stride=4 offset=251", true},
      {"vfetch r1, r0.x, vf50 fmt=38 stride=4 offset=252", false},
      {"vfetch r1, r0.x, vf50 fmt=38 stride=4 offset=-2", false},
      {"vfetch r1, r0.y, vf50 fmt=38 stride=4", false},
      {"vfetch r1, r2.x, vf50 fmt=38 stride=4", false},
      {"vfetch r1, r[0+aL].x, vf50 fmt=38 stride=4", false},
  };
  for (const Case& c : cases) {
    const auto vertex = Clause(0, c.fetch);
    // Slot 50 is bit 18 of the second mask word. A set bit marks a fetch that is not by-index; the
    // slot is recorded as used in both cases.
    EXPECT_EQ((vertex.irregularVertexSlots[1] >> (50 - 32)) & 1, c.byIndex ? 0u : 1u) << c.fetch;
    EXPECT_EQ(vertex.vertexFetchSlots[1] >> (50 - 32) & 1, 1u);
    // A pixel shader's fetch is never by-index.
    EXPECT_EQ((Clause(1, c.fetch).irregularVertexSlots[1] >> (50 - 32)) & 1, 1u) << c.fetch;
  }
  EXPECT_EQ(Clause(0, cases[0].fetch).vertexExtent[50], 255);
  // The negative offset is added as a signed int before the conversion. For index 0, uint(-2) * 4u
  // wraps to 2^32 - 8, so adding it to the base gives the address 8 bytes below.
  EXPECT_TRUE(Has(Clause(0, cases[2].fetch), "uint(ivindex * 4 + (-2)) * 4u;"));
  // A fetch into r0 is itself by-index; the fetches after it are not.
  const auto into0 = Clause(0, "vfetch r0, r0.x, vf0 fmt=38 stride=4\nvfetch r1, r0.x, vf1 fmt=38 stride=4");
  // Only bit 1 (vf1) is set: the first fetch reads r0 before overwriting it, and the second sees
  // the replaced value.
  EXPECT_EQ(into0.irregularVertexSlots[0], 2u);
  // All-keep destination swizzle on r0 emits no write but still ends by-index fetches.
  const auto keep = Clause(0, "vfetch r0.____, r0.x, vf0 fmt=38\nvfetch r1, r0.x, vf1 fmt=38");
  EXPECT_FALSE(Has(keep, "r[0].x = vdata"));
  EXPECT_EQ(keep.irregularVertexSlots[0], 2u);
}

TEST(ShaderVertexFetch, MiniFetchTakesStreamFromTheLastFullFetch) {
  // With no full fetch before it, the mini fetch reads slot 0 with stride 0, so each index gives
  // the same dword, 3.
  auto shader = Clause(0, "vfetch r2, r0.x, vf0 fmt=38 mini offset=3");
  EXPECT_TRUE(Has(shader, "uint vf0 = fetchDword(0u, 0u), vf1 = fetchDword(0u, 1u);"));
  EXPECT_TRUE(Has(shader, "uint(ivindex * 0 + (3)) * 4u;"));
  // The mini fetch keeps its own destination, format and offset, but its vf0 and r0.x give way to
  // the full fetch's slot 7, index r3.z, stride 5 and rounding. Each expected line therefore
  // occurs twice, once per fetch.
  shader = Clause(0, "vfetch r1, r3.z, vf7 fmt=38 stride=5 round\nvfetch r2, r0.x, vf0 fmt=36 mini offset=3");
  EXPECT_EQ(shader_test::CountOf(shader.glsl, "uint vf0 = fetchDword(2u, 2u), vf1 = fetchDword(2u, 3u);"), 2u);
  EXPECT_EQ(shader_test::CountOf(shader.glsl, "float vindex = r[3].z;"), 2u);
  EXPECT_EQ(shader_test::CountOf(shader.glsl, "int ivindex = int(floor(vindex + 0.5));"), 2u);
  EXPECT_TRUE(Has(shader, "uint(ivindex * 5 + (3)) * 4u;"));
  EXPECT_TRUE(Has(shader, "r[2].x = vdata.x;"));
}

TEST(ShaderVertexFetch, Formats) {
  struct Case {
    const char* options;
    const char* value;
  };
  // Unsigned fields divide by 2^n - 1 and signed ones by 2^(n-1) - 1. The signed form needs the
  // clamp because its lowest value overshoots: -32768 / 32767 is just below -1. With sym, the
  // two-bit values -2 to 1 become (v + 0.5) / 1.5, that is -1, -1/3, 1/3 and 1, with no clamp.
  // Components the format lacks read as 0, or 1 for w. An exp scales the whole vector by a power
  // of two: 2^-8 = 0.00390625.
  const Case cases[] = {
      {"fmt=6", "vec4((float(bitfieldExtract(w0, 0, 8)) / 255), (float(bitfieldExtract(w0, 8, 8)) / 255), "
                "(float(bitfieldExtract(w0, 16, 8)) / 255), (float(bitfieldExtract(w0, 24, 8)) / 255))"},
      {"fmt=7 signed", "max(float(bitfieldExtract(int(w0), 30, 2)) / 1, -1.0))"},
      {"fmt=7 signed sym", "((float(bitfieldExtract(int(w0), 30, 2)) + 0.5) / 1.5))"},
      {"fmt=16 int", "vec4(float(bitfieldExtract(w0, 0, 11)), float(bitfieldExtract(w0, 11, 11)), "
                     "float(bitfieldExtract(w0, 22, 10)), 1.0)"},
      {"fmt=25 signed", "vec4(max(float(bitfieldExtract(int(w0), 0, 16)) / 32767, -1.0), "
                        "max(float(bitfieldExtract(int(w0), 16, 16)) / 32767, -1.0), 0.0, 1.0)"},
      {"fmt=26 int", "float(bitfieldExtract(w1, 0, 16)), float(bitfieldExtract(w1, 16, 16)))"},
      {"fmt=31", "vec4(unpackHalf2x16(w0), 0.0, 1.0)"},
      {"fmt=32", "vec4(unpackHalf2x16(w0), unpackHalf2x16(w1))"},
      {"fmt=33", "vec4((float(gpuSwap(vmem(vbase + 0u), vendian)) / 4294967295.0), 0.0, 0.0, 1.0)"},
      {"fmt=34 signed int", "vec4(float(int(gpuSwap(vmem(vbase + 0u), vendian))), "
                            "float(int(gpuSwap(vmem(vbase + 4u), vendian))), 0.0, 1.0)"},
      {"fmt=35 signed", "max(float(int(gpuSwap(vmem(vbase + 12u), vendian))) / 2147483647.0, -1.0))"},
      {"fmt=36", "vec4(uintBitsToFloat(gpuSwap(vmem(vbase + 0u), vendian)), 0.0, 0.0, 1.0)"},
      {"fmt=37", "uintBitsToFloat(gpuSwap(vmem(vbase + 4u), vendian)), 0.0, 1.0)"},
      {"fmt=57", "uintBitsToFloat(gpuSwap(vmem(vbase + 8u), vendian)), 1.0)"},
      {"fmt=36 exp=-8", "(vec4(uintBitsToFloat(gpuSwap(vmem(vbase + 0u), vendian)), 0.0, 0.0, 1.0) * 0.00390625)"},
      {"fmt=36 exp=-20", " * 9.536743e-07)"},
  };
  std::string all;
  for (const Case& c : cases) {
    const std::string fetch = std::string("vfetch r1, r0.x, vf0 ") + c.options;
    const auto shader = Clause(0, fetch);
    EXPECT_TRUE(shader.ok) << c.options << ": " << shader.error;
    EXPECT_TRUE(Has(shader, c.value)) << c.options << "\n" << shader.glsl.substr(shader.glsl.find("vendian = "));
    EXPECT_EQ(shader_test::CompileError(0, shader.glsl, ""), "") << c.options;
  }
  EXPECT_TRUE(Has(Clause(0, "vfetch r1, r0.x, vf0 fmt=26"), "uint w0 = gpuSwap(vmem(vbase + 0u), vendian);\n"
                                                           "        uint w1 = gpuSwap(vmem(vbase + 4u), vendian);\n"));
  EXPECT_TRUE(Has(Clause(0, "vfetch r1, r0.x, vf0 fmt=32"),
                  "uint w0 = gpuSwap(vmem(vbase + 0u), vendian), w1 = gpuSwap(vmem(vbase + 4u), vendian);\n"));
  // An exponent of 0 means a factor of 1, and the semicolon straight after the vector shows that
  // no multiplication is emitted.
  EXPECT_TRUE(Has(Clause(0, "vfetch r1, r0.x, vf0 fmt=36 exp=0"),
                  "vec4 vdata = vec4(uintBitsToFloat(gpuSwap(vmem(vbase + 0u), vendian)), 0.0, 0.0, 1.0);"));
}

TEST(ShaderVertexFetch, UnsupportedFormatWritesZeros) {
  // The failed format still yields a complete block that writes zeros. The closing brace right
  // after the y write shows that the two kept components stay untouched.
  const auto shader = Clause(0, "vfetch r1.xy__, r0.x, vf0 fmt=8");
  EXPECT_FALSE(shader.ok);
  EXPECT_EQ(shader.error, "unsupported vertex format 8");
  EXPECT_TRUE(Has(shader, "vec4 vdata = vec4(0.0);\n        r[1].x = vdata.x;\n        r[1].y = vdata.y;\n    }\n"));
}

// Constant 31 with select 3 lies one past the 96 slots (and past the fetch words of the uniform
// block): the shader fails with a message naming the slot, and nothing of the fetch is emitted.
TEST(ShaderVertexFetch, SlotPastTheFetchConstantsFails) {
  // The slot number is 3 * constant + select, here 3 * 31 + 3 = 96, while valid slots run from 0
  // to 95.
  const auto shader = Clause(0, "vfetch r1, r0.x, vc31.3 fmt=38 stride=4\nmov r2, r1");
  EXPECT_FALSE(shader.ok);
  EXPECT_EQ(shader.error, "vertex fetch slot 96 outside the fetch constants");
  EXPECT_FALSE(Has(shader, "vindex"));
  EXPECT_EQ(shader.vertexFetchConstants, 0u);
  for (uint32_t word : shader.vertexFetchSlots) EXPECT_EQ(word, 0u);
  for (uint32_t word : shader.irregularVertexSlots) EXPECT_EQ(word, 0u);
  // Translation carries on after the rejected fetch, so the mov is still emitted and the GLSL
  // still compiles.
  EXPECT_TRUE(Has(shader, "r[2].x = vres.x;"));
  EXPECT_EQ(shader_test::CompileError(0, shader.glsl, ""), "");
  // A mini fetch after it takes its stream from it and fails the same way.
  const auto mini = Clause(0, "vfetch r1, r0.x, vc31.3 fmt=38\nvfetch r2, r0.x, vf0 fmt=36 mini\nmov o0, r2");
  EXPECT_EQ(mini.error, "vertex fetch slot 96 outside the fetch constants");
  EXPECT_FALSE(Has(mini, "vindex"));
  // The mini fetch's own vf0 is not recorded either, since its stream comes from the failed full
  // fetch.
  EXPECT_EQ(mini.vertexFetchSlots[0], 0u);
  EXPECT_EQ(shader_test::CompileError(0, mini.glsl, ""), "");
  // Select 3 of any other constant is the next constant's slot 0.
  const auto next = Clause(0, "vfetch r1, r0.x, vc4.3 fmt=38");
  EXPECT_TRUE(next.ok);
  // 3 * 4 + 3 = 15, which is slot 0 of constant 5.
  EXPECT_EQ(next.vertexFetchSlots[0], 1u << 15);
}

TEST(ShaderTextureFetch, SamplingForms) {
  struct Case {
    uint32_t type;
    const char* fetch;
    const char* line;
  };
  // Only an implicit fetch in a pixel shader uses texture(), as a vertex shader has no derivatives
  // to pick a level from; getgrad gives zeros there for the same reason. A 1D fetch samples a 2D
  // texture at height 0.5. Offsets count half texels (offy=-4 moves by -2) and bias counts
  // sixteenths (-8 gives -0.5). The cube row shows its offx dropped from the coordinate.
  const Case cases[] = {
      {1, "tfetch r1, r2.xy, t3 implicit", "vec4 tdata = texture(t2d_3, vec2(r[2].x, r[2].y), fetchLodBias(3u));"},
      {0, "tfetch r1, r2.xy, t3 implicit", "vec4 tdata = textureLod(t2d_3, vec2(r[2].x, r[2].y), fetchLodBias(3u));"},
      {1, "tfetch r1, r2.zw, t1 dim=1d", "textureLod(t2d_1, vec2(r[2].z, 0.5), fetchLodBias(1u));"},
      {1, "tfetch r1, r2.xy, t2 unnorm", "textureLod(t2d_2, (vec2(r[2].x, r[2].y)) / fetchSize2D(2u), "},
      {1, "tfetch r1, r2.xy, t2 dim=1d unnorm", "(vec2(r[2].x, 0.5)) / vec2(textureSize(t2d_2, 0))"},
      {1, "tfetch r1, r2.xy, t2 offx=1", "(vec2(r[2].x, r[2].y) + vec2(0.5, 0) / vec2(textureSize(t2d_2, 0)))"},
      {1, "tfetch r1, r2.xy, t2 offy=-4", "(vec2(r[2].x, r[2].y) + vec2(0, -2) / vec2(textureSize(t2d_2, 0)))"},
      {1, "tfetch r1, r2.xy, t2 bias=-8 reglod", "texLod + fetchLodBias(2u) + -0.5)"},
      {1, "tfetch r1, r2.xy, t2 bias=1", "fetchLodBias(2u) + 0.0625)"},
      {1, "tfetch r1, r2.zyx, t7 dim=3d", "textureLod(t3d_7, vec3(r[2].z, r[2].y, r[2].x), fetchLodBias(7u));"},
      {1, "tfetch r1, r2.xyz, t5 dim=cube offx=2",
       "textureLod(tcube_5, cubeDirection(vec3(r[2].x, r[2].y, r[2].z)), fetchLodBias(5u));"},
      {1, "getgrad r1, r2.yx, t0", "vec2 gsrc = vec2(r[2].y, r[2].x);\n"
                                   "        vec2 gdx = dFdx(gsrc), gdy = dFdy(gsrc);\n"
                                   "        vec4 tdata = vec4(gdx.x, gdy.x, gdx.y, gdy.y);\n"},
      {0, "getgrad r1, r2.yx, t0", "    {\n        vec4 tdata = vec4(0.0);\n        r[1].x = tdata.x;"},
      {1, "(p0) setlod r3.y", "    texLod = r[3].y;\n"},
  };
  for (const Case& c : cases) {
    const auto shader = Clause(c.type, c.fetch);
    EXPECT_TRUE(shader.ok) << c.fetch << ": " << shader.error;
    // The message is built only on failure and prints from the last opening brace before the first
    // tdata, which is the fetch's own block.
    EXPECT_TRUE(Has(shader, c.line)) << c.fetch << "\n" << shader.glsl.substr(shader.glsl.rfind("{\n", shader.glsl.find("tdata")));
    EXPECT_EQ(shader_test::CompileError(c.type, shader.glsl, ""), "") << c.fetch;
  }
  // The predicate on setlod is dropped: the level is assigned without a condition.
  EXPECT_FALSE(Has(Clause(1, "(p0) setlod r3.y"), "if (p0"));
}

TEST(ShaderTextureFetch, KindsAndBindings) {
  // Slot 5 is used as both 2D and cube, so each kind needs its own mask and its own range of 32
  // bindings: 2D from 0, 3D from 32 and cube from 64. That gives 5, 64 + 5 = 69 and 32 + 31 = 63.
  const auto shader = Clause(1, "tfetch r1, r2.xy, t5\ntfetch r3, r2.xyz, t5 dim=cube\ntfetch r4, r2.xyz, t31 dim=3d\n"
                                "getgrad r6, r2.xy, t9\nmov o0, r1");
  // Bit 9 is absent because getgrad only takes derivatives of its coordinate and samples no
  // texture.
  EXPECT_EQ(shader.textures2D, 1u << 5);
  EXPECT_EQ(shader.texturesCube, 1u << 5);
  EXPECT_EQ(shader.textures3D, 1u << 31);
  EXPECT_TRUE(Has(shader, "layout(set = 1, binding = 5) uniform sampler2D t2d_5;\n"
                          "layout(set = 1, binding = 69) uniform samplerCube tcube_5;\n"
                          "layout(set = 1, binding = 63) uniform sampler3D t3d_31;\n"));
  // The program exports o0, so the matching OUT0 line is supplied for the compile.
  EXPECT_EQ(shader_test::CompileError(1, shader.glsl, "#define OUT0\n"), "");

  const auto unknown = Clause(1, "raw_fetch 0x25 0 0");
  EXPECT_EQ(unknown.error, "texture fetch opcode 5 not implemented yet");
  // An opcode the translator rejects leaves no sampling code behind.
  EXPECT_FALSE(Has(unknown, "tdata"));
}

}  // namespace
