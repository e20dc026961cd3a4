// Translator entry: register count, the register-variable rewrite, constant numbering, the
// options and the first-failure rule.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "gpu/shader/emitter.h"
#include "gpu/shader/translator.h"
#include "tests/gpu/shader_test_util.h"

namespace {

using shader_test::CountOf;
using shader_test::Translate;

TEST(ShaderTranslator, RegisterCount) {
  struct Case {
    uint32_t type;
    const char* clause;
    uint32_t expected;
  };
  // A pixel shader gets at least 16 registers, while a vertex shader gets the highest one it names
  // plus one: r40 gives 41. A relative register, as destination or source, could reach any index,
  // so the count goes to 64.
  const Case cases[] = {
      {1, "mov r0, r0", 16},
      {0, "mov r0, r0", 1},
      {0, "mov r40, r0", 41},
      {0, "mov r[2+aL], r0", 64},
      {1, "mov r1, r[63+aL]", 64},
  };
  for (const Case& c : cases) {
    const auto shader = Translate(c.type, std::string("exec_end a\nclause a\n") + c.clause + "\n");
    EXPECT_EQ(shader.registerCount, c.expected) << c.clause;
    EXPECT_NE(shader.glsl.find("#define R_COUNT " + std::to_string(c.expected) + "\n"), std::string::npos);
  }
}

TEST(ShaderTranslator, RegisterVariableModeRewritesOnlyItsShaderType) {
  // Mode 2 applies to pixel shaders alone, so the same program is translated for both stages. The
  // skip covers a mode that the environment has fixed, which the default cannot change. The
  // default goes back to 0 straight after the translations, as it is shared by the whole process.
  gpu::shader::SetScalarRegsDefault(2);
  if (gpu::shader::GetScalarRegsMode() != 2) GTEST_SKIP() << "DFMNW_SCALAR_REGS is set";
  const char* program = "exec_end a\nclause a\nmov r5, r1\nmov o0, r5\n";
  const auto pixel = Translate(1, program);
  const auto vertex = Translate(0, program);
  gpu::shader::SetScalarRegsDefault(0);

  EXPECT_NE(pixel.glsl.find("r5.x = vres.x;"), std::string::npos);
  EXPECT_NE(pixel.glsl.find("vec4 r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15;\n"),
            std::string::npos);
  EXPECT_NE(pixel.glsl.find("    r0 = vec4(0.0); r1 = vec4(0.0); "), std::string::npos);
  EXPECT_NE(pixel.glsl.find("o_color[0].x = vres.x;"), std::string::npos);
  EXPECT_NE(pixel.glsl.find("#define R_COUNT 16\n"), std::string::npos);
  // A leftover "r[" is fine only as the tail of a longer name, such as o_color[0]. The character
  // before it must therefore belong to an identifier; otherwise an access to the register array,
  // which is no longer declared, has survived.
  for (size_t pos = pixel.glsl.find("r["); pos != std::string::npos; pos = pixel.glsl.find("r[", pos + 2))
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(pixel.glsl[pos - 1])) || pixel.glsl[pos - 1] == '_')
        << pixel.glsl.substr(pos - 10, 20);
  EXPECT_NE(vertex.glsl.find("r[5].x = vres.x;"), std::string::npos);

  // Relative registers keep the array whatever the mode.
  gpu::shader::SetScalarRegsDefault(3);
  const auto relative = Translate(1, "exec_end a\nclause a\nmov r[5+aL], r1\n");
  gpu::shader::SetScalarRegsDefault(0);
  EXPECT_NE(relative.glsl.find("vec4 r[R_COUNT];"), std::string::npos);
}

