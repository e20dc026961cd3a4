// The documented GLSL forms of single instructions, character for character, as the emitters
// write them into the body (before the constant placeholders are numbered). Each case assembles
// one instruction, runs its emitter on a fresh emitter state and looks for the exact text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/shader/emitter.h"
#include "gpu/shader/translator.h"
#include "tests/gpu/shader_test_util.h"

namespace {

using gpu::shader::Emitter;

// Selects which emitter entry point Emit runs. It is not derived from the instruction text, so a
// row must name the kind that fits its instruction; a vfetch under Alu would have its three words
// read as ALU fields.
enum class Kind { Alu, VertexFetch, TextureFetch };

// The three words of the one instruction of "exec_end a / clause a / <instruction>": the
// control-flow program takes slot 0, the clause starts at slot 1.
std::vector<uint32_t> InstructionWords(const std::string& instruction) {
  // Each slot is three words, so words 0 to 2 hold the control flow of slot 0 and words 3 to 5
  // hold the instruction at slot 1.
  const std::vector<uint32_t> words = shader_test::Assemble("exec_end a\nclause a\n" + instruction + "\n");
  // A gtest ASSERT macro can't be used in a function that returns a value, so the short result is
  // recorded here and the next line returns three zero words. That keeps the reads of words 3 to 5
  // in range and lets the remaining cases run.
  EXPECT_GE(words.size(), 6u) << instruction;
  if (words.size() < 6) return {0, 0, 0};
  return {words[3], words[4], words[5]};
}

// Runs one instruction on a new emitter and returns the whole emitter, so that callers can check
// the text in body as well as the facts gathered beside it: the error, usesKill, constantsRead and
// highestRegister. The words must hold at least three entries.
Emitter Emit(uint32_t type, Kind kind, const std::vector<uint32_t>& words) {
  Emitter emitter;
  // Has to be set before the emitter runs, because the stage decides the printed text: the
  // constant base is pc.vsConstBase or pc.psConstBase, export 3 is o_interpT[3] or o_color[3], and
  // an implicit tfetch becomes texture() only in a pixel shader.
  emitter.shaderType = static_cast<int32_t>(type);
  if (kind == Kind::Alu) gpu::shader::EmitAluInstruction(emitter, words.data());
  if (kind == Kind::VertexFetch) gpu::shader::EmitVertexFetch(emitter, words.data());
  if (kind == Kind::TextureFetch) gpu::shader::EmitTextureFetch(emitter, words.data());
  // The expected texts start at four spaces, which is level 1. An unbalanced block would also
  // shift the indentation of whatever is emitted after it.
  EXPECT_EQ(emitter.indent, 1);  // every block closes what it opens
  return emitter;
}

// One row of the tables below. The text is searched for as a substring, so the leading spaces of
// its first line are a minimum and also match a deeper line, while the lines after an embedded
// newline must have exactly the given indentation. The error is compared whole for each row, so a
// row that expects none also checks that nothing was recorded.
struct PrintedCase {
  uint32_t type;  // 0 vertex, 1 pixel
  Kind kind;
  const char* instruction;  // assembler text, or "raw_alu ..." for fields it has no syntax for
  const char* printed;      // text that must appear in the body exactly
  const char* error;        // the failure recorded, "" for none
};

// One instruction's whole block at indent level 1: predicate guard, the block's scope, the
// vector and scalar results and the write-back.
const char* const kTenLines =
    "    if (p0 == false) {\n"
    "        {\n"
    "            vec4 vres = xmul(r[2], u.c[pc.vsConstBase + @CK5@]);\n"
    "            float sres = (1.0 / r[4].w);\n"
    "            ps = sres;\n"
    "            r[1].x = vres.x;\n"
    "            r[1].y = vres.y;\n"
    "            r[2].w = sres;\n"
    "        }\n"
    "    }\n";

// The raw_alu rows give the three words directly. In 0xAC100100 the top six bits are opcode 43,
// bit 20 is the scalar write mask for x and bits 8 and up name r1. For opcodes 42 to 47 the
// register number is put together from swizzle bits 2 to 5, the register flag (bit 29 of the third
// word) as bit 1, and the opcode's low bit as bit 0: 0x3C + 2 + 1 = 63. In an export, a component
// in both the vector and scalar masks becomes the constant 1.0.
const PrintedCase kAluCases[] = {
    {0, Kind::Alu, "(!p0) mul r1.xy, r2, c5 + rcp r2.w, r4.w", kTenLines, ""},
    {0, Kind::Alu, "(p0) mul r1, r2, r3", "    if (p0 == true) {\n        {\n", ""},
    {0, Kind::Alu, "mul r3.x, r1, r2", "        r[3].x = vres.x;\n", ""},
    {0, Kind::Alu, "mul.sat r3.w, r1, r2", "        r[3].w = clamp(vres.w, 0.0, 1.0);\n", ""},
    {0, Kind::Alu, "add _, r0, r0 + rcp r5.y, r1.w", "        r[5].y = sres;\n", ""},
    {0, Kind::Alu, "mov o62, r1 + rcp o62.w, r2.w",
     "        o_position.x = vres.x;\n        o_position.y = vres.y;\n        o_position.z = vres.z;\n"
     "        o_position.w = 1.0;\n",
     ""},
    // Vector mask 0b0111 and scalar mask 0b1100: x, y from vres, z both (1.0), w from sres.
    {0, Kind::Alu, "mov o62.xyz, r1 + rcp o62.zw, r2.w",
     "        o_position.x = vres.x;\n        o_position.y = vres.y;\n        o_position.z = 1.0;\n"
     "        o_position.w = sres;\n",
     ""},
    {0, Kind::Alu, "mov o3.x, r1", "        o_interpT[3].x = vres.x;\n", ""},
    {1, Kind::Alu, "mov o3.x, r1", "        o_color[3].x = vres.x;\n", ""},
    {1, Kind::Alu, "mov o62.x, r1", "        o_unused.x = vres.x;\n", "unsupported export register 62"},
    {0, Kind::Alu, "mov o61.x, r1", "        o_unused.x = vres.x;\n", "unsupported export register 61"},
    {0, Kind::Alu, "mov o37.x, r1", "        o_memexport[5].x = vres.x;\n", ""},
    // Side effects run with nothing written; a scalar result written nowhere still updates ps.
    {1, Kind::Alu, "kill_eq _, r1, r2", "    {\n        vec4 vres = killv(any(equal(r[1], r[2])));\n    }\n", ""},
    {0, Kind::Alu, "add _, r1, r2 + rcp _, r4.w", "    {\n        float sres = (1.0 / r[4].w);\n        ps = sres;\n    }\n",
     ""},
    // The documented operand-order example of mad.
    {0, Kind::Alu, "mad r4, r1, c3, r2", "vec4 vres = (xmul(r[1], u.c[pc.vsConstBase + @CK3@]) + r[2]);\n", ""},
    // retain_prev writes the previous scalar result unchanged.
    {0, Kind::Alu, "add _, r0, r0 + retain_prev r1.x", "        float sres = ps;\n        ps = sres;\n        r[1].x = sres;\n",
     ""},
    // Scalar operands: channel 3 of the swizzle is B, channel 0 is A.
    {0, Kind::Alu, "add _, r0, r0 + subs r1.x, r2.xyzw", "float sres = (r[2].w - r[2].x);", ""},
    {0, Kind::Alu, "add _, r0, r0 + adds r1.x, r2.wwww", "float sres = (r[2].w + r[2].w);", ""},
    {0, Kind::Alu, "add _, r0, r0 + rcp r1.x, r2.xyzw", "float sres = (1.0 / r[2].w);", ""},
    {0, Kind::Alu, "add _, r0, r0 + rcp r1.x, r2.xxxx", "float sres = (1.0 / r[2].x);", ""},
    // Opcodes 42 and 43 with swizzle 0 and a constant source: registers r0 and r1.
    {0, Kind::Alu, "raw_alu 0xA8100100 0 5", "float sres = xmul(u.c[pc.vsConstBase + @CK5@].w, r[0].x);", ""},
    {0, Kind::Alu, "raw_alu 0xAC100100 0 5", "float sres = xmul(u.c[pc.vsConstBase + @CK5@].w, r[1].x);", ""},
    // Opcode 43, swizzle 0x3C, register flag: r63.x.
    {0, Kind::Alu, "raw_alu 0xAC100100 0x3C 0x20000005", "float sres = xmul(u.c[pc.vsConstBase + @CK5@].w, r[63].x);", ""},
    // Register byte 0x85 (absolute value), with and without the negate flag.
    {0, Kind::Alu, "raw_alu 0xC80F0001 0 0xC0858500", "vec4 vres = (abs(r[5]) + abs(r[5]));", ""},
    {0, Kind::Alu, "raw_alu 0xC80F0001 0x04000000 0xC0858500", "vec4 vres = (-(abs(r[5])) + abs(r[5]));", ""},
    {0, Kind::Alu, "add r1, c[20+aL], r2", "vec4 vres = (constRel(20, aL) + r[2]);", ""},
    {0, Kind::Alu, "add r1, c[20+a0], r2", "vec4 vres = (constRel(20, a0) + r[2]);", ""},
    {1, Kind::Alu, "add r1, c1.xxxx, r2", "vec4 vres = (u.c[pc.psConstBase + @CK1@].xxxx + r[2]);", ""},
    {0, Kind::Alu, "add r1, -|r1|.zyxx, r2", "vec4 vres = (-(abs(r[1].zyxx)) + r[2]);", ""},
    {0, Kind::Alu, "add r1, r[7+aL], r2", "vec4 vres = (r[clamp(7 + aL, 0, R_COUNT - 1)] + r[2]);", ""},
    {0, Kind::Alu, "opcode_31 r1", "vec4 vres = vec4(0.0);", "unknown vector opcode 31"},
    {0, Kind::Alu, "add _, r0, r0 + opcode_41 r1.x", "float sres = 0.0;", "unknown scalar opcode 41"},
};

// Numbers behind the vertex rows: a vertex fetch constant is two dwords and fetchDword takes a
// group of six and an index in it, so vf4 starts at dword 8 = 1 * 6 + 2. Stride and offset count
// dwords, hence the * 4u. exp=-8 scales by 2^-8 = 0.00390625. Signed sym maps a 10-bit field from
// -512..511 onto -1..1 by (x + 0.5) / 511.5, while plain signed clamps, so the 2-bit value -2
// gives -1. In texture rows bias counts sixteenths (-8 is -0.5), offx=1 is half a texel, and a 1D
// fetch samples a 2D texture at y 0.5.
const PrintedCase kFetchCases[] = {
    {0, Kind::VertexFetch, "(!p0) vfetch r1.xyz1, r3.y, vf4 fmt=38 stride=6 offset=-2 round",
     "    if (p0 == false) {\n"
     "        {\n"
     "            float vindex = r[3].y;\n"
     "            int ivindex = int(floor(vindex + 0.5));\n"
     "            uint vf0 = fetchDword(1u, 2u), vf1 = fetchDword(1u, 3u);\n"
     "            uint vbase = (vf0 & 0xFFFFFFFCu) + uint(ivindex * 6 + (-2)) * 4u;\n"
     "            uint vendian = vf1 & 3u;\n"
     "            vec4 vdata = vec4(uintBitsToFloat(gpuSwap(vmem(vbase + 0u), vendian)), "
     "uintBitsToFloat(gpuSwap(vmem(vbase + 4u), vendian)), uintBitsToFloat(gpuSwap(vmem(vbase + 8u), vendian)), "
     "uintBitsToFloat(gpuSwap(vmem(vbase + 12u), vendian)));\n"
     "            r[1].x = vdata.x;\n"
     "            r[1].y = vdata.y;\n"
     "            r[1].z = vdata.z;\n"
     "            r[1].w = 1.0;\n"
     "        }\n"
     "    }\n",
     ""},
    {0, Kind::VertexFetch, "vfetch r1.z___, r0.x, vf0 fmt=38", "        r[1].x = vdata.z;\n    }\n", ""},
    {0, Kind::VertexFetch, "vfetch r1.___1, r0.x, vf0 fmt=38", "        r[1].w = 1.0;\n    }\n", ""},
    {0, Kind::VertexFetch, "vfetch r1, r0.x, vf0 fmt=31",
     "        uint w0 = gpuSwap(vmem(vbase + 0u), vendian);\n        vec4 vdata = vec4(unpackHalf2x16(w0), 0.0, 1.0);\n", ""},
    {0, Kind::VertexFetch, "vfetch r1, r0.x, vf0 fmt=32",
     "        uint w0 = gpuSwap(vmem(vbase + 0u), vendian), w1 = gpuSwap(vmem(vbase + 4u), vendian);\n"
     "        vec4 vdata = vec4(unpackHalf2x16(w0), unpackHalf2x16(w1));\n",
     ""},
    {0, Kind::VertexFetch, "vfetch r1, r0.x, vf0 fmt=36",
     "vec4 vdata = vec4(uintBitsToFloat(gpuSwap(vmem(vbase + 0u), vendian)), 0.0, 0.0, 1.0);\n", ""},
    {0, Kind::VertexFetch, "vfetch r1, r0.x, vf0 fmt=37",
     "vec4 vdata = vec4(uintBitsToFloat(gpuSwap(vmem(vbase + 0u), vendian)), "
     "uintBitsToFloat(gpuSwap(vmem(vbase + 4u), vendian)), 0.0, 1.0);\n",
     ""},
    {0, Kind::VertexFetch, "vfetch r1, r0.x, vf0 fmt=57",
     "vec4 vdata = vec4(uintBitsToFloat(gpuSwap(vmem(vbase + 0u), vendian)), "
     "uintBitsToFloat(gpuSwap(vmem(vbase + 4u), vendian)), uintBitsToFloat(gpuSwap(vmem(vbase + 8u), vendian)), 1.0);\n",
     ""},
    {0, Kind::VertexFetch, "vfetch r1, r0.x, vf0 fmt=6",
     "        uint w0 = gpuSwap(vmem(vbase + 0u), vendian);\n"
     "        vec4 vdata = vec4((float(bitfieldExtract(w0, 0, 8)) / 255), (float(bitfieldExtract(w0, 8, 8)) / 255), "
     "(float(bitfieldExtract(w0, 16, 8)) / 255), (float(bitfieldExtract(w0, 24, 8)) / 255));\n",
     ""},
    {0, Kind::VertexFetch, "vfetch r1, r0.x, vf0 fmt=17 signed sym",
     "vec4 vdata = vec4(((float(bitfieldExtract(int(w0), 0, 10)) + 0.5) / 511.5), "
     "((float(bitfieldExtract(int(w0), 10, 11)) + 0.5) / 1023.5), ((float(bitfieldExtract(int(w0), 21, 11)) + 0.5) / 1023.5), "
     "1.0);\n",
     ""},
    {0, Kind::VertexFetch, "vfetch r1, r0.x, vf0 fmt=7 signed",
     "max(float(bitfieldExtract(int(w0), 30, 2)) / 1, -1.0));\n", ""},
    {0, Kind::VertexFetch, "vfetch r1, r0.x, vf0 fmt=7 signed sym", "((float(bitfieldExtract(int(w0), 30, 2)) + 0.5) / 1.5));\n",
     ""},
    {0, Kind::VertexFetch, "vfetch r1, r0.x, vf0 fmt=26 int",
     "        uint w0 = gpuSwap(vmem(vbase + 0u), vendian);\n        uint w1 = gpuSwap(vmem(vbase + 4u), vendian);\n"
     "        vec4 vdata = vec4(float(bitfieldExtract(w0, 0, 16)), float(bitfieldExtract(w0, 16, 16)), "
     "float(bitfieldExtract(w1, 0, 16)), float(bitfieldExtract(w1, 16, 16)));\n",
     ""},
    {0, Kind::VertexFetch, "vfetch r1, r0.x, vf0 fmt=33",
     "vec4 vdata = vec4((float(gpuSwap(vmem(vbase + 0u), vendian)) / 4294967295.0), 0.0, 0.0, 1.0);\n", ""},
    {0, Kind::VertexFetch, "vfetch r1, r0.x, vf0 fmt=34 signed",
     "vec4 vdata = vec4(max(float(int(gpuSwap(vmem(vbase + 0u), vendian))) / 2147483647.0, -1.0), "
     "max(float(int(gpuSwap(vmem(vbase + 4u), vendian))) / 2147483647.0, -1.0), 0.0, 1.0);\n",
     ""},
    {0, Kind::VertexFetch, "vfetch r1, r0.x, vf0 fmt=36 exp=-8",
     "vec4 vdata = (vec4(uintBitsToFloat(gpuSwap(vmem(vbase + 0u), vendian)), 0.0, 0.0, 1.0) * 0.00390625);\n", ""},
    {0, Kind::VertexFetch, "vfetch r1, r0.x, vf0 fmt=36 exp=-20", " * 9.536743e-07);\n", ""},
    {0, Kind::VertexFetch, "vfetch r1.xy__, r0.x, vf0 fmt=8",
     "        vec4 vdata = vec4(0.0);\n        r[1].x = vdata.x;\n        r[1].y = vdata.y;\n    }\n",
     "unsupported vertex format 8"},
    {1, Kind::TextureFetch, "(p0) tfetch r1.xyz_, r2.xy, t3 implicit",
     "    if (p0 == true) {\n"
     "        {\n"
     "            vec4 tdata = texture(t2d_3, vec2(r[2].x, r[2].y), fetchLodBias(3u));\n"
     "            r[1].x = tdata.x;\n"
     "            r[1].y = tdata.y;\n"
     "            r[1].z = tdata.z;\n"
     "        }\n"
     "    }\n",
     ""},
    {0, Kind::TextureFetch, "tfetch r1, r2.xy, t3 implicit",
     "vec4 tdata = textureLod(t2d_3, vec2(r[2].x, r[2].y), fetchLodBias(3u));\n", ""},
    {1, Kind::TextureFetch, "tfetch r1, r2.zw, t1 dim=1d", "textureLod(t2d_1, vec2(r[2].z, 0.5), fetchLodBias(1u));", ""},
    {1, Kind::TextureFetch, "tfetch r1, r2.xy, t2 unnorm",
     "textureLod(t2d_2, (vec2(r[2].x, r[2].y)) / fetchSize2D(2u), fetchLodBias(2u));", ""},
    {1, Kind::TextureFetch, "tfetch r1, r2.xy, t2 dim=1d unnorm",
     "textureLod(t2d_2, (vec2(r[2].x, 0.5)) / vec2(textureSize(t2d_2, 0)), fetchLodBias(2u));", ""},
    {1, Kind::TextureFetch, "tfetch r1, r2.xy, t2 offx=1",
     "textureLod(t2d_2, (vec2(r[2].x, r[2].y) + vec2(0.5, 0) / vec2(textureSize(t2d_2, 0))), fetchLodBias(2u));", ""},
    {1, Kind::TextureFetch, "tfetch r1, r2.xy, t2 bias=-8 reglod",
     "textureLod(t2d_2, vec2(r[2].x, r[2].y), texLod + fetchLodBias(2u) + -0.5);", ""},
    {1, Kind::TextureFetch, "tfetch r1, r2.xy, t2 implicit bias=1",
     "texture(t2d_2, vec2(r[2].x, r[2].y), fetchLodBias(2u) + 0.0625);", ""},
    {1, Kind::TextureFetch, "tfetch r1, r2.zyx, t7 dim=3d", "vec4 tdata = textureLod(t3d_7, vec3(r[2].z, r[2].y, r[2].x), fetchLodBias(7u));", ""},
    {1, Kind::TextureFetch, "tfetch r1, r2.xyz, t5 dim=cube",
     "vec4 tdata = textureLod(tcube_5, cubeDirection(vec3(r[2].x, r[2].y, r[2].z)), fetchLodBias(5u));", ""},
    {1, Kind::TextureFetch, "getgrad r1, r2.yx, t0",
     "        vec2 gsrc = vec2(r[2].y, r[2].x);\n        vec2 gdx = dFdx(gsrc), gdy = dFdy(gsrc);\n"
     "        vec4 tdata = vec4(gdx.x, gdy.x, gdx.y, gdy.y);\n",
     ""},
    {0, Kind::TextureFetch, "getgrad r1, r2.yx, t0", "    {\n        vec4 tdata = vec4(0.0);\n        r[1].x = tdata.x;\n", ""},
    {1, Kind::TextureFetch, "(p0) setlod r3.y", "    texLod = r[3].y;\n", ""},
    {1, Kind::TextureFetch, "raw_fetch 0x25 0 0", "", "texture fetch opcode 5 not implemented yet"},
};

// Checks each row on its own emitter, so no error, register count or constant bit carries over
// from the row before. Both checks are non-fatal, which lets one run report each row that differs,
// together with the body that was emitted.
void CheckCases(const PrintedCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const PrintedCase& c = cases[i];
    const Emitter emitter = Emit(c.type, c.kind, InstructionWords(c.instruction));
    EXPECT_NE(emitter.body.find(c.printed), std::string::npos) << c.instruction << "\n--- body:\n" << emitter.body;
    EXPECT_EQ(emitter.result.error, c.error) << c.instruction;
  }
}

