// Assembled programs translate and compile under every preamble set the renderer uses, in the
// register-array and register-variable forms.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gpu/shader/translator.h"
#include "tests/gpu/shader_test_util.h"

namespace {

struct CorpusProgram {
  const char* name;
  uint32_t type;
  const char* text;
};

// Each program has a control-flow shape of its own. "Nest deeper than the stacks" opens five loops
// and five calls where the generated stacks hold four frames, and the last one pops with nothing
// pushed. The translation of both must still succeed, as the depth checks act at run time. Names
// have to stay distinct once punctuation and spaces become underscores.
const CorpusProgram kCorpus[] = {
    {"flat vertex", 0, R"(
        exec_end main
        clause main
          mul r1, r0.x, c0
          add r2, r1, c1 + rcp r2.w, r1.w
          mov o62, r1
          mov o0, r2
    )"},
    {"flat pixel", 1, R"(
        exec_end main
        clause main
          mul r1, r0, c0
          mov o0, r1
    )"},
    {"guarded clauses", 1, R"(
        cexec b3 true a
        pexec false b
        cexec_alt b9 false a
        cexec_end b4 false c
        clause a
          add r2, r0, c2 + setp_eq _, r1.x
        clause b
          mul r3, r2, r1
        clause c
          mov o0, r3
          mov o1, r2
    )"},
    {"jumps", 0, R"(
        jump skip b1 true
        exec a
        skip: jump end p0 false
        exec b
        end: exec_end c
        clause a
          add r1, r0.x, c1 + setp_gt _, r1.x
        clause b
          mul r1, r1, c2
        clause c
          mov o62, r1
          mov o3, r1
    )"},
    {"nested loops and calls", 0, R"(
        loop_start l0 after0
        body0: loop_start l1 after1
        body1: exec body
        loop_end l1 body1
        after1: loop_end l0 body0 break p0
        after0: call sub
        exec_end tail
        sub: call inner b2 true
        ret
        inner: exec subbody
        ret
        clause body
          add r[1+aL], r[1+aL], c[4+aL]
        clause subbody
          mul r2, r1, c3
        clause tail
          mov o62, r2
          mov o1, r[3+aL]
    )"},
    {"loops in a pixel shader", 1, R"(
        loop_start l5 done
        top: exec body
        loop_end l5 top
        done: exec_end tail
        clause body
          add r1, r1, c[2+aL]
        clause tail
          mov o0, r1
    )"},
    {"nest deeper than the stacks", 0, R"(
        loop_start l0 e0
        b0: loop_start l1 e1
        b1: loop_start l2 e2
        b2: loop_start l3 e3
        b3: loop_start l4 e4
        b4: exec body
        loop_end l4 b4
        e4: loop_end l3 b3
        e3: loop_end l2 b2
        e2: loop_end l1 b1
        e1: loop_end l0 b0
        e0: call f1
        exec_end tail
        f1: call f2
        ret
        f2: call f3
        ret
        f3: call f4
        ret
        f4: call f5
        ret
        f5: exec body
        ret
        clause body
          add r1, r1, c1
        clause tail
          mov o62, r1
    )"},
    {"loop end and return without a frame", 1, R"(
        loop_end l0 0
        ret
        exec_end tail
        clause tail
          mov o0, r1
    )"},
};

class CorpusTest : public ::testing::TestWithParam<CorpusProgram> {};

// Translates each program anew for each register mode, because the mode changes the generated
// text, and then compiles that text under each preamble set. The check covers validity of the
// GLSL, not what the shader computes.
TEST_P(CorpusTest, TranslatesAndCompilesUnderRendererPreambles) {
  const CorpusProgram& program = GetParam();
  for (int mode : {0, 3}) {
    gpu::shader::SetScalarRegsDefault(mode);
    const gpu::shader::TranslatedShader shader = shader_test::Translate(program.type, program.text);
    ASSERT_TRUE(shader.ok) << shader.error;
    // A pixel shader must have exactly one main and one alpha-test block, however many clauses or
    // cases the control flow makes. A second copy would mean that the closing part was emitted
    // once per program end.
    if (program.type == 1) {
      EXPECT_EQ(shader_test::CountOf(shader.glsl, "void main()\n{\n"), 1u);
      EXPECT_EQ(shader_test::CountOf(shader.glsl, "#ifdef ALPHA_TEST"), 1u);
    }
    // The sets are built from the translated shader as well as its type, so they have to be
    // fetched again after each translation.
    for (const shader_test::PreambleSet& set : shader_test::RendererPreambles(program.type, shader)) {
      // An empty string stands for success; otherwise the text is the compiler's message, printed
      // below together with the GLSL it refers to.
      const std::string error = shader_test::CompileError(program.type, shader.glsl, set.lines);
      EXPECT_TRUE(error.empty()) << program.name << ", preamble " << set.name << ", register mode " << mode
                                 << ":\n" << error << "\n" << shader.glsl;
    }
  }
  // The mode is a default that outlasts this call, so it is put back to 0 for the tests that run
  // later in the same process.
  gpu::shader::SetScalarRegsDefault(0);
}

INSTANTIATE_TEST_SUITE_P(Programs, CorpusTest, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusProgram>& info) {
                           std::string name;
                           // GoogleTest accepts letters, digits and underscores in a parameter
                           // name, so "flat vertex" becomes flat_vertex. The cast is needed
                           // because isalnum is undefined for negative values, which a plain char
                           // can hold.
                           for (const char* c = info.param.name; *c; ++c)
                             name += (std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
                           return name;
                         });

}  // namespace