TEST(ShaderTranslator, RegisterRewriteKeepsTheArrayForAnyOtherIndex) {
  // The index i in r[i] is known only at run time, so the rewrite gives up. The text must then
  // come back whole: r[2] alone could have become r2, but a half-rewritten text would mix
  // variables with an array.
  const std::string original = "vec4 r[R_COUNT];\nx = r[2] + o_color[1];\ny = r[i];\n";
  std::string text = original;
  EXPECT_FALSE(gpu::shader::RewriteRegisterVariables(text, 3));
  EXPECT_EQ(text, original);

  // The clearing loop is the one place where r[i] is accepted. It is unrolled into one assignment
  // for each of the 3 registers, and o_color[1] keeps its index although its name ends in r.
  text = "vec4 r[R_COUNT];\n    for (int i = 0; i < R_COUNT; i++) r[i] = vec4(0.0);\nx = r[2] + o_color[1];";
  EXPECT_TRUE(gpu::shader::RewriteRegisterVariables(text, 3));
  EXPECT_EQ(text, "vec4 r0, r1, r2;\n    r0 = vec4(0.0); r1 = vec4(0.0); r2 = vec4(0.0); \nx = r2 + o_color[1];");

  // An index that is cut off, holds a letter or has no digits is refused too, and the text is left
  // as it was.
  for (const char* bad : {"r[", "r[12", "r[1x]", "(r[])"}) {
    std::string t = bad;
    EXPECT_FALSE(gpu::shader::RewriteRegisterVariables(t, 1)) << bad;
    EXPECT_EQ(t, bad);
  }
}

TEST(ShaderTranslator, ConstantsAreNumberedDenselyUnlessReadRelatively) {
  if (!gpu::shader::ConstantCompactionOption()) GTEST_SKIP() << "constant compaction is off (DFMNW_CP_OPT)";
  // The constants read are 0, 3 and 200, so they get the dense slots 0, 1 and 2. The mov shows up
  // as vmax of its operand with itself, which is why slot 2 appears twice.
  const auto fixed = Translate(0, "exec_end a\nclause a\nadd r1, c0, c3\nmov r2, c200\n");
  EXPECT_TRUE(fixed.compactConstants);
  EXPECT_NE(fixed.glsl.find("(u.c[pc.vsConstBase + 0u] + u.c[pc.vsConstBase + 1u])"), std::string::npos);
  EXPECT_NE(fixed.glsl.find("vmax(u.c[pc.vsConstBase + 2u], u.c[pc.vsConstBase + 2u])"), std::string::npos);
  // No numbering marker may be left in the finished GLSL; NumberConstants swaps each one for a
  // number.
  EXPECT_EQ(fixed.glsl.find("@CK"), std::string::npos);
  EXPECT_EQ(fixed.constantsRead[0], (uint64_t{1} << 0) | (uint64_t{1} << 3));
  // The mask keeps 64 constants a word, so constant 200 is bit 8 of word 3, which starts at 192.
  EXPECT_EQ(fixed.constantsRead[3], uint64_t{1} << (200 - 192));

  // The single read of c[20+aL] can land on any constant, so dense numbering would break it. All
  // the fixed reads then keep their own numbers as well: c3 stays 3 and c200 stays 200.
  const auto relative = Translate(1, "exec_end a\nclause a\nadd r1, c0, c3\nadd r2, c200, c[20+aL]\n");
  EXPECT_FALSE(relative.compactConstants);
  EXPECT_TRUE(relative.relativeConstants);
  EXPECT_NE(relative.glsl.find("(u.c[pc.psConstBase + 0u] + u.c[pc.psConstBase + 3u])"), std::string::npos);
  EXPECT_NE(relative.glsl.find("(u.c[pc.psConstBase + 200u] + constRel(20, aL))"), std::string::npos);
}

TEST(ShaderTranslator, ConstantNumberingCountsBitsBelowTheConstant) {
  gpu::shader::TranslatedShader record;
  record.compactConstants = true;
  // A slot is the number of set bits below the constant: 9 has only 4 below it and gets 1, 12 gets
  // 2, and 64 gets 3 because the count runs on across words. Constant 65 is not marked as read,
  // yet it still gets 4, since its own bit is not looked at.
  record.constantsRead[0] = (1u << 4) | (1u << 9) | (1u << 12);
  record.constantsRead[1] = 1;  // constant 64
  std::string text = "a@CK9@b@CK12@c@CK64@d@CK65@";
  gpu::shader::NumberConstants(text, record);
  EXPECT_EQ(text, "a1ub2uc3ud4u");
  record.compactConstants = false;
  text = "@CK9@ @CK255@";
  gpu::shader::NumberConstants(text, record);
  EXPECT_EQ(text, "9u 255u");
}