// std::size needs the array itself and not a pointer to it, so it is taken here where the table's
// type is still known; rows can be added without touching a count.
TEST(ShaderPrintedForms, AluInstructions) { CheckCases(kAluCases, std::size(kAluCases)); }

TEST(ShaderPrintedForms, Fetches) { CheckCases(kFetchCases, std::size(kFetchCases)); }

// The vector opcode table with sources r1, r2, r3 (identity swizzles, no modifiers).
TEST(ShaderPrintedForms, EveryVectorExpression) {
  // The index is the opcode, so the order of the entries matters. An entry missing from the end
  // would be a null pointer, from which the loop below must not build a string. Entries 12 to 14
  // are the conditional selects: mix with a 0 or 1 weight takes r[2] where the test on r[1] holds
  // and r[3] elsewhere.
  const char* const expressions[32] = {
      "(r[1] + r[2])",
      "xmul(r[1], r[2])",
      "vmax(r[1], r[2])",
      "vmin(r[1], r[2])",
      "vec4(equal(r[1], r[2]))",
      "vec4(greaterThan(r[1], r[2]))",
      "vec4(greaterThanEqual(r[1], r[2]))",
      "vsne(r[1], r[2])",
      "fract(r[1])",
      "trunc(r[1])",
      "floor(r[1])",
      "(xmul(r[1], r[2]) + r[3])",
      "mix(r[3], r[2], vec4(equal(r[1], vec4(0.0))))",
      "mix(r[3], r[2], vec4(greaterThanEqual(r[1], vec4(0.0))))",
      "mix(r[3], r[2], vec4(greaterThan(r[1], vec4(0.0))))",
      "vec4(dp4(r[1], r[2]))",
      "vec4(dp3(r[1], r[2]))",
      "vec4(dp2add(r[1], r[2], r[3]))",
      "cubeop(r[1])",
      "vec4(max4(r[1]))",
      "setpPush(r[1], r[2], 0)",
      "setpPush(r[1], r[2], 1)",
      "setpPush(r[1], r[2], 2)",
      "setpPush(r[1], r[2], 3)",
      "killv(any(equal(r[1], r[2])))",
      "killv(any(greaterThan(r[1], r[2])))",
      "killv(any(greaterThanEqual(r[1], r[2])))",
      // any() takes a boolean vector, so the non-zero test of vsne is a component-wise notEqual.
      "killv(any(notEqual(vsne(r[1], r[2]), vec4(0.0))))",
      "dstop(r[1], r[2])",
      "maxa(r[1], r[2])",
      "vec4(0.0)",
      "vec4(0.0)",
  };
  // The words are built by hand to walk the whole five-bit opcode field. For opcode 11 the third
  // word is 0xEB010203: the top three bits mark all three sources as registers, 0x0B is the
  // opcode, and the bytes 1, 2, 3 are the register numbers. In the first word 0xC8 holds scalar
  // opcode 50, 0xF the full vector mask and 4 the destination.
  for (uint32_t op = 0; op < 32; ++op) {
    // r4.xyzw = op(r1, r2, r3); scalar op retain_prev with no mask.
    const std::vector<uint32_t> words = {0xC80F0004u, 0, 0xE0000000u | (op << 24) | (1u << 16) | (2u << 8) | 3u};
    const Emitter emitter = Emit(0, Kind::Alu, words);
    // The search runs from the declaration to the semicolon and newline, so an expression with
    // anything added before or after it does not match.
    EXPECT_NE(emitter.body.find(std::string("vec4 vres = ") + expressions[op] + ";\n"), std::string::npos)
        << "vector opcode " << op << "\n" << emitter.body;
    // Opcodes 30 and 31 still print a zero vector, which keeps the text well formed, and the
    // recorded error is what reports them. The other thirty must leave the error empty.
    EXPECT_EQ(emitter.result.error, op >= 30 ? "unknown vector opcode " + std::to_string(op) : std::string()) << op;
    EXPECT_EQ(emitter.result.usesKill, op >= 24 && op <= 27) << op;
    // cube and max4 name source 1 only.
    if (op == 18 || op == 19 || (op >= 8 && op <= 10)) {
      // The destination is r4, so r[2] in the body could only come from an operand. Opcodes 8 to
      // 10, fract, trunc and floor, also take a single source.
      EXPECT_EQ(emitter.body.find("r[2]"), std::string::npos) << op;
    }
  }
}

