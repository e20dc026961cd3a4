// Vertex fetch: index, stream address and the decoders of the vertex formats.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "gpu/shader/emitter.h"

namespace gpu::shader {
namespace {

constexpr const char* kComponents = "xyzw";
constexpr uint32_t kVertexFetchSlots = 96;

std::string WordLoad(uint32_t word) { return fmt::format("gpuSwap(vmem(vbase + {}u), vendian)", 4 * word); }

std::string FloatFormat(uint32_t words) {
  std::string text = "vec4(uintBitsToFloat(" + WordLoad(0);
  for (uint32_t k = 1; k < words; ++k) text += "), uintBitsToFloat(" + WordLoad(k);
  switch (words) {
    case 1: return text + "), 0.0, 0.0, 1.0)";
    case 2: return text + "), 0.0, 1.0)";
    case 3: return text + "), 1.0)";
    default: return text + "))";
  }
}

std::string IntegerFormat(uint32_t words, bool signedFormat, bool normalized) {
  std::string text = "vec4(";
  for (uint32_t k = 0; k < 4; ++k) {
    if (k != 0) text += ", ";
    if (k >= words) {
      text += k == 3 ? "1.0" : "0.0";
      continue;
    }
    std::string component = signedFormat ? "float(int(" + WordLoad(k) + "))" : "float(" + WordLoad(k) + ")";
    if (normalized)
      component = signedFormat ? "max(" + component + " / 2147483647.0, -1.0)" : "(" + component + " / 4294967295.0)";
    text += component;
  }
  return text + ")";
}

}  // namespace

std::string EmitPackedVertexFormat(Emitter& emitter, const std::pair<uint32_t, uint32_t>* fields,
                                   size_t fieldCount, uint32_t wordCount, bool signedFormat, bool normalized,
                                   bool symmetricSigned) {
  emitter.EmitLine("uint w0 = " + WordLoad(0) + ";");
  if (wordCount == 2) emitter.EmitLine("uint w1 = " + WordLoad(1) + ";");
  std::string text = "vec4(";
  for (size_t i = 0; i < 4; ++i) {
    if (i != 0) text += ", ";
    if (i >= fieldCount) {
      text += i == 3 ? "1.0" : "0.0";
      continue;
    }
    const uint32_t offset = fields[i].first;
    const uint32_t width = fields[i].second;
    const uint32_t q = offset / 32;
    const uint32_t p = offset % 32;
    std::string component = signedFormat ? fmt::format("float(bitfieldExtract(int(w{}), {}, {}))", q, p, width)
                                         : fmt::format("float(bitfieldExtract(w{}, {}, {}))", q, p, width);
    if (normalized) {
      if (signedFormat && symmetricSigned)
        component = fmt::format("(({} + 0.5) / {})", component, FloatText(std::ldexp(1.0f, int(width) - 1) - 0.5f));
      else if (signedFormat)
        component = fmt::format("max({} / {}, -1.0)", component, FloatText(std::ldexp(1.0f, int(width) - 1) - 1.0f));
      else
        component = fmt::format("({} / {})", component, FloatText(std::ldexp(1.0f, int(width)) - 1.0f));
    }
    text += component;
  }
  return text + ")";
}

void EmitVertexFetch(Emitter& emitter, const uint32_t* words) {
  const bool mini = (words[1] >> 30) & 1;
  if (!mini) std::copy(words, words + 3, emitter.lastVertexFetch.begin());
  const uint32_t* source = mini ? emitter.lastVertexFetch.data() : words;

  const uint32_t srcReg = (source[0] >> 5) & 63;
  const bool srcRelative = (source[0] >> 11) & 1;
  const uint32_t constIndex = (source[0] >> 20) & 31;
  const uint32_t constSelect = (source[0] >> 25) & 3;
  const uint32_t srcComponent = (source[0] >> 30) & 3;
  const bool roundIndex = (source[1] >> 15) & 1;
  const uint32_t stride = source[2] & 0xFF;

  const uint32_t dstReg = (words[0] >> 12) & 63;
  const bool dstRelative = (words[0] >> 18) & 1;
  const uint32_t dstSwizzle = words[1] & 0xFFF;
  const bool signedFormat = (words[1] >> 12) & 1;
  const bool integerFormat = (words[1] >> 13) & 1;
  const bool symmetricSigned = (words[1] >> 14) & 1;
  const uint32_t format = (words[1] >> 16) & 63;
  const int32_t expAdjust = static_cast<int32_t>(words[1] << 2) >> 26;  // bits 24-29, signed
  const bool predicated = (words[1] >> 31) & 1;
  const uint32_t offsetBits = (words[2] >> 8) & 0x7FFFFF;
  const int32_t offset = static_cast<int32_t>(offsetBits << 9) >> 9;
  const bool predCondition = (words[2] >> 31) & 1;

  const uint32_t slot = 3 * constIndex + constSelect;
  if (slot >= kVertexFetchSlots) {
    // Fetch constant 31, select 3 lies past the 96 slots and past the uniform block's fetch words.
    emitter.Fail(fmt::format("vertex fetch slot {} outside the fetch constants", slot));
    return;
  }
  TranslatedShader& result = emitter.result;
  result.vertexFetchConstants |= 1u << (slot / 3);
  result.vertexFetchSlots[slot / 32] |= 1u << (slot % 32);
  const bool byIndex = emitter.shaderType == 0 && srcReg == 0 && !srcRelative && srcComponent == 0 &&
                       !emitter.indexRegisterWritten && offsetBits <= 251;
  if (byIndex) {
    result.vertexStride[slot] = std::max<uint8_t>(result.vertexStride[slot], static_cast<uint8_t>(stride));
    result.vertexExtent[slot] = std::max<uint8_t>(result.vertexExtent[slot], static_cast<uint8_t>(offsetBits + 4));
  } else {
    result.irregularVertexSlots[slot / 32] |= 1u << (slot % 32);
  }

  emitter.OpenInstruction(predicated, predCondition);
  emitter.EmitLine(fmt::format("float vindex = {}.{};", emitter.RegisterOperand(srcReg, srcRelative),
                               kComponents[srcComponent]));
  emitter.EmitLine(roundIndex ? "int ivindex = int(floor(vindex + 0.5));" : "int ivindex = int(floor(vindex));");
  const uint32_t constant = slot / 3;
  const uint32_t dword = 2 * (slot % 3);
  emitter.EmitLine(fmt::format("uint vf0 = fetchDword({}u, {}u), vf1 = fetchDword({}u, {}u);", constant, dword,
                               constant, dword + 1));
  emitter.EmitLine(fmt::format("uint vbase = (vf0 & 0xFFFFFFFCu) + uint(ivindex * {} + ({})) * 4u;", stride, offset));
  emitter.EmitLine("uint vendian = vf1 & 3u;");

  const bool normalized = !integerFormat;
  using Field = std::pair<uint32_t, uint32_t>;
  auto packed = [&](std::initializer_list<Field> fields, uint32_t wordCount) {
    return EmitPackedVertexFormat(emitter, fields.begin(), fields.size(), wordCount, signedFormat, normalized,
                                  symmetricSigned);
  };
  std::string value;
  switch (format) {
    case 6: value = packed({{0, 8}, {8, 8}, {16, 8}, {24, 8}}, 1); break;
    case 7: value = packed({{0, 10}, {10, 10}, {20, 10}, {30, 2}}, 1); break;
    case 16: value = packed({{0, 11}, {11, 11}, {22, 10}}, 1); break;
    case 17: value = packed({{0, 10}, {10, 11}, {21, 11}}, 1); break;
    case 25: value = packed({{0, 16}, {16, 16}}, 1); break;
    case 26: value = packed({{0, 16}, {16, 16}, {32, 16}, {48, 16}}, 2); break;
    case 31:
      emitter.EmitLine("uint w0 = " + WordLoad(0) + ";");
      value = "vec4(unpackHalf2x16(w0), 0.0, 1.0)";
      break;
    case 32:
      emitter.EmitLine("uint w0 = " + WordLoad(0) + ", w1 = " + WordLoad(1) + ";");
      value = "vec4(unpackHalf2x16(w0), unpackHalf2x16(w1))";
      break;
    case 33: value = IntegerFormat(1, signedFormat, normalized); break;
    case 34: value = IntegerFormat(2, signedFormat, normalized); break;
    case 35: value = IntegerFormat(4, signedFormat, normalized); break;
    case 36: value = FloatFormat(1); break;
    case 37: value = FloatFormat(2); break;
    case 57: value = FloatFormat(3); break;
    case 38: value = FloatFormat(4); break;
    default:
      emitter.Fail(fmt::format("unsupported vertex format {}", format));
      value = "vec4(0.0)";
      break;
  }
  if (expAdjust != 0) value = fmt::format("({} * {})", value, FloatText(std::ldexp(1.0f, expAdjust)));
  emitter.EmitLine("vec4 vdata = " + value + ";");
  WriteFetchResult(emitter, dstReg, dstRelative, dstSwizzle, "vdata");

  emitter.CloseInstruction(predicated);
}

}  // namespace gpu::shader