TEST(ShaderTranslator, OptionsParseLikeTheCommandProcessor) {
  // The cached options are read once, from the real environment, before this test changes it.
  gpu::shader::ConstantCompactionOption();
  gpu::shader::GetScalarRegsMode();
  struct Case {
    const char* value;  // nullptr: unset
    bool compaction;
  };
  // Unset means on, but a variable that is set to something unreadable, such as abc, means off. 7
  // is off and 8 is on, in decimal or hexadecimal.
  const Case cases[] = {{nullptr, true}, {"1", false}, {"8", true}, {"0x8", true}, {"010", true},
                        {"", false},     {"abc", false}, {"7", false}};
  const char* saved = std::getenv("DFMNW_CP_OPT");
  // The value is copied because setenv and unsetenv may invalidate the pointer from getenv.
  // Afterwards the pointer only tells whether the variable was set at all, so that the right one
  // of the two restores it.
  const std::string savedValue = saved ? saved : "";
  for (const Case& c : cases) {
    if (c.value)
      setenv("DFMNW_CP_OPT", c.value, 1);
    else
      unsetenv("DFMNW_CP_OPT");
    EXPECT_EQ(gpu::shader::ReadTranslatorOption(), c.compaction) << (c.value ? c.value : "unset");
  }
  saved ? setenv("DFMNW_CP_OPT", savedValue.c_str(), 1) : unsetenv("DFMNW_CP_OPT");

  const char* savedRegs = std::getenv("DFMNW_SCALAR_REGS");
  const std::string savedRegsValue = savedRegs ? savedRegs : "";
  struct RegsCase {
    const char* value;
    int mode;
  };
  // Unset gives -1, which keeps "no choice made" apart from an explicit 0. A 7 comes out as 3.
  for (const RegsCase& c : {RegsCase{nullptr, -1}, RegsCase{"", -1}, RegsCase{"7", 3}, RegsCase{"0", 0},
                            RegsCase{"0x2", 2}}) {
    if (c.value)
      setenv("DFMNW_SCALAR_REGS", c.value, 1);
    else
      unsetenv("DFMNW_SCALAR_REGS");
    EXPECT_EQ(gpu::shader::ReadScalarRegs(), c.mode) << (c.value ? c.value : "unset");
  }
  savedRegs ? setenv("DFMNW_SCALAR_REGS", savedRegsValue.c_str(), 1) : unsetenv("DFMNW_SCALAR_REGS");
}

TEST(ShaderTranslator, FirstFailureWinsAndTheProgramStaysComplete) {
  // Two unknown opcodes follow each other, 31 and then 30, and the cut below also leaves the
  // program three words short. The error must still name 31, the first problem met.
  std::vector<uint32_t> words = shader_test::Assemble(R"(
      exec a
      exec_end b
      clause a
        opcode_31 r1
        opcode_30 r1
      clause b
        mov r2, r1
  )");
  words.resize(words.size() - 3);
  const auto shader = gpu::shader::TranslateShader(1, words.data(), words.size());
  EXPECT_FALSE(shader.ok);
  EXPECT_EQ(shader.error, "unknown vector opcode 31");
  EXPECT_EQ(CountOf(shader.glsl, "vec4 vres = vec4(0.0);"), 2u);
  // Even after a failure the text must end with the closing brace of main and pass the compiler,
  // so a caller may use the GLSL without a special case.
  EXPECT_EQ(shader.glsl.substr(shader.glsl.size() - 2), "}\n");
  EXPECT_EQ(shader_test::CompileError(1, shader.glsl, ""), "");
}

TEST(ShaderTranslator, ReplaceAllDoesNotRescanItsReplacement) {
  std::string text = "abab";
  // The replacement contains the text searched for. Searching must go on after the inserted "xab",
  // or the same "ab" would be found again without end.
  gpu::shader::ReplaceAll(text, "ab", "xab");
  EXPECT_EQ(text, "xabxab");
  gpu::shader::ReplaceAll(text, "", "q");
  EXPECT_EQ(text, "xabxab");
}

