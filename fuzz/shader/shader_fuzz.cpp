// Translates random microcode: the translator must stay inside the given words and always
// return a complete record, whatever the words hold.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/shader/translator.h"

static size_t Count(const std::string& text, const char* needle) {
  size_t count = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++count;
  return count;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t type = data[0] & 1;
  const size_t count = (size - 1) / 4;
  if (count == 0) return 0;  // the renderer never translates an empty shader
  // Exactly count words on the heap, so any read past them is caught.
  std::vector<uint32_t> words(count);
  std::memcpy(words.data(), data + 1, count * 4);
  const gpu::shader::TranslatedShader shader = gpu::shader::TranslateShader(type, words.data(), words.size());
  if (shader.glsl.empty()) __builtin_trap();
  if (shader.ok != shader.error.empty()) __builtin_trap();
  // The renderer patches one pixel shader by finding these fragments; each appears once.
  if (type == 1 && (Count(shader.glsl, "void main()\n{\n") != 1 || Count(shader.glsl, "#ifdef ALPHA_TEST") != 1))
    __builtin_trap();
  return 0;
}
