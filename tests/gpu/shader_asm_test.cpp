// The shader assembler: control-flow packing, ALU and fetch fields, error reports.

#include <gtest/gtest.h>

#include <string>

#include "gpu/shader/translator.h"
#include "tests/gpu/shader_test_util.h"
#include "tools/shader_asm/shader_asm.h"

namespace {

// A control-flow instruction has 48 bits, so two of them fill one slot of three 32-bit words. The
// first takes word 0 and the low half of word 1; the second takes the high half of word 1 and word
// 2.
TEST(ShaderAsm, PacksTwoControlFlowInstructionsPerSlot) {
  auto result = shader_asm::Assemble("exec #5,3,0x1\n");
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(result.words.size(), 3u);
  // From the low end the fields are address 5, count 3 at bit 12 and sequence 1 at bit 16. The
  // opcode, 1 for exec, sits in the top four bits of the 48, which is bit 12 of word 1.
  EXPECT_EQ(result.words[0], 0x00013005u);
  EXPECT_EQ(result.words[1], 0x00001000u);
  EXPECT_EQ(result.words[2], 0u);

  result = shader_asm::Assemble("nop\nexec_end #5,3\n");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.words[0], 0u);
  // As second instruction, exec_end is shifted by 16 bits: its low half 0x3005 lands in the upper
  // half of word 1, and its opcode 2 ends up in the top four bits of word 2.
  EXPECT_EQ(result.words[1], 0x30050000u);
  EXPECT_EQ(result.words[2], 0x20000000u);

  // Loop and branch fields: loop constant, target, predicated break, conditions.
  result = shader_asm::Assemble("top: loop_end l13 top break p0\njump 0x1ABC b255 true\n");
  ASSERT_TRUE(result.ok) << result.error;
  // The label top is at instruction 0, so the target field adds nothing. Loop constant 13 starts
  // at bit 16, and bit 21 asks for the predicated break.
  EXPECT_EQ(result.words[0], (13u << 16) | (1u << 21));
  EXPECT_EQ(result.words[1] & 0xFFFF, (8u << 12) | (1u << 10));
  // Joins the low 32 bits of the second instruction again, which straddle words 1 and 2.
  const uint32_t lo = (result.words[1] >> 16) | (result.words[2] << 16);
  EXPECT_EQ(lo, 0x1ABCu);
  // The high half holds opcode 11 at bit 12, the wanted condition at bit 10 and the boolean number
  // from bit 2. 255 fills bits 2 to 9 and must not spill into the condition.
  EXPECT_EQ(result.words[2] >> 16, (11u << 12) | (255u << 2) | (1u << 10));
}

TEST(ShaderAsm, ClausesFollowTheControlFlowSlots) {
  const auto result = shader_asm::Assemble(R"(
      exec a          # slot 0 holds both control-flow instructions
      exec_end b
      clause a
        vfetch r1, r0.x, vf0 fmt=38
        mov r2, r1
      clause b
        mov o0, r2
  )");
  ASSERT_TRUE(result.ok) << result.error;
  // One control-flow slot and three instruction slots of three words each make 12.
  ASSERT_EQ(result.words.size(), 12u);
  // exec a: address 1, two instructions, the first a fetch.
  EXPECT_EQ(result.words[0], 1u | (2u << 12) | (1u << 16));
  // exec_end b: address 3, one ALU instruction.
  EXPECT_EQ((result.words[1] >> 16) | (result.words[2] << 16), 3u | (1u << 12));
}

// The ten-line example of a predicated vector multiply with a scalar reciprocal.
TEST(ShaderAsm, AluInstructionTranslatesAsWritten) {
  if (!gpu::shader::ConstantCompactionOption()) GTEST_SKIP() << "constant compaction is off (DFMNW_CP_OPT)";
  const auto shader = shader_test::Translate(0, "exec_end a\nclause a\n(!p0) mul r1.xy, r2, c5 + rcp r2.w, r4.w\n");
  ASSERT_TRUE(shader.ok) << shader.error;
  // The match runs from the last prelude line to the closing braces, so an extra statement would
  // break it. Both results are computed before the first write; this matters as the scalar half
  // writes r2.w while the vector half reads r2. The only constant, c5, is packed into slot 0.
  EXPECT_NE(shader.glsl.find("    r[0].x = float(fetchIndex(logicalIndex) + pc.indexOffset);\n"
                             "    if (p0 == false) {\n"
                             "        {\n"
                             "            vec4 vres = xmul(r[2], u.c[pc.vsConstBase + 0u]);\n"
                             "            float sres = (1.0 / r[4].w);\n"
                             "            ps = sres;\n"
                             "            r[1].x = vres.x;\n"
                             "            r[1].y = vres.y;\n"
                             "            r[2].w = sres;\n"
                             "        }\n"
                             "    }\n}\n"),
            std::string::npos)
      << shader.glsl;
}

TEST(ShaderAsm, SourceModifiersAndSwizzles) {
  const auto words = shader_test::Assemble("exec_end a\nclause a\nadd r3, -|r5|.zyxx, r4.w\n");
  ASSERT_EQ(words.size(), 6u);
  // Each two-bit field is an offset from its own component, modulo 4. For .zyxx the offsets are 2,
  // 0, 2 and 1, which pack from the low end to 0x62. For .wwww they are 3, 2, 1 and 0, or 0x1B,
  // and a field of 0 leaves the component where it is.
  EXPECT_EQ((words[4] >> 16) & 0xFF, 0x62u);  // source 1 swizzle .zyxx
  EXPECT_EQ((words[4] >> 8) & 0xFF, 0x1Bu);   // source 2 swizzle .wwww
  EXPECT_EQ((words[4] >> 26) & 1, 1u);        // source 1 negated
  // The register number takes the low bits and 0x80 marks the absolute value, so r5 becomes 0x85.
  EXPECT_EQ((words[5] >> 16) & 0xFF, 0x85u);  // register byte: r5 with abs
  const auto shader = gpu::shader::TranslateShader(0, words.data(), words.size());
  EXPECT_NE(shader.glsl.find("vec4 vres = (-(abs(r[5].zyxx)) + r[4].wwww);"), std::string::npos);
}

TEST(ShaderAsm, ReportsTheLineOfAnError) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Lines are counted from 1. An unknown label or clause is reported at the line that refers to
  // it. In the last row c1, c2 and c3 are three different constants, one more than the two halves
  // of an instruction may share.
  const Case cases[] = {
      {"exec_end a\nclause a\n  frob r1, r2\n", "line 3: unknown instruction 'frob'"},
      {"jump nowhere\n", "line 1: unknown label 'nowhere'"},
      {"exec_end nothing\n", "line 1: unknown clause 'nothing'"},
      {"exec_end a\nclause a\nmov r64, r1\n", "line 3: register 64 out of range"},
      {"exec_end a\nclause a\nadd r1, c1, c2 + rcp r2.x, c3.x\n", "line 3: an instruction reads at most two constants"},
  };
  for (const Case& c : cases) {
    const auto result = shader_asm::Assemble(c.text);
    EXPECT_FALSE(result.ok) << c.text;
    EXPECT_EQ(result.error, c.error);
  }
  // Checks that a clause of eight instructions is refused; the message is left open.
  std::string eight = "exec_end a\nclause a\n";
  for (int i = 0; i < 8; ++i) eight += "mov r1, r2\n";
  EXPECT_FALSE(shader_asm::Assemble(eight).ok);
}

}  // namespace
