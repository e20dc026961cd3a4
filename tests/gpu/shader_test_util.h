#pragma once
// Helpers shared by the shader tests: assemble, translate, compile.

#include <string>
#include <string_view>
#include <vector>

#include "gpu/shader/translator.h"

namespace shader_test {

// Assembles the text (the test fails on an assembler error) and returns host-order words.
std::vector<uint32_t> Assemble(std::string_view text);

// The same words as the guest stores them (big-endian), for a shader load from guest memory.
std::vector<uint32_t> AssembleGuestOrder(std::string_view text);

// Assembles and translates; type 0 vertex, 1 pixel.
gpu::shader::TranslatedShader Translate(uint32_t type, std::string_view text);

// Number of non-overlapping occurrences of needle in haystack.
size_t CountOf(std::string_view haystack, std::string_view needle);

// The preamble sets the renderer compiles with.
struct PreambleSet {
  const char* name;
  std::string lines;
};
std::vector<PreambleSet> RendererPreambles(uint32_t type, const gpu::shader::TranslatedShader& vertex);

// Compiles and validates; returns the log on failure, empty on success.
std::string CompileError(uint32_t type, const std::string& glsl, const std::string& preamble);

}  // namespace shader_test
