// Translation of one shader: control flow, program frame, then the two text passes.

#include "gpu/shader/translator.h"

#include <algorithm>
#include <bit>

#include "gpu/shader/emitter.h"
#include "gpu/shader/program_layout.h"

namespace gpu::shader {
namespace {

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool RewriteRegisterVariables(std::string& text, uint32_t registerCount) {
  std::string declaration = "vec4 ";
  std::string clearing;
  for (uint32_t i = 0; i < registerCount; ++i) {
    if (i != 0) declaration += ", ";
    const std::string number = std::to_string(i);
    declaration += 'r';
    declaration += number;
    clearing += 'r';
    clearing += number;
    clearing += " = vec4(0.0); ";
  }
  declaration += ";";

  std::string work = text;
  ReplaceAll(work, "vec4 r[R_COUNT];", declaration);
  ReplaceAll(work, "for (int i = 0; i < R_COUNT; i++) r[i] = vec4(0.0);", clearing);

  std::string out;
  out.reserve(work.size());
  const size_t size = work.size();
  size_t pos = 0;
  while (pos < size) {
    const size_t hit = work.find("r[", pos);
    if (hit == std::string::npos) break;
    if (hit > 0 && IsIdentifierChar(work[hit - 1])) {
      out.append(work, pos, hit + 2 - pos);
      pos = hit + 2;
      continue;
    }
    size_t digits = hit + 2;
    while (digits < size && IsDigit(work[digits])) ++digits;
    if (digits == hit + 2 || digits >= size || work[digits] != ']') return false;
    out.append(work, pos, hit - pos);
    out += 'r';
    out.append(work, hit + 2, digits - (hit + 2));
    pos = digits + 1;
  }
  out.append(work, pos, std::string::npos);
  text = std::move(out);
  return true;
}

void NumberConstants(std::string& text, const TranslatedShader& record) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find("@CK", pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    const size_t close = text.find('@', hit + 3);
    if (close == std::string::npos) {  // only the constant emitter writes @CK, always closed
      pos = hit;
      break;
    }
    uint32_t n = 0;
    for (size_t i = hit + 3; i < close; ++i) n = n * 10 + static_cast<uint32_t>(text[i] - '0');
    n &= 255;
    uint32_t m = n;
    if (record.compactConstants) {
      m = 0;
      for (uint32_t word = 0; word < n / 64; ++word) m += std::popcount(record.constantsRead[word]);
      const uint64_t below = (n % 64) ? (uint64_t{1} << (n % 64)) - 1 : 0;
      m += std::popcount(record.constantsRead[n / 64] & below);
    }
    out += std::to_string(m);
    out += 'u';
    pos = close + 1;
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

TranslatedShader TranslateShader(uint32_t type, const uint32_t* words, size_t count) {
  Emitter emitter;
  emitter.shaderType = static_cast<int32_t>(type);
  emitter.microcode = words;
  emitter.dwordCount = count;

  EmitControlFlow(emitter);

  uint32_t registers = emitter.relativeRegisters ? 64 : 1;
  registers = std::max(registers, emitter.highestRegister + 1);
  if (emitter.shaderType == 1) registers = std::max<uint32_t>(registers, 16);
  emitter.result.registerCount = registers;

  std::string text = AssembleProgram(emitter, RingConstantsOption());

  const int modeBit = emitter.shaderType == 0 ? 1 : 2;
  if (!emitter.relativeRegisters && (GetScalarRegsMode() & modeBit))
    RewriteRegisterVariables(text, registers);

  TranslatedShader result = std::move(emitter.result);
  result.compactConstants = ConstantCompactionOption() && !result.relativeConstants;
  NumberConstants(text, result);
  result.glsl = std::move(text);
  result.ok = result.error.empty();
  return result;
}

}  // namespace gpu::shader
