// ALU instructions: emission rules, exports, vector and scalar expressions, operands.

#include <gtest/gtest.h>

#include <string>

#include "gpu/shader/translator.h"
#include "tests/gpu/shader_test_util.h"

namespace {

using shader_test::CountOf;

// Wraps the given instructions in a program of one exec_end and one clause, so the control flow
// stays flat and the translated body holds just these instructions. The single control-flow
// instruction takes slot 0, which puts the first ALU or fetch instruction at words 3 to 5. Several
// instructions may be passed, split by newlines.
gpu::shader::TranslatedShader Clause(uint32_t type, const std::string& lines) {
  return shader_test::Translate(type, "exec_end a\nclause a\n" + lines + "\n");
}

// The statements between the fixed prelude and the end of the body.
std::string Body(const gpu::shader::TranslatedShader& shader) {
  const std::string& text = shader.glsl;
  // This line ends the vertex prelude, so finding it also tells a vertex shader from a pixel
  // shader. The text here must match the translator's output to the letter, or a vertex shader
  // would be cut by the pixel rule below.
  size_t start = text.find("    r[0].x = float(fetchIndex(logicalIndex) + pc.indexOffset);\n");
  if (start != std::string::npos) {
    start = text.find('\n', start) + 1;
    // The vertex body is a function of its own that ends before main, so the cut falls before its
    // closing brace and the brace is not part of the result.
    return text.substr(start, text.find("}\n\nvoid main()", start) - start);
  }
  // A pixel prelude ends with the block that loads r[15]. The search for the closing #endif starts
  // at that block, and 7 is the length of "#endif" plus its newline, so the result starts at the
  // first body line.
  start = text.find("#endif\n", text.find("#ifdef IN15\n    r[15]")) + 7;
  return text.substr(start, text.find("#ifdef ALPHA_TEST", start) - start);
}

// Looks in the body alone, so helper functions and declarations elsewhere in the GLSL cannot
// satisfy a check. The match is a plain substring: leading spaces and newlines count when the
// caller gives them.
bool Has(const gpu::shader::TranslatedShader& shader, const std::string& line) {
  return Body(shader).find(line) != std::string::npos;
}

// Tests that expect slot numbers such as 0u need compaction: c3, as the first constant a shader
// uses, is then read from slot 0 instead of slot 3.
bool CompactionOn() { return gpu::shader::ConstantCompactionOption(); }

TEST(ShaderAlu, WhatIsEmittedWithoutAWrittenResult) {
  // retain_prev, no masks, no side effect, no export: no text at all.
  EXPECT_EQ(Body(Clause(0, "add _, r1, r2")), "");
  // kill_eq with no written component still runs for its side effect.
  auto shader = Clause(1, "kill_eq _, r1, r2");
  EXPECT_TRUE(shader.usesKill);
  // The discard stands after the instruction's block and tests the killed flag, so the kill takes
  // effect once the whole instruction has run. No register assignment appears, because the write
  // mask is empty.
  EXPECT_EQ(Body(shader), "    {\n        vec4 vres = killv(any(equal(r[1], r[2])));\n    }\n    if (killed) discard;\n");
  // A scalar result written nowhere still updates ps.
  shader = Clause(0, "add _, r1, r2 + rcp _, r4.w");
  EXPECT_EQ(Body(shader), "    {\n        float sres = (1.0 / r[4].w);\n        ps = sres;\n    }\n");
}

TEST(ShaderAlu, ExportMasks) {
  // The two halves overlap in z. Components x and y are in the vector mask alone and take vres, w
  // is in the scalar mask alone and takes sres, and z, named by both, becomes the constant 1.0.
  auto shader = Clause(0, "mov o62.xyz, r1 + rcp o62.zw, r2.w");
  EXPECT_TRUE(Has(shader, "        o_position.x = vres.x;\n        o_position.y = vres.y;\n"
                          "        o_position.z = 1.0;\n        o_position.w = sres;\n"))
      << Body(shader);
  // Both masks 0 and retain_prev: with the zero bit (scalar destination relative) all four
  // components are cleared; without it nothing is emitted and no usage fact is set.
  shader = Clause(0, "raw_alu 0xC800C003 0 0xE0000000");
  // In 0xC800C003 the top six bits give scalar opcode 50, retain_prev, 0x8000 marks an export,
  // 0x4000 is the scalar relative bit, and the low bits 3 pick the target. Bits 16 to 23, the two
  // write masks, are 0.
  EXPECT_EQ(Body(shader), "    {\n        o_interpT[3].x = 0.0;\n        o_interpT[3].y = 0.0;\n"
                          "        o_interpT[3].z = 0.0;\n        o_interpT[3].w = 0.0;\n    }\n");
  // Interpolant n is recorded as bit n, so target 3 gives 8. Clearing the components counts as a
  // write.
  EXPECT_EQ(shader.interpolantsWritten, 8u);
  shader = Clause(0, "raw_alu 0xC8008003 0 0xE0000000");
  EXPECT_EQ(Body(shader), "");
  EXPECT_EQ(shader.interpolantsWritten, 0u);
  // Any other scalar opcode runs, and the target's usage fact is set with nothing written.
  shader = Clause(0, "raw_alu 0x4C008003 0 0xE0000000");
  // The top six bits of 0x4C008003 are 19, rcp. As it is not retain_prev, the instruction is not
  // dropped, although both masks are 0 and the zero bit is clear.
  EXPECT_EQ(shader.interpolantsWritten, 8u);
  EXPECT_TRUE(Has(shader, "float sres = (1.0 / r[0].w);"));
}

TEST(ShaderAlu, ExportRegistersByShaderType) {
  struct Case {
    uint32_t type;
    const char* reg;
    const char* target;
    const char* error;
  };
  // The same number means different targets in the two stages: type 0 is a vertex shader and type
  // 1 a pixel shader. Memory export registers start at 32, so o37 is element 5. A number the stage
  // does not support reports an error and sends the write to o_unused.
  const Case cases[] = {
      {0, "o3", "o_interpT[3]", ""},   {1, "o3", "o_color[3]", ""},
      {0, "o62", "o_position", ""},    {0, "o63", "o_pointSize", ""},
      {1, "o61", "o_depth", ""},       {0, "o37", "o_memexport[5]", ""},
      {1, "o32", "o_memexport[0]", ""}, {1, "o62", "o_unused", "unsupported export register 62"},
      {0, "o61", "o_unused", "unsupported export register 61"}, {1, "o4", "o_unused", "unsupported export register 4"},
  };
  for (const Case& c : cases) {
    const auto shader = Clause(c.type, std::string("mov ") + c.reg + ".x, r1");
    EXPECT_TRUE(Has(shader, std::string(c.target) + ".x = vres.x;")) << c.reg << "\n" << Body(shader);
    EXPECT_EQ(shader.error, c.error);
    // Also holds for the rows with an error: the write to o_unused keeps the text valid GLSL, so a
    // bad export does not break compilation.
    EXPECT_EQ(shader_test::CompileError(c.type, shader.glsl, ""), "") << c.reg;
  }
  // The same o3 sets bit 3 of a different mask in each stage: interpolants for a vertex shader,
  // colour targets for a pixel shader.
  EXPECT_EQ(Clause(0, "mov o3, r1").interpolantsWritten, 8u);
  EXPECT_EQ(Clause(1, "mov o3, r1").colorTargetsWritten, 8u);
  EXPECT_TRUE(Clause(1, "mov o61.x, r1").writesDepth);
  EXPECT_TRUE(Clause(0, "mov o37, r1").usesMemExport);
}

TEST(ShaderAlu, PredicatedInstructionAndSaturate) {
  const auto shader = Clause(0, "(p0) mul.sat r3.w, r1, r2 + adds.sat r5.y, r2.xyzw");
  // The predicate guards the whole instruction, the update of ps included. Saturation is applied
  // where a register is written, so ps receives the unclamped sum. The scalar add takes its two
  // inputs from components w and x of the one source.
  EXPECT_EQ(Body(shader),
            "    if (p0 == true) {\n"
            "        {\n"
            "            vec4 vres = xmul(r[1], r[2]);\n"
            "            float sres = (r[2].w + r[2].x);\n"
            "            ps = sres;\n"
            "            r[3].w = clamp(vres.w, 0.0, 1.0);\n"
            "            r[5].y = clamp(sres, 0.0, 1.0);\n"
            "        }\n"
            "    }\n");
}

TEST(ShaderAlu, VectorExpressions) {
  // The expected text names constant slot 0 for c3, which holds with compaction on.
  if (!CompactionOn()) GTEST_SKIP() << "constant compaction is off";
  struct Case {
    const char* instruction;
    const char* expression;
  };
  // The cnd rows turn the comparison with zero into a 0 or 1 factor per component, and mix then
  // yields its second argument where the factor is 1. So cndeq returns r2 where r1 is 0 and r3
  // elsewhere. Results that are a single number, such as dp4, are spread over a vec4, because vres
  // has four components.
  const Case cases[] = {
      {"mad r4, r1, c3, r2", "(xmul(r[1], u.c[pc.vsConstBase + 0u]) + r[2])"},
      {"cndeq r4, r1, r2, r3", "mix(r[3], r[2], vec4(equal(r[1], vec4(0.0))))"},
      {"cndgt r4, r1, r2, r3", "mix(r[3], r[2], vec4(greaterThan(r[1], vec4(0.0))))"},
      {"dp2add r4, r1, r2, r3", "vec4(dp2add(r[1], r[2], r[3]))"},
      {"dp4 r4, r1, r2", "vec4(dp4(r[1], r[2]))"},
      {"seq r4, r1, r2", "vec4(equal(r[1], r[2]))"},
      {"sne r4, r1, r2", "vsne(r[1], r[2])"},
      {"frc r4, r1", "fract(r[1])"},
      {"cube r4, r1.zzxy", "cubeop(r[1].zzxy)"},
      {"max4 r4, r1", "vec4(max4(r[1]))"},
      {"setp_ge_push r4, r1, r2", "setpPush(r[1], r[2], 3)"},
      {"kill_ne r4, r1, r2", "killv(any(notEqual(vsne(r[1], r[2]), vec4(0.0))))"},
      {"dst r4, r1, r2", "dstop(r[1], r[2])"},
      {"maxa r4, r1, r2", "maxa(r[1], r[2])"},
  };
  for (const Case& c : cases) {
    const auto shader = Clause(0, c.instruction);
    EXPECT_TRUE(Has(shader, std::string("vec4 vres = ") + c.expression + ";")) << c.instruction << "\n"
                                                                               << Body(shader);
  }
  // cube and max4 read source 1 only: the other sources raise no register facts.
  const auto cube = Clause(0, "raw_alu 0xC80F0001 0 0xF2002800");
  EXPECT_TRUE(Has(cube, "vec4 vres = cubeop(r[0]);"));
  // The raw word names r40 as source 2 (byte 0x28). Were that source counted, the result would be
  // 41; r0 and the destination r1 give 2.
  EXPECT_EQ(cube.registerCount, 2u);
  // Undefined opcodes yield zeros and the first message only.
  const auto unknown = Clause(0, "opcode_31 r1\nopcode_30 r2");
  // Opcode 31 comes first in the clause, so its message stays and the one for opcode 30 does not
  // replace it. Both instructions still define vres, which keeps later uses valid.
  EXPECT_EQ(unknown.error, "unknown vector opcode 31");
  EXPECT_EQ(CountOf(Body(unknown), "vec4 vres = vec4(0.0);"), 2u);
}

TEST(ShaderAlu, ScalarExpressions) {
  if (!CompactionOn()) GTEST_SKIP() << "constant compaction is off";
  struct Case {
    const char* scalar;
    const char* expression;
  };
  // A two-input scalar operation reads w as its first operand and x as its second, so subs gives w
  // minus x. One-input operations read w, and a single-letter swizzle such as r2.x replaces it.
  // The constant forms take one operand from a constant and one from a register, and in subsc the
  // minus sign applies to both.
  const Case cases[] = {
      {"subs r1.x, r2", "(r[2].w - r[2].x)"},
      {"adds r1.x, r2.w", "(r[2].w + r[2].w)"},
      {"rcp r1.x, r2", "(1.0 / r[2].w)"},
      {"rcp r1.x, r2.x", "(1.0 / r[2].x)"},
      {"muls_prev2 r1.x, r2", "mulsprev2(r[2].w, r[2].x)"},
      {"maxasf r1.x, r2", "maxas(r[2].w, r[2].x, false)"},
      {"logc r1.x, r2", "clampNegInf(log2(r[2].w))"},
      {"rsqf r1.x, r2", "flushInf(inversesqrt(r[2].w))"},
      {"snes r1.x, r2", "(!(r[2].w == 0.0) ? 1.0 : 0.0)"},
      {"setp_ne r1.x, r2", "setp(!(r[2].w == 0.0))"},
      {"setp_clr r1.x", "setpClr()"},
      {"kills_one r1.x, r2", "kills(r[2].w == 1.0)"},
      {"retain_prev r1.x", "ps"},
      {"mulsc r1.x, c2.w, r1.x", "xmul(u.c[pc.vsConstBase + 0u].w, r[1].x)"},
      {"mulsc r1.x, c2.w, r0.x", "xmul(u.c[pc.vsConstBase + 0u].w, r[0].x)"},
      {"subsc r1.x, -c2.y, r63.z", "(-(u.c[pc.vsConstBase + 0u].y) - -(r[63].z))"},
  };
  for (const Case& c : cases) {
    // The vector half has no destination, so the scalar half is what the check sees.
    const auto shader = Clause(0, std::string("add _, r0, r0 + ") + c.scalar);
    EXPECT_TRUE(Has(shader, std::string("float sres = ") + c.expression + ";")) << c.scalar << "\n" << Body(shader);
    EXPECT_TRUE(shader.ok) << c.scalar;
  }
  // Opcode 43 with swizzle 0x3C and the register flag set names r63.x.
  const auto reg63 = Clause(0, "raw_alu 0xAC100001 0x3C 0x20000002");
  // The register number is pieced together from other fields: 0x3C supplies 60, the register flag
  // adds 2 and the odd opcode adds 1, which makes 63.
  EXPECT_TRUE(Has(reg63, "r[63].x)")) << Body(reg63);
  // The count is the highest register used plus one, so reading r63 gives 64. This operand must be
  // counted although no source byte names it.
  EXPECT_EQ(reg63.registerCount, 64u);
  const auto unknown = Clause(0, "add _, r0, r0 + opcode_41 r1.x");
  EXPECT_EQ(unknown.error, "unknown scalar opcode 41");
  EXPECT_TRUE(Has(unknown, "float sres = 0.0;"));
  // An empty scalar destination must not hide the kill, since the usage fact comes from the
  // operation and not from a written result.
  EXPECT_TRUE(Clause(0, "add _, r0, r0 + kills_eq _, r1.x").usesKill);
}

TEST(ShaderAlu, ConstantOperandsAndRelativeSlots) {
  // Source 1 constant relative to a0, source 2 a fixed constant.
  auto shader = Clause(1, "add r1, c[3+a0], c4");
  // A relative constant keeps its own number, 3, and goes through constRel, as its final index is
  // known at run time. The expected text stops before the slot of c4, so the check does not depend
  // on which slot that constant gets.
  EXPECT_TRUE(Has(shader, "vec4 vres = (constRel(3, a0) + u.c[pc.psConstBase + "));
  // A register source 1 makes source 2 the first constant: its flag is the first one.
  shader = Clause(1, "add r1, r2, c[5+aL]");
  EXPECT_TRUE(Has(shader, "vec4 vres = (r[2] + constRel(5, aL));"));
  const auto words = shader_test::Assemble("exec_end a\nclause a\nadd r1, r2, c[5+aL]\n");
  // Slot 0 holds the control flow, so words[4] is the middle word of the add. Its bit 31 is the
  // flag of the first constant and bit 30 that of the second; 2 therefore means the first alone.
  EXPECT_EQ(words[4] >> 30, 2u);  // const0Relative set, const1Relative clear, relative to aL
  // Source 3 with one register before it: its flag is the second one.
  const auto mad = shader_test::Assemble("exec_end a\nclause a\nmad r1, c1, r2, c[7+aL]\n");
  // Here c1 is the first constant and is not relative, while c[7+aL] is the second. That sets bit
  // 30 alone, which reads as 1.
  EXPECT_EQ(mad[4] >> 30, 1u);
  shader = gpu::shader::TranslateShader(0, mad.data(), mad.size());
  EXPECT_NE(shader.glsl.find("constRel(7, aL))"), std::string::npos);
  // Absolute-value constants and modifiers on registers.
  shader = Clause(0, "add r1, -|c1|, -|r5|");
  // The minus sign is applied outside abs, so the result is never positive. Constants and
  // registers must agree on this order.
  EXPECT_TRUE(Has(shader, "(-(abs(u.c[pc.vsConstBase + ")) << Body(shader);
  EXPECT_TRUE(Has(shader, " + -(abs(r[5])))"));
}

TEST(ShaderAlu, WritesToR0EndByIndexFetches) {
  const auto shader = Clause(0, "vfetch r1, r0.x, vf0 fmt=38 stride=4\nmov r0.y, r2\nvfetch r2, r0.x, vf1 fmt=38 stride=4\n"
                                "mov o0, r3\nvfetch r3, r0.x, vf2 fmt=38 stride=4");
  // The mov writes r0.y, not the r0.x used as index, yet each fetch after it counts as irregular.
  // Fetches from vf1 and vf2 set bits 1 and 2, while vf0 comes before the write and stays regular.
  EXPECT_EQ(shader.irregularVertexSlots[0], 0b110u);
  EXPECT_EQ(shader.vertexStride[0], 4);
  // vf1 also asks for stride 4, but an irregular slot records no stride.
  EXPECT_EQ(shader.vertexStride[1], 0);
}

TEST(ShaderAlu, VectorRunsBeforeScalar) {
  // The scalar half indexes its constant through a0, which maxa loads in the vector half of the
  // same instruction. Emitting the halves in the other order would read the old a0.
  const auto shader = Clause(0, "maxa r1, r2, r3 + adds r4.x, c[5+a0].x");
  const std::string body = Body(shader);
  EXPECT_LT(body.find("vec4 vres = maxa(r[2], r[3]);"), body.find("float sres = (constRel(5, a0).x + constRel(5, a0).x);"));
}

}  // namespace
