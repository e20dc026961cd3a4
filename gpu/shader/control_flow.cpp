// The control-flow program: a flat list of clauses, or a state machine over cfpc when the
// program loops, calls, returns or jumps.

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "gpu/shader/emitter.h"

namespace gpu::shader {
namespace {

// Loop and call stacks of the generated state machine hold this many entries.
constexpr int kStackDepth = 4;
// Steps (cases run) of the state machine before it ends the program as a too-deep one does:
// far beyond two nested loops of 255 iterations, yet a backward jump or a call cycle taken for
// ever would otherwise hang the queue and everything waiting on it.
constexpr int kMaxSteps = 1 << 20;

bool RunsClause(uint32_t opcode) {
  return (opcode >= 1 && opcode <= 6) || opcode == 13 || opcode == 14;
}

bool EndsProgram(uint32_t opcode) {
  return opcode == 2 || opcode == 4 || opcode == 6 || opcode == 14;
}

bool NeedsStateMachine(uint32_t opcode) { return opcode >= 7 && opcode <= 11; }

ControlFlowInstruction ReadInstruction(const uint32_t* slot, int which) {
  ControlFlowInstruction cf;
  if (which == 0) {
    cf.loWord = slot[0];
    cf.hiWord = slot[1] & 0xFFFF;
  } else {
    cf.loWord = (slot[1] >> 16) | (slot[2] << 16);
    cf.hiWord = slot[2] >> 16;
  }
  return cf;
}

std::vector<ControlFlowInstruction> ReadProgram(const Emitter& emitter) {
  size_t controlFlowCount = emitter.dwordCount / 3;
  for (size_t i = 0; i < controlFlowCount; ++i) {
    for (int which = 0; which < 2; ++which) {
      const ControlFlowInstruction cf = ReadInstruction(emitter.microcode + 3 * i, which);
      if (RunsClause(cf.Opcode())) controlFlowCount = std::min<size_t>(controlFlowCount, cf.Address());
    }
  }
  std::vector<ControlFlowInstruction> list;
  list.reserve(2 * controlFlowCount);
  for (size_t i = 0; i < controlFlowCount; ++i)
    for (int which = 0; which < 2; ++which)
      list.push_back(ReadInstruction(emitter.microcode + 3 * i, which));
  return list;
}

// A clause, alone or under its bool-constant or predicate guard.
void EmitGuardedClause(Emitter& emitter, const ControlFlowInstruction& cf) {
  const uint32_t opcode = cf.Opcode();
  if (opcode == 1 || opcode == 2) {
    emitter.EmitClause(cf);
    return;
  }
  if (opcode == 5 || opcode == 6)
    emitter.EmitLine(fmt::format("if (p0 == {}) {{", BoolText(cf.Condition())));
  else
    emitter.EmitLine(fmt::format("if (boolConst({}u) == {}) {{", cf.BoolIndex(), BoolText(cf.Condition())));
  ++emitter.indent;
  emitter.EmitClause(cf);
  --emitter.indent;
  emitter.EmitLine("}");
}

void EmitFlat(Emitter& emitter, const std::vector<ControlFlowInstruction>& list) {
  for (const ControlFlowInstruction& cf : list) {
    const uint32_t opcode = cf.Opcode();
    if (opcode == 0 || opcode == 12 || opcode == 15) continue;
    if (!RunsClause(opcode)) {
      emitter.Fail(fmt::format("control flow opcode {} in a flat program", opcode));
      return;
    }
    EmitGuardedClause(emitter, cf);
    if (EndsProgram(opcode)) return;
  }
}

std::string BranchCondition(const ControlFlowInstruction& cf) {
  if (cf.Unconditional()) return "true";
  if (cf.Predicated()) return fmt::format("p0 == {}", BoolText(cf.Condition()));
  return fmt::format("boolConst({}u) == {}", cf.BoolIndex(), BoolText(cf.Condition()));
}

// The case body of one instruction; returns the next index (-1 ends the program).
int64_t EmitCase(Emitter& emitter, const ControlFlowInstruction& cf, int64_t n) {
  const uint32_t opcode = cf.Opcode();
  switch (opcode) {
    case 7: {
      const uint32_t loop = cf.LoopIndex();
      // A nest deeper than the loop stack ends the program instead of writing past it.
      emitter.EmitLine(fmt::format("if (loopDepth >= {}) {{ cfpc = -1; break; }}", kStackDepth));
      emitter.EmitLine(fmt::format("uint lcv = u.loops[{}u][{}u];", loop >> 2, loop & 3));
      emitter.EmitLine("loopCounter[loopDepth] = 0; loopAl[loopDepth] = aL;");
      emitter.EmitLine("aL = int(bitfieldExtract(lcv, 8, 8)); loopDepth++;");
      emitter.EmitLine(fmt::format(
          "if (bitfieldExtract(lcv, 0, 8) == 0u) {{ loopDepth--; aL = loopAl[loopDepth]; cfpc = {}; break; }}",
          cf.Target()));
      return n + 1;
    }
    case 8: {
      const uint32_t loop = cf.LoopIndex();
      // A loop end without an open loop ends the program instead of reading below the stack.
      emitter.EmitLine("if (loopDepth <= 0) { cfpc = -1; break; }");
      emitter.EmitLine(fmt::format("uint lcv = u.loops[{}u][{}u];", loop >> 2, loop & 3));
      emitter.EmitLine("int li = loopDepth - 1; loopCounter[li]++; aL += bitfieldExtract(int(lcv), 16, 8);");
      std::string condition = "uint(loopCounter[li]) < bitfieldExtract(lcv, 0, 8)";
      if (cf.PredicatedBreak()) condition += fmt::format(" && !(p0 == {})", BoolText(cf.Condition()));
      emitter.EmitLine(fmt::format("if ({}) {{ cfpc = {}; break; }}", condition, cf.Target()));
      emitter.EmitLine("loopDepth--; aL = loopAl[loopDepth];");
      return n + 1;
    }
    case 9: {
      const std::string condition = BranchCondition(cf);
      // A call deeper than the call stack ends the program instead of writing past it.
      emitter.EmitLine(fmt::format("if (({}) && callDepth >= {}) {{ cfpc = -1; break; }}", condition, kStackDepth));
      emitter.EmitLine(fmt::format("if ({}) {{ callStack[callDepth++] = {}; cfpc = {}; break; }}", condition,
                                   n + 1, cf.Target()));
      return n + 1;
    }
    case 10:
      emitter.EmitLine("if (callDepth > 0) { cfpc = callStack[--callDepth]; break; }");
      return -1;
    case 11:
      emitter.EmitLine(fmt::format("if ({}) {{ cfpc = {}; break; }}", BranchCondition(cf), cf.Target()));
      return n + 1;
    default:
      if (RunsClause(opcode)) {
        EmitGuardedClause(emitter, cf);
        return EndsProgram(opcode) ? -1 : n + 1;
      }
      return n + 1;  // Nop: 0, 12, 15
  }
}

void EmitStateMachine(Emitter& emitter, const std::vector<ControlFlowInstruction>& list) {
  emitter.EmitLine("int cfpc = 0;");
  emitter.EmitLine("int loopDepth = 0; int loopCounter[4]; int loopAl[4];");
  emitter.EmitLine("int callDepth = 0; int callStack[4];");
  emitter.EmitLine("int cfSteps = 0;");
  emitter.EmitLine("while (cfpc >= 0) {");
  ++emitter.indent;
  emitter.EmitLine(fmt::format("if (++cfSteps > {}) {{ cfpc = -1; break; }}", kMaxSteps));
  emitter.EmitLine("switch (cfpc) {");
  for (size_t n = 0; n < list.size(); ++n) {
    emitter.EmitLine(fmt::format("case {}: {{", n));
    ++emitter.indent;
    const int64_t next = EmitCase(emitter, list[n], static_cast<int64_t>(n));
    emitter.EmitLine(fmt::format("cfpc = {}; break;", next));
    --emitter.indent;
    emitter.EmitLine("}");
  }
  emitter.EmitLine("default: cfpc = -1; break;");
  emitter.EmitLine("}");
  --emitter.indent;
  emitter.EmitLine("}");
}

}  // namespace

void Emitter::EmitLine(std::string_view text) {
  body.append(static_cast<size_t>(std::max(indent, 0)) * 4, ' ');
  body += text;
  body += '\n';
}

void Emitter::OpenInstruction(bool predicated, bool condition) {
  if (predicated) {
    EmitLine(fmt::format("if (p0 == {}) {{", BoolText(condition)));
    ++indent;
  }
  EmitLine("{");
  ++indent;
}

void Emitter::CloseInstruction(bool predicated) {
  --indent;
  EmitLine("}");
  if (predicated) {
    --indent;
    EmitLine("}");
  }
}

void Emitter::Fail(std::string message) {
  if (result.error.empty()) result.error = std::move(message);
}

void Emitter::EmitClause(const ControlFlowInstruction& cf) {
  const uint32_t count = cf.Count();
  const uint32_t sequence = cf.Sequence();
  for (uint32_t i = 0; i < count; ++i) {
    const size_t slot = cf.Address() + i;
    if (3 * slot + 3 > dwordCount) {
      Fail("instruction address outside the shader");
      return;
    }
    const uint32_t* words = microcode + 3 * slot;
    if (((sequence >> (2 * i)) & 1) == 0)
      EmitAluInstruction(*this, words);
    else if ((words[0] & 0x1F) == 0)
      EmitVertexFetch(*this, words);
    else
      EmitTextureFetch(*this, words);
  }
}

void EmitControlFlow(Emitter& emitter) {
  const std::vector<ControlFlowInstruction> list = ReadProgram(emitter);
  const bool stateMachine = std::any_of(list.begin(), list.end(), [](const ControlFlowInstruction& cf) {
    return NeedsStateMachine(cf.Opcode());
  });
  if (stateMachine)
    EmitStateMachine(emitter, list);
  else
    EmitFlat(emitter, list);
}

}  // namespace gpu::shader
