/*
 * Turns shader assembly text into microcode words, translates the words to GLSL and compiles the
 * GLSL, so that a test can check any of these steps. Translate hands the words of Assemble to the
 * translator, and CompileError gives GLSL text and a preamble to the validator. An assembler error
 * is recorded as a non-fatal failure, so the caller carries on with whatever words came back.
 */
#include "tests/gpu/shader_test_util.h"

#include <gtest/gtest.h>

#include "tools/shader_asm/shader_asm.h"
#include "tools/shader_compile/shader_compile.h"

namespace shader_test {

std::vector<uint32_t> Assemble(std::string_view text) {
  const shader_asm::AssembleResult result = shader_asm::Assemble(text);
  EXPECT_TRUE(result.ok) << result.error;
  return result.words;
}

std::vector<uint32_t> AssembleGuestOrder(std::string_view text) {
  std::vector<uint32_t> words = Assemble(text);
  for (uint32_t& w : words) w = __builtin_bswap32(w);
  return words;
}

gpu::shader::TranslatedShader Translate(uint32_t type, std::string_view text) {
  const std::vector<uint32_t> words = Assemble(text);
  return gpu::shader::TranslateShader(type, words.data(), words.size());
}

size_t CountOf(std::string_view haystack, std::string_view needle) {
  size_t count = 0;
  // The search resumes after the whole match, so "aa" counts twice in "aaaa", not three times.
  // needle must not be empty, or the position would never advance.
  for (size_t pos = haystack.find(needle); pos != std::string_view::npos; pos = haystack.find(needle, pos + needle.size()))
    ++count;
  return count;
}

std::vector<PreambleSet> RendererPreambles(uint32_t type, const gpu::shader::TranslatedShader& vertex) {
  std::vector<PreambleSet> sets;
  sets.push_back({"none", ""});
  if (type == 1) {
    std::string all;
    for (int i = 0; i < 4; ++i) all += "#define OUT" + std::to_string(i) + "\n";
    for (int i = 0; i < 16; ++i) all += "#define IN" + std::to_string(i) + "\n";
    all += "#define ALPHA_TEST\n";
    sets.push_back({"all targets, interpolants and ALPHA_TEST", all});
  }
  (void)vertex;
  sets.push_back({"SPLIT_MEMORY", "#define SPLIT_MEMORY\n"});
  sets.push_back({"XMUL_BITS", "#define XMUL_BITS\n"});
  return sets;
}

std::string CompileError(uint32_t type, const std::string& glsl, const std::string& preamble) {
  const shader_compile::CompileResult result = shader_compile::CompileAndValidate(
      glsl, type == 0 ? shader_compile::Stage::Vertex : shader_compile::Stage::Fragment, preamble);
  // A failure with an empty log becomes "failed", because callers take an empty string as success.
  return result.ok ? std::string() : (result.log.empty() ? std::string("failed") : result.log);
}

}  // namespace shader_test