// The scalar opcode table with B = r2.w and A = r2.x (swizzle 0: channel 3 reads w, channel 0 x).
TEST(ShaderPrintedForms, EveryScalarExpression) {
  // Only opcodes 0 to 50 have an entry; the remaining 13 of the 64 pointers are null. The loop
  // substitutes "0.0" for those before it builds a string.
  const char* const expressions[64] = {
      "(r[2].w + r[2].x)", "(r[2].w + ps)", "xmul(r[2].w, r[2].x)", "xmul(r[2].w, ps)", "mulsprev2(r[2].w, r[2].x)",
      "smax(r[2].w, r[2].x)", "smin(r[2].w, r[2].x)", "((r[2].w == 0.0) ? 1.0 : 0.0)", "((r[2].w > 0.0) ? 1.0 : 0.0)",
      "((r[2].w >= 0.0) ? 1.0 : 0.0)", "(!(r[2].w == 0.0) ? 1.0 : 0.0)", "fract(r[2].w)", "trunc(r[2].w)",
      "floor(r[2].w)", "exp2(r[2].w)", "clampNegInf(log2(r[2].w))", "log2(r[2].w)", "clampInf(1.0 / r[2].w)",
      "flushInf(1.0 / r[2].w)", "(1.0 / r[2].w)", "clampInf(inversesqrt(r[2].w))", "flushInf(inversesqrt(r[2].w))",
      "inversesqrt(r[2].w)", "maxas(r[2].w, r[2].x, true)", "maxas(r[2].w, r[2].x, false)", "(r[2].w - r[2].x)",
      "(r[2].w - ps)", "setp(r[2].w == 0.0)", "setp(!(r[2].w == 0.0))", "setp(r[2].w > 0.0)", "setp(r[2].w >= 0.0)",
      "setpInv(r[2].w)", "setpPop(r[2].w)", "setpClr()", "setpRstr(r[2].w)", "kills(r[2].w == 0.0)",
      "kills(r[2].w > 0.0)", "kills(r[2].w >= 0.0)", "kills(!(r[2].w == 0.0))", "kills(r[2].w == 1.0)",
      "sqrt(r[2].w)", "0.0",
      // 42-47: constant 2 and register bits from the opcode's low bit and the register flag.
      "xmul(u.c[pc.vsConstBase + @CK2@].w, r[2].x)", "xmul(u.c[pc.vsConstBase + @CK2@].w, r[3].x)",
      "(u.c[pc.vsConstBase + @CK2@].w + r[2].x)", "(u.c[pc.vsConstBase + @CK2@].w + r[3].x)",
      "(u.c[pc.vsConstBase + @CK2@].w - r[2].x)", "(u.c[pc.vsConstBase + @CK2@].w - r[3].x)", "sin(r[2].w)",
      "cos(r[2].w)", "ps"};
  for (uint32_t op = 0; op < 64; ++op) {
    const char* expected = op < 51 ? expressions[op] : "0.0";
    // r1.x = op(source 3); the vector op (add, no mask) is skipped. Opcodes 42-47 take source
    // 3 as constant 2 (register flag set, so the register is r2 or r3); the others read r2.
    const std::vector<uint32_t> words = {(op << 26) | (1u << 20) | (1u << 8), 0, 0xE0000002u};
    // With an empty vector mask and an opcode without side effects, the vector half emits nothing,
    // so the body and the recorded facts come from the scalar half alone. For opcode 43 the
    // swizzle is 0, the register flag gives 2 and the low opcode bit gives 1, hence r3 next to
    // constant 2.
    const Emitter emitter = Emit(0, Kind::Alu, words);
    const std::string& body = emitter.body;
    EXPECT_NE(body.find(std::string("float sres = ") + expected + ";\n"), std::string::npos)
        << "scalar opcode " << op << "\n" << body;
    // Opcode 41 is a gap inside the table, while those from 51 up lie past its end; both print 0.0
    // and record the error.
    const bool unknown = op == 41 || op >= 51;
    EXPECT_EQ(emitter.result.error, unknown ? "unknown scalar opcode " + std::to_string(op) : std::string()) << op;
    EXPECT_EQ(emitter.result.usesKill, op >= 35 && op <= 39) << op;
    // Only the operands an opcode names raise the register and constant facts: setp_clr,
    // retain_prev and the undefined opcodes name none (r1 is the destination).
    const bool noOperand = op == 33 || op == 50 || unknown;
    const bool constantForm = op >= 42 && op <= 47;
    // Opcode 43 reaches r3, so 2 + 1 = 3, while 42 stays at r2. Where no operand is named, the
    // destination r1 is the highest. A count raised by an operand that the opcode ignores would
    // show here.
    EXPECT_EQ(emitter.highestRegister, noOperand ? 1u : (constantForm ? 2u + (op & 1) : 2u)) << op;
    // Bit n of the first mask word stands for constant n, so reading constant 2 gives 1 << 2 = 4.
    // The other opcodes see source 3 as a register, because its flag is set, and leave the mask
    // empty.
    EXPECT_EQ(emitter.result.constantsRead[0], constantForm ? 4u : 0u) << op;
  }
}

