// Control-flow program: flat form, state machine, loops, calls, jumps and the stack-depth checks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/shader/translator.h"
#include "tests/gpu/shader_test_util.h"

namespace {

using shader_test::CountOf;
using shader_test::Translate;

// The body lines inside the vertex runVertex or the pixel main, after the fixed prelude.
std::string Body(const gpu::shader::TranslatedShader& shader) {
  const std::string& text = shader.glsl;
  // Present in a vertex shader alone, so it selects which of the two cuts is used. Each cut leaves
  // out the prelude and the text that closes the body.
  size_t start = text.find("    r[0].x = float(fetchIndex(logicalIndex) + pc.indexOffset);\n");
  if (start != std::string::npos) {
    start = text.find('\n', start) + 1;
    const size_t end = text.find("}\n\nvoid main()", start);
    return text.substr(start, end - start);
  }
  start = text.find("#ifdef IN15\n    r[15] = i_i15;\n#endif\n");
  // Starts at the r[15] block and steps past its #endif and newline, 7 characters, so earlier
  // #endif lines are not taken for the end of the prelude.
  start = text.find("#endif\n", start) + 7;
  const size_t end = text.find("#ifdef ALPHA_TEST", start);
  return text.substr(start, end - start);
}

// Without loops, calls or jumps the clauses are emitted one after another. A conditional end also
// stops this: the clause gets its guard, but nothing that follows it is emitted, whatever the
// condition turns out to be at run time.
TEST(ShaderControlFlow, FlatProgramStopsAtItsFirstEnd) {
  for (const char* ending : {"exec_end a", "cexec_end b2 true a", "cexec_end_alt b2 false a", "pexec_end true a"}) {
    const std::string program = std::string(ending) + R"(
        exec b
        exec_end b
        clause a
          mov r5, r1
        clause b
          mov r6, r1
    )";
    const auto shader = Translate(0, program);
    ASSERT_TRUE(shader.ok) << shader.error;
    const std::string body = Body(shader);
    EXPECT_NE(body.find("r[5].x = vres.x;"), std::string::npos) << ending;
    // r6 is written by clause b alone, so any trace of it means that translation went on past the
    // first end.
    EXPECT_EQ(body.find("r[6]"), std::string::npos) << ending << "\n" << body;
    // cfpc is the program counter of the state machine, which a flat program must do without.
    EXPECT_EQ(body.find("cfpc"), std::string::npos);
  }
}

