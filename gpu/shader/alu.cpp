// One ALU instruction: predicate guard, vector and scalar results, write-back or export.

#include <fmt/format.h>

#include "gpu/shader/emitter.h"

namespace gpu::shader {
namespace {

constexpr const char* kComponents = "xyzw";
// The one scalar opcode dropped when its write mask is empty and it has no side effect; other
// opcodes still run because they replace ps.
constexpr uint32_t kRetainPrev = 50;

// The export target of a register for this shader type; empty when it has none.
std::string ExportTarget(Emitter& emitter, uint32_t reg) {
  // Naming a target also records it in the result, from which AssembleProgram later declares the
  // interpolant outputs and adds the depth write.
  TranslatedShader& result = emitter.result;
  if (reg >= 32 && reg <= 37) {
    result.usesMemExport = true;
    return fmt::format("o_memexport[{}]", reg - 32);
  }
  if (emitter.shaderType == 0) {
    if (reg < 16) {
      result.interpolantsWritten |= 1u << reg;
      return fmt::format("o_interpT[{}]", reg);
    }
    if (reg == 62) return "o_position";
    if (reg == 63) return "o_pointSize";
  } else {
    if (reg < 4) {
      result.colorTargetsWritten |= 1u << reg;
      return fmt::format("o_color[{}]", reg);
    }
    if (reg == 61) {
      result.writesDepth = true;
      return "o_depth";
    }
  }
  return {};
}

}  // namespace

void EmitAluInstruction(Emitter& emitter, const uint32_t* words) {
  const uint32_t w0 = words[0];
  const uint32_t vectorDest = w0 & 63;
  const bool vectorDestRelative = (w0 >> 6) & 1;
  const uint32_t scalarDest = (w0 >> 8) & 63;
  const bool scalarDestRelative = (w0 >> 14) & 1;
  const bool exportData = (w0 >> 15) & 1;
  const uint32_t vectorWriteMask = (w0 >> 16) & 0xF;
  const uint32_t scalarWriteMask = (w0 >> 20) & 0xF;
  const bool vectorSaturate = (w0 >> 24) & 1;
  const bool scalarSaturate = (w0 >> 25) & 1;
  const uint32_t scalarOpcode = (w0 >> 26) & 63;
  const uint32_t vectorOpcode = (words[2] >> 24) & 31;
  const bool predCondition = (words[1] >> 27) & 1;
  const bool predicated = (words[1] >> 28) & 1;

  // An export reads the two write masks as a pair: a component in both becomes 1, and one in
  // neither becomes 0 if the bit that otherwise marks a relative scalar destination is set. With
  // vector mask 0011, scalar mask 0001 and that bit set, x gets 1.0, y gets vres.y, and z and w
  // get 0.0.
  uint32_t vectorMask = vectorWriteMask;
  uint32_t scalarMask = scalarWriteMask;
  uint32_t zeroMask = 0;
  uint32_t oneMask = 0;
  if (exportData) {
    vectorMask = vectorWriteMask & ~scalarWriteMask;
    scalarMask = scalarWriteMask & ~vectorWriteMask;
    zeroMask = scalarDestRelative ? (~(vectorWriteMask | scalarWriteMask) & 0xF) : 0;
    oneMask = vectorWriteMask & scalarWriteMask;
  }

  const bool emitVector = vectorMask != 0 || VectorOpSideEffect(vectorOpcode) != 0;
  const bool emitScalar = scalarMask != 0 || ScalarOpSideEffect(scalarOpcode) != 0 || scalarOpcode != kRetainPrev;
  if (!emitVector && !emitScalar && zeroMask == 0 && oneMask == 0) return;

  // The braces opened here scope vres and sres, so each instruction can declare them again.
  emitter.OpenInstruction(predicated, predCondition);

  // The vector expression first: maxa may set the a0 that a scalar operand reads.
  if (emitVector) emitter.EmitLine("vec4 vres = " + EmitVectorOp(emitter, words) + ";");
  // Both results are computed before either is written back, so the scalar half does not see a
  // register that the vector half of the same instruction changes. ps takes the unclamped value;
  // saturation applies only to the component writes.
  if (emitScalar) {
    emitter.EmitLine("float sres = " + EmitScalarOp(emitter, words) + ";");
    emitter.EmitLine("ps = sres;");
  }

  if (!exportData) {
    // A relative destination may resolve to r[0] once aL is added, so it counts as a write to the
    // index register too.
    if ((vectorMask != 0 && (vectorDest == 0 || vectorDestRelative)) ||
        (scalarMask != 0 && (scalarDest == 0 || scalarDestRelative)))
      emitter.indexRegisterWritten = true;
    if (vectorMask != 0) {
      const std::string destination = emitter.RegisterOperand(vectorDest, vectorDestRelative);
      for (int c = 0; c < 4; ++c)
        if (vectorMask >> c & 1)
          emitter.EmitLine(fmt::format("{}.{} = {};", destination, kComponents[c],
                                       Saturate(fmt::format("vres.{}", kComponents[c]), vectorSaturate)));
    }
    // Written after the vector half, so the scalar value wins where both name the same register
    // component.
    if (scalarMask != 0) {
      const std::string destination = emitter.RegisterOperand(scalarDest, scalarDestRelative);
      for (int c = 0; c < 4; ++c)
        if (scalarMask >> c & 1)
          emitter.EmitLine(fmt::format("{}.{} = {};", destination, kComponents[c], Saturate("sres", scalarSaturate)));
    }
  } else {
    std::string target = ExportTarget(emitter, vectorDest);
    // The error is recorded and emission carries on into a declared dummy variable, so the
    // remaining text keeps its form.
    if (target.empty()) {
      emitter.Fail(fmt::format("unsupported export register {}", vectorDest));
      target = "o_unused";
    }
    // The four masks never overlap here, so the order of the tests does not matter; a component in
    // none of them keeps its value.
    for (int c = 0; c < 4; ++c) {
      const char component = kComponents[c];
      if (vectorMask >> c & 1)
        emitter.EmitLine(fmt::format("{}.{} = {};", target, component,
                                     Saturate(fmt::format("vres.{}", component), vectorSaturate)));
      else if (scalarMask >> c & 1)
        emitter.EmitLine(fmt::format("{}.{} = {};", target, component, Saturate("sres", scalarSaturate)));
      else if (zeroMask >> c & 1)
        emitter.EmitLine(fmt::format("{}.{} = 0.0;", target, component));
      else if (oneMask >> c & 1)
        emitter.EmitLine(fmt::format("{}.{} = 1.0;", target, component));
    }
  }

  emitter.CloseInstruction(predicated);
}

}  // namespace gpu::shader
