#pragma once
// Working state of one translation and the instruction emitters that write into it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "gpu/shader/translated_shader.h"

namespace gpu::shader {

// One 48-bit control-flow instruction.
struct ControlFlowInstruction {
  uint32_t loWord = 0;
  uint32_t hiWord = 0;  // bits 32-47 of the instruction, in the low 16 bits

  uint32_t Opcode() const { return (hiWord >> 12) & 0xF; }
  uint32_t Address() const { return loWord & 0xFFF; }
  uint32_t Count() const { return (loWord >> 12) & 0x7; }
  uint32_t Sequence() const { return (loWord >> 16) & 0xFFF; }
  uint32_t BoolIndex() const { return (hiWord >> 2) & 0xFF; }
  bool Condition() const { return (hiWord >> 10) & 1; }
  uint32_t Target() const { return loWord & 0x1FFF; }
  uint32_t LoopIndex() const { return (loWord >> 16) & 0x1F; }
  bool PredicatedBreak() const { return (loWord >> 21) & 1; }
  bool Unconditional() const { return (loWord >> 13) & 1; }
  bool Predicated() const { return (loWord >> 14) & 1; }
};

struct Emitter {
  int32_t shaderType = 0;  // 0 vertex, 1 pixel
  const uint32_t* microcode = nullptr;
  size_t dwordCount = 0;
  TranslatedShader result;
  std::string body;
  int32_t indent = 1;
  bool relativeRegisters = false;
  uint32_t highestRegister = 0;
  std::array<uint32_t, 3> lastVertexFetch{};
  bool indexRegisterWritten = false;

  void EmitLine(std::string_view text);
  void Fail(std::string message);
  // The block around one ALU or fetch instruction, inside "if (p0 == …)" when predicated.
  void OpenInstruction(bool predicated, bool condition);
  void CloseInstruction(bool predicated);
  void EmitClause(const ControlFlowInstruction& instruction);

  // Operand texts (they also record which registers and constants the shader names).
  std::string RegisterOperand(uint32_t index, bool relative);
  std::pair<std::string, bool> SourceBase(const uint32_t* instruction, int n);
  std::pair<std::string, std::string> ConstantScalarOperands(const uint32_t* instruction);
};

// Control flow: decodes the control-flow program and emits the whole body.
void EmitControlFlow(Emitter& emitter);

// Instruction emitters, each given the instruction's three words.
void EmitAluInstruction(Emitter& emitter, const uint32_t* words);
void EmitVertexFetch(Emitter& emitter, const uint32_t* words);
void EmitTextureFetch(Emitter& emitter, const uint32_t* words);

// ALU expressions.
std::string EmitVectorOp(Emitter& emitter, const uint32_t* instruction);
std::string EmitScalarOp(Emitter& emitter, const uint32_t* instruction);
int VectorOpSideEffect(uint32_t opcode);
int ScalarOpSideEffect(uint32_t opcode);

// Operands and small text helpers.
std::string VectorOperand(Emitter& emitter, const uint32_t* instruction, int n);
std::string ScalarOperand(Emitter& emitter, const uint32_t* instruction, int channel);
std::string ApplySourceModifiers(std::string text, bool abs, bool negate);
std::string EmitConstantOperand(Emitter& emitter, uint32_t index, int mode);
std::string Saturate(std::string text, bool saturate);
void WriteFetchResult(Emitter& emitter, uint32_t reg, bool relative, uint32_t swizzle,
                      std::string_view value);
void ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement);
std::string SourceComponent(std::string_view registerText, uint32_t sourceSwizzle, int component);
std::string EmitPackedVertexFormat(Emitter& emitter,
                                   const std::pair<uint32_t, uint32_t>* fields, size_t fieldCount,
                                   uint32_t wordCount, bool signedFormat, bool normalized,
                                   bool symmetricSigned);

// Shortest text of a float that reads back as the same single-precision value.
std::string FloatText(float value);
inline const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace gpu::shader