TEST(ShaderTranslator, ProgramFrameOfEachStage) {
  const auto vertex = Translate(0, "exec_end a\nclause a\nmov o62, r1\n");
  // rfind with position 0 can match only at the very start, so this checks the prefix without
  // searching the rest of the text.
  EXPECT_EQ(vertex.glsl.rfind("#version 460\n#extension GL_EXT_samplerless_texture_functions : require\n", 0), 0u);
  // The export to o62 does not count as an interpolant, so no output is declared for one. The
  // o_interpT array is there all the same, and the marker for the outputs must vanish even with
  // nothing to put in its place.
  EXPECT_EQ(vertex.interpolantsWritten, 0u);
  EXPECT_EQ(vertex.glsl.find("out vec4 o_i"), std::string::npos);
  EXPECT_NE(vertex.glsl.find("vec4 o_interpT[16];\n"), std::string::npos);
  EXPECT_EQ(vertex.glsl.find("@@VS_OUTPUTS@@"), std::string::npos);
  EXPECT_NE(vertex.glsl.find("vec4 killv(bool c) { return vec4(0.0); }"), std::string::npos);

  const auto pixel = Translate(1, "exec_end a\nclause a\nmov o0, r1\n");
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(CountOf(pixel.glsl, "#ifdef IN" + std::to_string(i) + "\n"), 2u) << i;  // declaration and copy
  for (int i = 0; i < 4; ++i) EXPECT_EQ(CountOf(pixel.glsl, "#ifdef OUT" + std::to_string(i) + "\n"), 2u) << i;
  const size_t alphaTest = pixel.glsl.find("#ifdef ALPHA_TEST");
  // The order matters: the shader's alpha is written first, then the alpha test runs, and only
  // then is the colour copied to the real output.
  EXPECT_LT(pixel.glsl.find("o_color[0].w = vres.w;"), alphaTest);
  EXPECT_LT(alphaTest, pixel.glsl.find("#ifdef OUT0\n    o_c0 = o_color[0];\n#endif\n"));
  EXPECT_EQ(pixel.glsl.find("if (killed) discard;"), std::string::npos);
  EXPECT_NE(pixel.glsl.find("vec4 o_memexport[6];\n"), std::string::npos);
  // Only a shader that exports depth writes gl_FragDepth, at the end of main.
  EXPECT_EQ(pixel.glsl.find("gl_FragDepth"), std::string::npos);
  const auto depth = Translate(1, "exec_end a\nclause a\nmov o0, r1\nmov o61.x, r2\n");
  EXPECT_TRUE(depth.writesDepth);
  EXPECT_NE(depth.glsl.find("#ifdef OUT3\n    o_c3 = o_color[3];\n#endif\n    gl_FragDepth = o_depth.x;\n}\n"),
            std::string::npos)
      << depth.glsl;

  // constRel reads the draw's constant snapshot in the ring unless DFMNW_CONST_REL_RING says 0;
  // either form gives zeros outside the shader's 256 constants.
  if (gpu::shader::RingConstantsOption()) {
    // constRing is a byte offset, so the shift by 2 turns it into words, and each constant takes 4
    // words. With a base of 0, constant 3 starts 12 words into the snapshot.
    EXPECT_NE(pixel.glsl.find("    if (i < 0 || i > 255) return vec4(0.0);\n"
                              "    uint w = (pc.constRing >> 2) + (pc.psConstBase + uint(i)) * 4u;\n"),
              std::string::npos);
    EXPECT_NE(vertex.glsl.find("(pc.constRing >> 2) + (pc.vsConstBase + uint(i)) * 4u;"), std::string::npos);
  } else {
    EXPECT_NE(pixel.glsl.find("return (i < 0 || i > 255) ? vec4(0.0) : u.c[pc.psConstBase + uint(i)];"),
              std::string::npos);
  }
}

}  // namespace