namespace {

// Entry i belongs with entry i of kVectorOperands, so an operation added here needs its operand
// count added there at the same position.
const char* const kVectorOps[] = {"add", "mul", "max", "min", "seq", "sgt", "sge", "sne", "frc", "trunc",
                                  "floor", "mad", "cndeq", "cndge", "cndgt", "dp4", "dp3", "dp2add", "cube",
                                  "max4", "setp_eq_push", "setp_ne_push", "setp_gt_push", "setp_ge_push",
                                  "kill_eq", "kill_gt", "kill_ge", "kill_ne", "dst", "maxa"};
// These share one form, a single register source. Scalar operations with a constant and a
// register, or with no source, are written out one by one where the program is built.
const char* const kScalarOps[] = {
    "adds", "adds_prev", "muls", "muls_prev", "muls_prev2", "maxs", "mins", "seqs", "sgts", "sges", "snes",
    "frcs", "truncs", "floors", "exp", "logc", "log", "rcpc", "rcpf", "rcp", "rsqc", "rsqf", "rsq", "maxas",
    "maxasf", "subs", "subs_prev", "setp_eq", "setp_ne", "setp_gt", "setp_ge", "setp_inv", "setp_pop",
    "setp_rstr", "kills_eq", "kills_gt", "kills_ge", "kills_ne", "kills_one", "sqrt", "sin", "cos"};
// Gives the number of sources for the operation at the same index of kVectorOps: frc, at index 8,
// has 1 and mad, at index 11, has 3.
const int kVectorOperands[] = {2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 3, 3, 3, 3, 2, 2, 3, 1, 1,
                               2, 2, 2, 2, 2, 2, 2, 2, 2, 2};

// Every operation, every vertex format and every texture kind, one exec clause each.
std::string EveryOperationProgram(uint32_t type) {
  std::vector<std::string> clauses;
  for (size_t i = 0; i < std::size(kVectorOps); ++i) {
    // Destinations cycle through r1 to r8. Operation 11, mad, becomes "mad r4, r1, c[2+a0],
    // r[3+aL]", and operation 8, frc, becomes "frc r1, -|c4|". Relative constants, relative
    // registers and source modifiers are thus covered along the way.
    std::string line = std::string(kVectorOps[i]) + " r" + std::to_string(1 + i % 8) + ", r1, c[2+a0]";
    if (kVectorOperands[i] >= 2) line = std::string(kVectorOps[i]) + " r" + std::to_string(1 + i % 8) + ", r1, c[2+a0]";
    if (kVectorOperands[i] == 1) line = std::string(kVectorOps[i]) + " r" + std::to_string(1 + i % 8) + ", -|c4|";
    if (kVectorOperands[i] == 3) line += ", r[3+aL]";
    clauses.push_back(line);
  }
  // The vector half has an empty destination, so each clause tests the scalar operation by itself.
  for (const char* op : kScalarOps) clauses.push_back(std::string("add _, r0, r0 + ") + op + " r9.y, r2.zw");
  for (const char* op : {"mulsc r9.x, c3.y, r5.z", "addsc r9.x, -c[3+aL].w, r62.x", "subsc r9.w, |c7.x|, r1.y",
                         "setp_clr r2.x", "retain_prev r3.z"})
    clauses.push_back(std::string("add _, r0, r0 + ") + op);
  // One fetch per format, with the signed, integer, rounding and exponent options spread among
  // them. They share a predicate and the destination r10.xz10, which mixes fetched components with
  // the constants 1 and 0.
  for (const char* format : {"fmt=6", "fmt=7 signed sym", "fmt=16 int", "fmt=17 signed", "fmt=25", "fmt=26 signed",
                             "fmt=31", "fmt=32", "fmt=33", "fmt=34 signed", "fmt=35 int", "fmt=36 exp=-3", "fmt=37",
                             "fmt=57", "fmt=38 round", "fmt=38 mini offset=7"})
    clauses.push_back(std::string("(p0) vfetch r10.xz10, r0.x, vf7 stride=3 offset=2 ") + format);
  // Covers 1D, 2D, 3D and cube fetches with different coordinate swizzles, along with gradient and
  // level-of-detail instructions that are not plain samples.
  for (const char* fetch : {"tfetch r11, r2.xy, t0 implicit bias=3", "tfetch r11, r2.xy, t0 dim=1d unnorm offx=3",
                            "tfetch r11.yx1_, r2.zy, t1 unnorm offy=-1 reglod", "tfetch r11, r2.xyz, t2 dim=3d",
                            "(!p0) tfetch r11, r2.xyz, t2 dim=cube", "getgrad r12, r2.xy, t3", "setlod r3.w"})
    clauses.push_back(fetch);
  // Export registers depend on the stage: o62 and o63 belong to the vertex shader and o61 to the
  // pixel shader. Each branch also writes a memory export register, o35 or o37, which the test
  // below relies on for both types.
  if (type == 0) {
    clauses.push_back("mov o62, r1 + rcp o62.w, r1.x");
    clauses.push_back("mov o63.x, r1");
    clauses.push_back("mov o15, r2");
    clauses.push_back("mov o35, r2");
  } else {
    clauses.push_back("mov o0, r1");
    clauses.push_back("mov.sat o3.xyz, r1 + rcp o3.w, r1.x");
    clauses.push_back("mov o61.x, r2");
    clauses.push_back("mov o37, r2");
  }
  std::string program;
  // Only the last clause gets exec_end. A flat program stops at its first end, so an earlier one
  // would leave the remaining clauses untranslated and the test would pass without covering them.
  for (size_t i = 0; i < clauses.size(); ++i)
    program += (i + 1 == clauses.size() ? "exec_end c" : "exec c") + std::to_string(i) + "\n";
  // A second pass is needed because the control-flow instructions come first in the program and
  // the clauses they name follow.
  for (size_t i = 0; i < clauses.size(); ++i) program += "clause c" + std::to_string(i) + "\n" + clauses[i] + "\n";
  return program;
}

TEST(ShaderCorpus, EveryOperationFormatAndTextureKindCompiles) {
  for (uint32_t type : {0u, 1u}) {
    for (int mode : {0, 3}) {
      gpu::shader::SetScalarRegsDefault(mode);
      const gpu::shader::TranslatedShader shader = shader_test::Translate(type, EveryOperationProgram(type));
      ASSERT_TRUE(shader.ok) << shader.error;
      // Both facts must hold for either type: the kill operations are in the shared lists, and
      // each stage has a memory export of its own.
      EXPECT_TRUE(shader.usesKill);
      EXPECT_TRUE(shader.usesMemExport);
      for (const shader_test::PreambleSet& set : shader_test::RendererPreambles(type, shader)) {
        const std::string error = shader_test::CompileError(type, shader.glsl, set.lines);
        // The GLSL is left out of this message, unlike in the corpus test, since a program with
        // one clause per operation gives a very long text.
        EXPECT_TRUE(error.empty()) << "type " << type << ", preamble " << set.name << ", register mode " << mode
                                   << ":\n" << error;
      }
    }
  }
  // Later tests expect register mode 0, so the last mode of the loop must not stay in force.
  gpu::shader::SetScalarRegsDefault(0);
}

}  // namespace

