// Assembled programs translate and compile under every preamble set the renderer uses, in the
// register-array and register-variable forms.

#include <gtest/gtest.h>

#include "gpu/shader/translator.h"
#include "tests/gpu/shader_test_util.h"

namespace {

struct CorpusProgram {
  const char* name;
  uint32_t type;
  const char* text;
};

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

TEST_P(CorpusTest, TranslatesAndCompilesUnderRendererPreambles) {
  const CorpusProgram& program = GetParam();
  for (int mode : {0, 3}) {
    gpu::shader::SetScalarRegsDefault(mode);
    const gpu::shader::TranslatedShader shader = shader_test::Translate(program.type, program.text);
    ASSERT_TRUE(shader.ok) << shader.error;
    if (program.type == 1) {
      EXPECT_EQ(shader_test::CountOf(shader.glsl, "void main()\n{\n"), 1u);
      EXPECT_EQ(shader_test::CountOf(shader.glsl, "#ifdef ALPHA_TEST"), 1u);
    }
    for (const shader_test::PreambleSet& set : shader_test::RendererPreambles(program.type, shader)) {
      const std::string error = shader_test::CompileError(program.type, shader.glsl, set.lines);
      EXPECT_TRUE(error.empty()) << program.name << ", preamble " << set.name << ", register mode " << mode
                                 << ":\n" << error << "\n" << shader.glsl;
    }
  }
  gpu::shader::SetScalarRegsDefault(0);
}

INSTANTIATE_TEST_SUITE_P(Programs, CorpusTest, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusProgram>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             name += (std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
                           return name;
                         });

}  // namespace
