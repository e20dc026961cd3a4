// shader_asm: assembles a shader text into microcode.
// Usage: shader_asm INPUT.txt OUTPUT.bin   (big-endian words, as the guest holds them)
//        shader_asm --hex INPUT.txt        (host-order words as hexadecimal text)

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/shader_asm/shader_asm.h"

int main(int argc, char** argv) {
  const bool hex = argc == 3 && std::string(argv[1]) == "--hex";
  if (argc != 3) {
    fmt::print(stderr, "usage: shader_asm INPUT OUTPUT | shader_asm --hex INPUT\n");
    return 2;
  }
  const char* inputPath = hex ? argv[2] : argv[1];
  std::ifstream input(inputPath, std::ios::binary);
  if (!input) {
    fmt::print(stderr, "[shader_asm] cannot read {}\n", inputPath);
    return 1;
  }
  std::stringstream text;
  text << input.rdbuf();
  const shader_asm::AssembleResult result = shader_asm::Assemble(text.str());
  if (!result.ok) {
    fmt::print(stderr, "[shader_asm] {}: {}\n", inputPath, result.error);
    return 1;
  }
  if (hex) {
    for (size_t i = 0; i < result.words.size(); ++i)
      fmt::print("{:08X}{}", result.words[i], (i % 3 == 2) ? "\n" : " ");
    return 0;
  }
  // Written beside the target, then renamed, so a failed run leaves no half file.
  const std::string outputPath = argv[2];
  const std::string temporary = outputPath + ".tmp";
  {
    std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
    for (uint32_t word : result.words) {
      const unsigned char bytes[4] = {static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
                                      static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
      output.write(reinterpret_cast<const char*>(bytes), 4);
    }
    if (!output) {
      fmt::print(stderr, "[shader_asm] cannot write {}\n", temporary);
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), outputPath.c_str()) != 0) {
    fmt::print(stderr, "[shader_asm] cannot rename {} to {}\n", temporary, outputPath);
    return 1;
  }
  return 0;
}
