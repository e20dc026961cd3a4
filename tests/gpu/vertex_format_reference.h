#pragma once
// Vertex formats decoded on the CPU from the format table (bit fields, signed and normalised
// forms, 32-bit integers, halves, floats, the exponent scale), for comparison with translated
// fetches run on the device.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace shader_test {

struct FormatCase {
  uint32_t format;
  bool isSigned = false;
  bool integer = false;
  bool symmetric = false;
  int expAdjust = 0;
};

float HalfToFloat(uint16_t h);

// The four components one element decodes to; w holds the element's words in host order.
std::array<float, 4> ReferenceDecode(const FormatCase& c, const uint32_t* w);

// The assembler options of a fetch of the case ("fmt=6 signed ...").
std::string FetchOptions(const FormatCase& c);

// Every format; each decode path (unsigned or signed field, normalised, symmetric or plain
// number) on at least two formats, and the exponent scale.
std::vector<FormatCase> FormatCases();

// Three element patterns (four words each) for the case: bit patterns, floats or halves.
std::array<std::array<uint32_t, 4>, 3> FormatPatterns(const FormatCase& c);

}  // namespace shader_test
