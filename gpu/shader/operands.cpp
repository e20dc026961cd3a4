// Register, source and constant operand texts, and the facts they record.

#include <fmt/format.h>

#include <algorithm>

#include "gpu/shader/emitter.h"

namespace gpu::shader {
namespace {

constexpr const char* kComponents = "xyzw";

// Operands are numbered 1 to 3 from the high end: operand 1 has its index in bits 16-23, operand 3
// in bits 0-7.
uint32_t SourceIndex(const uint32_t* in, int n) { return (in[2] >> (8 * (3 - n))) & 0xFF; }
bool SourceIsRegister(const uint32_t* in, int n) { return (in[2] >> (32 - n)) & 1; }
uint32_t SourceSwizzle(const uint32_t* in, int n) { return (in[1] >> (8 * (3 - n))) & 0xFF; }
bool SourceNegate(const uint32_t* in, int n) { return (in[1] >> (27 - n)) & 1; }
bool AbsConstants(const uint32_t* in) { return (in[0] >> 7) & 1; }

// Addressing mode of a constant source: 0 fixed, 1 plus a0, 2 plus aL.
int ConstantMode(const uint32_t* in, int n) {
  // Two relative flags serve three operands: the first constant among them uses bit 31, any later
  // one bit 30. With a register as operand 1 and constants as 2 and 3, operand 2 takes bit 31 and
  // operand 3 bit 30.
  const bool const0Relative = (in[1] >> 31) & 1;
  const bool const1Relative = (in[1] >> 30) & 1;
  bool relative = false;
  if (n == 1)
    relative = const0Relative;
  else if (n == 2)
    relative = SourceIsRegister(in, 1) ? const0Relative : const1Relative;
  else
    relative = (SourceIsRegister(in, 1) && SourceIsRegister(in, 2)) ? const0Relative : const1Relative;
  if (!relative) return 0;
  return ((in[1] >> 29) & 1) ? 1 : 2;
}

// Each two-bit field is an offset from its own channel, not an absolute component, so 0 means
// xyzw. 0x6C holds the offsets 0, 3, 2, 1 and gives xxxx.
char SwizzleLetter(uint32_t swizzle, int channel) {
  return kComponents[(channel + ((swizzle >> (2 * channel)) & 3)) & 3];
}

}  // namespace

// The clamp keeps a relative index inside r[] at run time. How far aL reaches is unknown here, so
// only the base index and a flag are recorded.
std::string Emitter::RegisterOperand(uint32_t index, bool relative) {
  highestRegister = std::max(highestRegister, index);
  if (!relative) return fmt::format("r[{}]", index);
  relativeRegisters = true;
  return fmt::format("r[clamp({} + aL, 0, R_COUNT - 1)]", index);
}

std::pair<std::string, bool> Emitter::SourceBase(const uint32_t* instruction, int n) {
  const uint32_t index = SourceIndex(instruction, n);
  // A register's index byte carries its own relative bit (6) and abs bit (7). A constant needs the
  // whole byte as its index, so its abs comes from one bit shared by the instruction.
  if (SourceIsRegister(instruction, n))
    return {RegisterOperand(index & 63, (index >> 6) & 1), ((index >> 7) & 1) != 0};
  return {EmitConstantOperand(*this, index, ConstantMode(instruction, n)), AbsConstants(instruction)};
}

std::pair<std::string, std::string> Emitter::ConstantScalarOperands(const uint32_t* in) {
  const uint32_t swizzle = SourceSwizzle(in, 3);
  const uint32_t scalarOpcode = (in[0] >> 26) & 63;
  std::string constant = EmitConstantOperand(*this, SourceIndex(in, 3), ConstantMode(in, 3));
  constant += '.';
  constant += kComponents[(3 + (swizzle >> 6)) & 3];
  // The register number is pieced together: bit 0 from the opcode, bit 1 from the operand's
  // register select, bits 2-5 from the swizzle. An odd opcode, a set select bit and swizzle 0xC6
  // give r[7].z, paired with component z of the constant.
  const uint32_t reg = (scalarOpcode & 1) | (uint32_t{SourceIsRegister(in, 3)} << 1) | (swizzle & 0x3C);
  highestRegister = std::max(highestRegister, reg);
  std::string registerText = fmt::format("r[{}].{}", reg, kComponents[swizzle & 3]);
  const bool abs = AbsConstants(in);
  const bool negate = SourceNegate(in, 3);
  return {ApplySourceModifiers(std::move(constant), abs, negate),
          ApplySourceModifiers(std::move(registerText), abs, negate)};
}

std::string VectorOperand(Emitter& emitter, const uint32_t* instruction, int n) {
  auto [text, abs] = emitter.SourceBase(instruction, n);
  const uint32_t swizzle = SourceSwizzle(instruction, n);
  if (swizzle != 0) {
    text += '.';
    for (int channel = 0; channel < 4; ++channel) text += SwizzleLetter(swizzle, channel);
  }
  return ApplySourceModifiers(std::move(text), abs, SourceNegate(instruction, n));
}

std::string ScalarOperand(Emitter& emitter, const uint32_t* instruction, int channel) {
  auto [text, abs] = emitter.SourceBase(instruction, 3);
  text += '.';
  text += SwizzleLetter(SourceSwizzle(instruction, 3), channel);
  return ApplySourceModifiers(std::move(text), abs, SourceNegate(instruction, 3));
}

std::string ApplySourceModifiers(std::string text, bool abs, bool negate) {
  if (abs) text = "abs(" + text + ")";
  if (negate) text = "-(" + text + ")";
  return text;
}

std::string EmitConstantOperand(Emitter& emitter, uint32_t index, int mode) {
  index &= 255;
  const char* base = emitter.shaderType == 0 ? "pc.vsConstBase" : "pc.psConstBase";
  if (mode == 0) {
    // A fixed read marks one bit of 256: index 130 is bit 2 of word 2. The @CK130@ marker it
    // leaves is not valid GLSL and has to be replaced before the text is compiled.
    emitter.result.constantsRead[index / 64] |= uint64_t{1} << (index % 64);
    return fmt::format("u.c[{} + @CK{}@]", base, index);
  }
  emitter.result.relativeConstants = true;
  return fmt::format("constRel({}, {})", index, mode == 1 ? "a0" : "aL");
}

std::string Saturate(std::string text, bool saturate) {
  if (!saturate) return text;
  return "clamp(" + text + ", 0.0, 1.0)";
}

void WriteFetchResult(Emitter& emitter, uint32_t reg, bool relative, uint32_t swizzle,
                      std::string_view value) {
  if (reg == 0 || relative) emitter.indexRegisterWritten = true;
  const std::string destination = emitter.RegisterOperand(reg, relative);
  for (int i = 0; i < 4; ++i) {
    // Codes 0-3 pick a component, 4 gives zero, 5 and 6 give one, and 7 keeps the old value.
    // Swizzle 0xB08 writes value.x, value.y, 0.0, 1.0.
    const uint32_t code = (swizzle >> (3 * i)) & 7;
    if (code == 7) continue;
    std::string source;
    if (code < 4)
      source = fmt::format("{}.{}", value, kComponents[code]);
    else
      source = code == 4 ? "0.0" : "1.0";
    emitter.EmitLine(fmt::format("{}.{} = {};", destination, kComponents[i], source));
  }
}

void ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement) {
  // An empty pattern would match at every position and the loop would not end.
  if (pattern.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(pattern, pos)) != std::string::npos) {
    text.replace(pos, pattern.size(), replacement);
    // Stepping past the inserted text keeps a replacement that contains the pattern from being
    // expanded again.
    pos += replacement.size();
  }
}

// The fields here are absolute components, unlike the channel offsets that SwizzleLetter decodes.
std::string SourceComponent(std::string_view registerText, uint32_t sourceSwizzle, int component) {
  return fmt::format("{}.{}", registerText, kComponents[(sourceSwizzle >> (2 * component)) & 3]);
}

std::string FloatText(float value) { return fmt::format("{}", value); }

}  // namespace gpu::shader