TEST(ShaderControlFlow, GuardsOfFlatClauses) {
  const auto shader = Translate(1, R"(
      cexec b7 false a
      cexec_alt b200 true a
      pexec true a
      exec_end a
      clause a
        mov r5, r1
  )");
  ASSERT_TRUE(shader.ok) << shader.error;
  const std::string body = Body(shader);
  // The guard compares with the value wanted by the instruction, so false gives "== false" and not
  // a missing test. The mov shows up as vmax of r1 with itself.
  EXPECT_NE(body.find("    if (boolConst(7u) == false) {\n        {\n            vec4 vres = vmax(r[1], r[1]);\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("    if (boolConst(200u) == true) {\n"), std::string::npos);
  EXPECT_NE(body.find("    if (p0 == true) {\n"), std::string::npos);
  // Four control-flow instructions name the same clause, and its code is emitted anew for each of
  // them.
  EXPECT_EQ(CountOf(body, "vec4 vres = vmax(r[1], r[1]);"), 4u);
}

// A jump is enough to select the state machine. Each control-flow instruction becomes one case of
// a switch on cfpc, numbered by its position, so the label and call targets can be used as case
// numbers directly.
TEST(ShaderControlFlow, StateMachineHasOneCaseForEachInstruction) {
  // Five instructions fill three slots: six cases, the trailing Nop included.
  const auto shader = Translate(0, R"(
      jump 3 b1 true
      exec a
      exec_end a
      exec b
      exec_end b
      clause a
        mov r5, r1
      clause b
        mov r6, r1
  )");
  ASSERT_TRUE(shader.ok) << shader.error;
  const std::string body = Body(shader);
  EXPECT_EQ(CountOf(body, "case "), 6u) << body;
  for (int n = 0; n < 6; ++n) EXPECT_EQ(CountOf(body, "case " + std::to_string(n) + ": {"), 1u) << n;
  // A find result of 0 pins this text to the very start of the body. A taken jump sets cfpc and
  // leaves the switch, and otherwise cfpc moves on by one. The step counter ends a program that
  // would loop forever, after 1048576 (2 to the 20th) steps.
  EXPECT_EQ(body.find("    int cfpc = 0;\n"
                      "    int loopDepth = 0; int loopCounter[4]; int loopAl[4];\n"
                      "    int callDepth = 0; int callStack[4];\n"
                      "    int cfSteps = 0;\n"
                      "    while (cfpc >= 0) {\n"
                      "        if (++cfSteps > 1048576) { cfpc = -1; break; }\n"
                      "        switch (cfpc) {\n"
                      "        case 0: {\n"
                      "            if (boolConst(1u) == true) { cfpc = 3; break; }\n"
                      "            cfpc = 1; break;\n"
                      "        }\n"),
            0u)
      << body;
  // Ending clauses end the program; instructions after them still get their cases.
  EXPECT_NE(body.find("        case 2: {\n            {\n"), std::string::npos);
  // Cases 2 and 4 are the two exec_end instructions. The twelve leading spaces are part of the
  // match and keep the default branch, which also sets -1, out of the count.
  EXPECT_EQ(CountOf(body, "            cfpc = -1; break;\n        }\n"), 2u);
  // The padding Nop is the last case and moves to 6, which has no case of its own. The default
  // branch then sets cfpc to -1 and the loop ends.
  EXPECT_NE(body.find("        case 5: {\n            cfpc = 6; break;\n        }\n"
                      "        default: cfpc = -1; break;\n        }\n    }\n"),
            std::string::npos);
}

// Positions are loop_start 0, top 1, loop_end 2 and done 3, which is where the numbers 1 and 3 in
// the expected text come from.
TEST(ShaderControlFlow, LoopCountZeroJumpsToTheLoopTarget) {
  const auto shader = Translate(0, R"(
      loop_start l13 done
      top: exec a
      loop_end l13 top break !p0
      done: exec_end a
      clause a
        add r[1+aL], r1, c[3+aL]
  )");
  ASSERT_TRUE(shader.ok) << shader.error;
  const std::string body = Body(shader);
  // Loop constant 13 sits in vector 3, component 1.
  EXPECT_NE(body.find("uint lcv = u.loops[3u][1u];\n"), std::string::npos);
  // The old aL is saved and the frame opened before the count is tested, so a count of 0 has to
  // undo both before it jumps to 3. In the loop constant, bits 0 to 7 are the count and bits 8 to
  // 15 the start value of aL.
  EXPECT_NE(body.find("            loopCounter[loopDepth] = 0; loopAl[loopDepth] = aL;\n"
                      "            aL = int(bitfieldExtract(lcv, 8, 8)); loopDepth++;\n"
                      "            if (bitfieldExtract(lcv, 0, 8) == 0u) { loopDepth--; aL = loopAl[loopDepth]; "
                      "cfpc = 3; break; }\n"
                      "            cfpc = 1; break;\n"),
            std::string::npos)
      << body;
  // The innermost open loop is at loopDepth - 1. The step comes from bits 16 to 23 and is
  // extracted from an int, which extends the sign, so aL can count down. The loop repeats while
  // the counter is below the count and the break condition does not hold; on exit the outer aL is
  // restored.
  EXPECT_NE(body.find("            int li = loopDepth - 1; loopCounter[li]++; aL += bitfieldExtract(int(lcv), 16, 8);\n"
                      "            if (uint(loopCounter[li]) < bitfieldExtract(lcv, 0, 8) && !(p0 == false)) "
                      "{ cfpc = 1; break; }\n"
                      "            loopDepth--; aL = loopAl[loopDepth];\n"
                      "            cfpc = 3; break;\n"),
            std::string::npos)
      << body;
  // r[1+aL] can reach a register that is not known until run time, so the whole file of 64 is
  // counted, not just r0 and r1.
  EXPECT_EQ(shader.registerCount, 64u);
}

TEST(ShaderControlFlow, CallsJumpsAndReturns) {
  const auto shader = Translate(1, R"(
      call f
      call f p0 false
      call f b9 true
      jump 6
      jump 6 p0 true
      exec_end a
      f: exec a
      ret
      clause a
        mov r5, r1
  )");
  ASSERT_TRUE(shader.ok) << shader.error;
  const std::string body = Body(shader);
  // The function f is instruction 6, and the pushed return address is the position after the call:
  // 1, 2 and 3 for the three calls. An unconditional call uses the same form with the condition
  // true.
  EXPECT_NE(body.find("if (true) { callStack[callDepth++] = 1; cfpc = 6; break; }"), std::string::npos) << body;
  EXPECT_NE(body.find("if (p0 == false) { callStack[callDepth++] = 2; cfpc = 6; break; }"), std::string::npos);
  EXPECT_NE(body.find("if (boolConst(9u) == true) { callStack[callDepth++] = 3; cfpc = 6; break; }"),
            std::string::npos);
  // An unconditional jump has the same shape as a conditional one, so the step to the next
  // instruction still follows it in the text but is not reached.
  EXPECT_NE(body.find("if (true) { cfpc = 6; break; }\n            cfpc = 4; break;"), std::string::npos);
  EXPECT_NE(body.find("if (p0 == true) { cfpc = 6; break; }\n            cfpc = 5; break;"), std::string::npos);
  // A return with an empty call stack ends the program.
  EXPECT_NE(body.find("if (callDepth > 0) { cfpc = callStack[--callDepth]; break; }\n            cfpc = -1; break;"),
            std::string::npos);
}

// The generated stacks hold four frames: a deeper nest, or a loop end without an open loop,
// ends the program instead of indexing past the arrays.
TEST(ShaderControlFlow, StackDepthChecksGuardEveryPushAndPop) {
  const auto shader = Translate(0, R"(
      loop_start l0 0
      loop_end l0 0
      call 0 b3 false
      ret
  )");
  ASSERT_TRUE(shader.ok) << shader.error;
  const std::string body = Body(shader);
  // The check stands ahead of the push. With four loops open, loopDepth is 4, and writing
  // loopCounter[4] would be outside the array.
  EXPECT_NE(body.find("        case 0: {\n            if (loopDepth >= 4) { cfpc = -1; break; }\n"
                      "            uint lcv"),
            std::string::npos)
      << body;
  // A loop end works on the frame at loopDepth - 1, so a depth of 0 has to end the program before
  // that index is formed.
  EXPECT_NE(body.find("        case 1: {\n            if (loopDepth <= 0) { cfpc = -1; break; }\n"
                      "            uint lcv"),
            std::string::npos);
  // The call's own condition is part of the check. At full depth a call that is not taken goes on
  // to the next instruction; one that would be taken ends the program.
  EXPECT_NE(body.find("        case 2: {\n            if ((boolConst(3u) == false) && callDepth >= 4) "
                      "{ cfpc = -1; break; }\n"
                      "            if (boolConst(3u) == false) { callStack[callDepth++] = 3; cfpc = 0; break; }\n"),
            std::string::npos);
  // Every stack index in the program is covered by one of the checks.
  EXPECT_EQ(CountOf(body, "loopCounter[loopDepth]"), 1u);
  // The program has one loop_start and one call, so a count of 1 shows that there is no push
  // besides the guarded one.
  EXPECT_EQ(CountOf(body, "callStack[callDepth++]"), 1u);
}

TEST(ShaderControlFlow, ProgramEndsAtTheFirstClauseAddress) {
  // Fewer than three words: no program at all.
  const uint32_t two[2] = {0x12345678, 0x9ABCDEF0};
  auto shader = gpu::shader::TranslateShader(1, two, 2);
  EXPECT_TRUE(shader.ok);
  // The body is empty, but the check after it shows that main is still emitted, so the caller gets
  // a complete shader with ok set.
  EXPECT_EQ(Body(shader), "");
  EXPECT_NE(shader.glsl.find("void main()\n{\n"), std::string::npos);

  // An exec at address 0 leaves no control-flow slots: nothing is emitted.
  shader = Translate(0, "exec_end #0,1\n");
  // The control-flow part is taken to reach up to the lowest clause address. An address of 0
  // leaves it no room, so even this exec_end is not read as an instruction, and that is not an
  // error.
  EXPECT_TRUE(shader.ok);
  EXPECT_EQ(Body(shader), "");

  // A clause of count 0 emits nothing.
  shader = Translate(0, "exec #1,0\nexec_end #1,0\nclause a\n mov r5, r1\n");
  // Address 1 leaves one slot for the two instructions. The count decides what is run: the mov is
  // present at that address, yet a count of 0 does not touch it.
  EXPECT_TRUE(shader.ok);
  EXPECT_EQ(Body(shader), "");
}

TEST(ShaderControlFlow, ClausePastTheMicrocodeEndsWithOneError) {
  std::vector<uint32_t> words = shader_test::Assemble(R"(
      exec a
      exec_end b
      clause a
        mov r5, r1
        mov r6, r1
        mov r7, r1
      clause b
        mov r8, r1
  )");
  // The program has five slots, one for control flow and four for instructions, or 15 words.
  // Removing 6 leaves 9: the control-flow slot and the writes to r5 and r6.
  words.resize(words.size() - 6);  // cut the last two slots: r7's and r8's
  const auto shader = gpu::shader::TranslateShader(0, words.data(), words.size());
  EXPECT_FALSE(shader.ok);
  // Both execs run past the end, a at its third instruction and b at its first, but the error text
  // holds the message once.
  EXPECT_EQ(shader.error, "instruction address outside the shader");
  const std::string body = Body(shader);
  // Instructions ahead of the cut are still translated, so the text shows how far translation got.
  EXPECT_NE(body.find("r[5].x"), std::string::npos);
  EXPECT_NE(body.find("r[6].x"), std::string::npos);
  EXPECT_EQ(body.find("r[7]"), std::string::npos);
  EXPECT_EQ(body.find("r[8]"), std::string::npos);
  // The closing part of the vertex shader is written even after the error, so the text is not left
  // open in the middle of the body.
  EXPECT_NE(shader.glsl.find("gl_PointSize = 1.0;\n}\n"), std::string::npos);
}

}  // namespace