// Operand helpers called directly.
TEST(ShaderPrintedForms, OperandTexts) {
  // The calls on this emitter build on each other: each operand helper returns text and also
  // records what was read, so the checks of those facts depend on the calls before them.
  Emitter vertex;
  EXPECT_EQ(vertex.RegisterOperand(7, false), "r[7]");
  EXPECT_EQ(vertex.RegisterOperand(7, true), "r[clamp(7 + aL, 0, R_COUNT - 1)]");
  EXPECT_EQ(vertex.highestRegister, 7u);
  // The register reached through aL is known only when the shader runs, so highestRegister holds
  // just the base 7 and this flag records that others may be touched.
  EXPECT_TRUE(vertex.relativeRegisters);
  // The last argument is the addressing: 0 for a fixed index, 1 for a0 and 2 for aL. Only the
  // fixed form yields a @CK placeholder, which is replaced once the whole set of constants read is
  // known.
  EXPECT_EQ(gpu::shader::EmitConstantOperand(vertex, 12, 0), "u.c[pc.vsConstBase + @CK12@]");
  EXPECT_EQ(vertex.result.constantsRead[0], uint64_t{1} << 12);
  EXPECT_EQ(gpu::shader::EmitConstantOperand(vertex, 20, 1), "constRel(20, a0)");
  EXPECT_EQ(gpu::shader::EmitConstantOperand(vertex, 20, 2), "constRel(20, aL)");
  // Unchanged after the two relative reads: they can't name a single constant, so they set
  // relativeConstants and leave the mask alone.
  EXPECT_EQ(vertex.result.constantsRead[0], uint64_t{1} << 12);
  EXPECT_TRUE(vertex.result.relativeConstants);
  Emitter pixel;
  pixel.shaderType = 1;
  EXPECT_EQ(gpu::shader::EmitConstantOperand(pixel, 1, 0), "u.c[pc.psConstBase + @CK1@]");
  // The absolute value is applied first and the sign last, which gives -|x|; the other order would
  // lose the negation.
  EXPECT_EQ(gpu::shader::ApplySourceModifiers("x", true, true), "-(abs(x))");
  EXPECT_EQ(gpu::shader::ApplySourceModifiers("x", true, false), "abs(x)");
  EXPECT_EQ(gpu::shader::ApplySourceModifiers("x", false, true), "-(x)");
  EXPECT_EQ(gpu::shader::Saturate("v", true), "clamp(v, 0.0, 1.0)");
  EXPECT_EQ(gpu::shader::Saturate("v", false), "v");

  // Swizzles of source 1 (register r4): 0x00 none, 0x62 zyxx, 0x6C xxxx, 0x1B wwww, 0xA6 zzxy.
  const std::pair<uint32_t, const char*> swizzles[] = {
      {0x00, "r[4]"}, {0x62, "r[4].zyxx"}, {0x6C, "r[4].xxxx"}, {0x1B, "r[4].wwww"}, {0xA6, "r[4].zzxy"}};
  // Each component has a two-bit field, x lowest, that holds an offset from the component's own
  // position, modulo 4. For 0x62 the fields are 2, 0, 2, 1, so x reads 0 + 2 = z, y reads y, z
  // reads 2 + 2 = x and w reads 3 + 1 = x, which makes zyxx. An all-zero field is thus the
  // identity and prints no suffix.
  for (const auto& [swizzle, text] : swizzles) {
    Emitter e;
    // Source 1 has its swizzle in bits 16 to 23 of the second word and its register number in the
    // same bits of the third, where bit 31 marks it as a register and not a constant.
    const uint32_t words[3] = {0, swizzle << 16, (1u << 31) | (4u << 16)};
    EXPECT_EQ(gpu::shader::VectorOperand(e, words, 1), text) << swizzle;
  }
  // Fetch result writes: code 2 reads z, 5 writes 1.0, 7 keeps.
  Emitter fetch;
  // The destination swizzle has three bits per component, x lowest. Here x takes code 2, y and z
  // take 7 and w takes 5, so only two assignments are expected.
  gpu::shader::WriteFetchResult(fetch, 1, false, 2u | 7u << 3 | 7u << 6 | 5u << 9, "vdata");
  EXPECT_EQ(fetch.body, "    r[1].x = vdata.z;\n    r[1].w = 1.0;\n");
  EXPECT_FALSE(fetch.indexRegisterWritten);
  // 0xFFF is code 7 four times, so no component is written, yet naming r0 as the destination is
  // enough to raise the flag.
  gpu::shader::WriteFetchResult(fetch, 0, false, 0xFFF, "vdata");
  EXPECT_TRUE(fetch.indexRegisterWritten);

  std::string text = "abab";
  // The replacement contains the text searched for, so the search must go on after the inserted
  // text; starting again at the match would find "ab" inside "xab" without end.
  gpu::shader::ReplaceAll(text, "ab", "xab");
  EXPECT_EQ(text, "xabxab");

  // Float placeholders print in the shortest form that reads back.
  const std::pair<float, const char*> floats[] = {
      {255.0f, "255"}, {127.5f, "127.5"}, {0.00390625f, "0.00390625"}, {9.5367431640625e-07f, "9.536743e-07"},
      {0.0625f, "0.0625"}, {-0.5f, "-0.5"}, {0.0f, "0"}};
  // Whole values print without a decimal point, as in the "/ 255" of the fetch forms, where the
  // other operand is a float and GLSL converts the integer literal.
  for (const auto& [value, printed] : floats) EXPECT_EQ(gpu::shader::FloatText(value), printed) << printed;
}

