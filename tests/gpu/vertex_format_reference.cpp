/*
 * Decodes vertex elements on the CPU and supplies the cases and raw words to decode. A FormatCase
 * drives everything: FormatCases lists them, FormatPatterns picks words that suit the format,
 * FetchOptions spells the case as assembler text and ReferenceDecode gives the expected
 * components. The functions share no state, but their format groupings must agree, or a format
 * would be decoded from words meant for another kind.
 */
#include "tests/gpu/vertex_format_reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace shader_test {

// Exponent 0 covers zero and the subnormals, in steps of 2^-24. Otherwise the hidden bit is added:
// 0x3C00 has exponent 15, giving 1024 * 2^-10 = 1.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float value;
  if (exponent == 0) value = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31) value = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  else value = std::ldexp(static_cast<float>(mantissa | 1024), static_cast<int>(exponent) - 25);
  return sign ? -value : value;
}

std::array<float, 4> ReferenceDecode(const FormatCase& c, const uint32_t* w) {
  // Components the format lacks keep these defaults of 0, 0, 0, 1.
  std::array<float, 4> v = {0.0f, 0.0f, 0.0f, 1.0f};
  // Offset and width in bits of each packed field, red first; left empty for the formats handled
  // further down.
  std::vector<std::pair<uint32_t, uint32_t>> fields;
  switch (c.format) {
    case 6: fields = {{0, 8}, {8, 8}, {16, 8}, {24, 8}}; break;
    case 7: fields = {{0, 10}, {10, 10}, {20, 10}, {30, 2}}; break;
    case 16: fields = {{0, 11}, {11, 11}, {22, 10}}; break;
    case 17: fields = {{0, 10}, {10, 11}, {21, 11}}; break;
    case 25: fields = {{0, 16}, {16, 16}}; break;
    case 26: fields = {{0, 16}, {16, 16}, {32, 16}, {48, 16}}; break;
    default: break;
  }
  if (!fields.empty()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      const auto [offset, width] = fields[i];
      // Reads a single word, so no field may cross a 32-bit boundary; none of the layouts above
      // does.
      const uint32_t raw = (w[offset / 32] >> (offset % 32)) & ((1u << width) - 1);
      // Moving the field to the top and shifting back copies its sign bit down: ten bits of 0x3FF
      // become -1.
      const float x = c.isSigned ? static_cast<float>(static_cast<int32_t>(raw << (32 - width)) >> (32 - width))
                                 : static_cast<float>(raw);
      const float half = static_cast<float>(1u << (width - 1));
      // For 8 signed bits, the symmetric form maps -128 to -127.5 / 127.5 = -1 and 127 to 1, with
      // no exact zero. The plain form divides by 127, so -128 must be clamped to -1.
      if (c.integer) v[i] = x;
      else if (c.isSigned && c.symmetric) v[i] = (x + 0.5f) / (half - 0.5f);
      else if (c.isSigned) v[i] = std::max(x / (half - 1.0f), -1.0f);
      else v[i] = x / static_cast<float>((uint64_t{1} << width) - 1);
    }
  } else if (c.format == 31 || c.format == 32) {
    // The low half of each word comes first.
    for (uint32_t i = 0; i < (c.format == 31 ? 2u : 4u); ++i) v[i] = HalfToFloat(static_cast<uint16_t>(w[i / 2] >> (16 * (i % 2))));
  } else if (c.format >= 33 && c.format <= 35) {
    const uint32_t count = c.format == 33 ? 1 : (c.format == 34 ? 2 : 4);
    for (uint32_t i = 0; i < count; ++i) {
      const float x = c.isSigned ? static_cast<float>(static_cast<int32_t>(w[i])) : static_cast<float>(w[i]);
      if (c.integer) v[i] = x;
      else if (c.isSigned) v[i] = std::max(x / 2147483647.0f, -1.0f);
      else v[i] = x / 4294967295.0f;
    }
  } else {
    // Float words are copied bit for bit, so infinities and negative zero survive.
    const uint32_t count = c.format == 36 ? 1 : (c.format == 37 ? 2 : (c.format == 57 ? 3 : 4));
    for (uint32_t i = 0; i < count; ++i) std::memcpy(&v[i], &w[i], 4);
  }
  // The scale also reaches defaulted components: with expAdjust -8 a missing alpha becomes 1/256.
  for (float& x : v) x *= std::ldexp(1.0f, c.expAdjust);
  return v;
}

std::string FetchOptions(const FormatCase& c) {
  std::string text = "fmt=" + std::to_string(c.format);
  if (c.isSigned) text += " signed";
  if (c.integer) text += " int";
  if (c.symmetric) text += " sym";
  if (c.expAdjust) text += " exp=" + std::to_string(c.expAdjust);
  return text;
}

std::vector<FormatCase> FormatCases() {
  return {
      {6}, {6, true, true},
      {7, true}, {7, true, false, true},
      {16, false, true}, {16, true, false, true},
      {17, true}, {17},
      {25, true, false, true}, {25, false, true},
      {26, true}, {26},
      {33}, {34, true}, {34, true, true}, {35, false, true}, {35, true},
      {31}, {32}, {36}, {37}, {57}, {38},
      {6, false, false, false, -8}, {38, false, false, false, 3}, {32, false, false, false, -20},
  };
}

std::array<std::array<uint32_t, 4>, 3> FormatPatterns(const FormatCase& c) {
  const uint32_t bitPatterns[3][4] = {{0x80000001u, 0x7FFFFFFFu, 0x00000000u, 0xFFFFFFFFu},
                                      {0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu, 0xC3B2A190u},
                                      {0xFFFFFFFFu, 0x80008000u, 0x7FFF7FFFu, 0x55AA55AAu}};
  const float inf = std::numeric_limits<float>::infinity();
  const float floatPatterns[3][4] = {{1.5f, -2.25f, 1e30f, -0.0f}, {3.4e38f, 1.17549435e-38f, -7.0f, 0.1f}, {inf, -inf, 0.5f, 2.0f}};
  // Two halves a word; the last two words stay 0 because format 32 reads only the first two.
  const uint32_t halfPatterns[3][4] = {{0xC0003C00u, 0x80000400u, 0, 0}, {0x7BFF3555u, 0xFC007C00u, 0, 0}, {0x00003800u, 0xB800BC00u, 0, 0}};
  std::array<std::array<uint32_t, 4>, 3> patterns{};
  for (int p = 0; p < 3; ++p)
    for (int k = 0; k < 4; ++k) {
      // Float formats get real float values, as arbitrary bits could form NaNs, which never
      // compare equal.
      if (c.format >= 36) std::memcpy(&patterns[p][k], &floatPatterns[p][k], 4);
      else if (c.format == 31 || c.format == 32) patterns[p][k] = halfPatterns[p][k];
      else patterns[p][k] = bitPatterns[p][k];
    }
  return patterns;
}

}  // namespace shader_test