namespace {

// Every vector opcode number (0-31) and every scalar opcode number (0-63) as raw instruction
// words, one clause each, in a vertex and a pixel shader. The undefined numbers fail the
// translation, yet the text compiles; the assembled words are decoded again to show that the
// program really holds every number.
TEST(ShaderCorpus, EveryOpcodeNumberCompilesInBothShaderTypes) {
  std::vector<std::string> clauses;
  for (uint32_t op = 0; op < 32; ++op) {
    // r4 = op(r1, r2.yzwx, r3) with scalar retain_prev and no scalar write.
    const uint32_t w0 = 0xC80F0004u;
    // 0xE0000000 marks the three sources as registers. The opcode starts at bit 24, and the source
    // numbers 1, 2 and 3 take one byte each from bit 16 downwards.
    const uint32_t w2 = 0xE0000000u | (op << 24) | (1u << 16) | (2u << 8) | 3u;
    clauses.push_back(fmt::format("raw_alu {:#x} {:#x} {:#x}", w0, 0x39u << 8, w2));
  }
  for (uint32_t op = 0; op < 64; ++op) {
    // r5.y = op(source 3), source 3 being r6 (42-47: constant 6 and r2 or r3), swizzle .xw.
    const uint32_t w0 = (op << 26) | (2u << 20) | (5u << 8);
    const uint32_t w2 = 0xE0000006u;
    clauses.push_back(fmt::format("raw_alu {:#x} {:#x} {:#x}", w0, 0xC0u, w2));
  }
  // The exports read r4 and r5, the destinations of the raw clauses above. Each line has a vector
  // mov, and one line per type adds an rcp; these numbers enter the counts below.
  const std::vector<std::string> exportsOf[2] = {{"mov o62, r4 + rcp o62.w, r5.y", "mov o0, r5", "mov o37, r4"},
                                                 {"mov o0, r4 + rcp o0.w, r5.y", "mov o37, r5"}};
  for (uint32_t type : {0u, 1u}) {
    std::vector<std::string> all = clauses;
    all.insert(all.end(), exportsOf[type].begin(), exportsOf[type].end());
    std::string program;
    for (size_t i = 0; i < all.size(); ++i)
      program += (i + 1 == all.size() ? "exec_end c" : "exec c") + std::to_string(i) + "\n";
    for (size_t i = 0; i < all.size(); ++i) program += "clause c" + std::to_string(i) + "\n" + all[i] + "\n";

    const std::vector<uint32_t> words = shader_test::Assemble(program);
    uint32_t vectorSeen = 0;
    uint64_t scalarSeen = 0;
    // Two control-flow instructions share a slot, so an odd number is rounded up: 99 clauses in
    // the vertex program need 50 slots, and 98 in the pixel program need 49. Instructions begin
    // right after them.
    const size_t cfSlots = (all.size() + 1) / 2;
    for (size_t slot = cfSlots; slot * 3 + 2 < words.size(); ++slot) {
      const uint32_t* w = &words[slot * 3];
      const uint32_t vectorMask = (w[0] >> 16) & 15, scalarMask = (w[0] >> 20) & 15;
      // Counts an opcode if its half really writes r4 and is no export, which picks out the raw
      // vector clauses. The export lines carry 0x8000 and are passed over.
      if (vectorMask != 0 && (w[0] & 0x8000) == 0 && (w[0] & 63) == 4) vectorSeen |= 1u << ((w[2] >> 24) & 31);
      // Opcodes go up to 63, so the shifted 1 has to be 64 bits wide.
      if (scalarMask != 0 && (w[0] & 0x8000) == 0 && ((w[0] >> 8) & 63) == 5) scalarSeen |= uint64_t{1} << (w[0] >> 26);
    }
    // A full mask proves that the assembler kept each raw opcode number as given. Without this, a
    // number lost on the way would go unnoticed by the compile check.
    EXPECT_EQ(vectorSeen, 0xFFFFFFFFu) << type;
    EXPECT_EQ(scalarSeen, ~uint64_t{0}) << type;

    for (int mode : {0, 3}) {
      gpu::shader::SetScalarRegsDefault(mode);
      const gpu::shader::TranslatedShader shader = gpu::shader::TranslateShader(type, words.data(), words.size());
      EXPECT_FALSE(shader.ok);
      // Opcode 30 is the first undefined number in program order, ahead of vector opcode 31 and
      // the undefined scalar ones, and the first message is the one kept.
      EXPECT_EQ(shader.error, "unknown vector opcode 30");
      EXPECT_TRUE(shader.usesKill);
      EXPECT_TRUE(shader.usesMemExport);
      // The 32 raw vector clauses and the mov of each export line give one vres each. Undefined
      // opcodes count too, since they still assign zeros.
      EXPECT_EQ(shader_test::CountOf(shader.glsl, "vec4 vres = "), 32u + exportsOf[type].size()) << type;
      // The 64 raw scalar clauses and the single rcp among the exports. The raw vector clauses add
      // none: they carry retain_prev with an empty scalar mask.
      EXPECT_EQ(shader_test::CountOf(shader.glsl, "float sres = "), 64u + 1u) << type;
      // Both programs write o37, which is element 5, so the array has to have at least six
      // elements for the write below to compile.
      EXPECT_NE(shader.glsl.find("vec4 o_memexport[6];\n"), std::string::npos);
      EXPECT_NE(shader.glsl.find("o_memexport[5].x = "), std::string::npos);
      for (const shader_test::PreambleSet& set : shader_test::RendererPreambles(type, shader)) {
        // Compiled although ok is false: an unknown opcode must not leave invalid GLSL behind.
        const std::string error = shader_test::CompileError(type, shader.glsl, set.lines);
        EXPECT_TRUE(error.empty()) << "type " << type << ", preamble " << set.name << ", register mode " << mode
                                   << ":\n" << error;
      }
    }
  }
  // Puts the default register mode back after both types have run.
  gpu::shader::SetScalarRegsDefault(0);
}

}  // namespace