// The whole-program facts of the documented examples: register counts and constant numbering.
TEST(ShaderPrintedForms, ExampleRegisterCountAndConstantNumbering) {
  const auto shader = shader_test::Translate(0, "exec_end a\nclause a\n(!p0) mul r1.xy, r2, c5 + rcp r2.w, r4.w\n");
  ASSERT_TRUE(shader.ok) << shader.error;
  // The count is the highest register plus one, so that r4 is still a valid index.
  EXPECT_EQ(shader.registerCount, 5u);  // r4 is the highest register named
  EXPECT_EQ(shader.constantsRead[0], uint64_t{1} << 5);
  // Constant 5 is the only one read, so compaction moves it to slot 0; without compaction it keeps
  // its own index.
  const std::string expected = gpu::shader::ConstantCompactionOption() ? "u.c[pc.vsConstBase + 0u]" : "u.c[pc.vsConstBase + 5u]";
  std::string numbered = kTenLines;
  // Reuses the block of the single-instruction test with only the placeholder filled in, so the
  // full translation must place it at the same indentation and change nothing else.
  gpu::shader::ReplaceAll(numbered, "u.c[pc.vsConstBase + @CK5@]", expected);
  EXPECT_NE(shader.glsl.find(numbered), std::string::npos) << shader.glsl;
  // The program reads no constant relatively, so the option alone decides. Relative reads turn
  // compaction off, because their index must address constants at their original places.
  EXPECT_EQ(shader.compactConstants, gpu::shader::ConstantCompactionOption());

  // Constants 4, 9 and 12: the references of 9 and 12 become 1u and 2u with compaction.
  if (gpu::shader::ConstantCompactionOption()) {
    const auto three = shader_test::Translate(1, "exec_end a\nclause a\nadd r1, c4, c9\nadd r2, c12, r1\n");
    EXPECT_NE(three.glsl.find("(u.c[pc.psConstBase + 0u] + u.c[pc.psConstBase + 1u])"), std::string::npos);
    EXPECT_NE(three.glsl.find("(u.c[pc.psConstBase + 2u] + r[1])"), std::string::npos);
    // The highest register named is r2, yet this pixel program reports 16, whereas the vertex
    // program above reports just its highest register plus one.
    EXPECT_EQ(three.registerCount, 16u);
  }
}

}  // namespace
