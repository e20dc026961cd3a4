// texture_writer: writes a guest texture as a C++ table of its base and mip bytes.
//   texture_writer --cpp table.cpp --name kTexture --texture "format=6 dim=2d width=64 height=64 tiled=1"
// The table holds <name> (the base levels' bytes) and <name>Mips (the mips', maybe empty), to be
// copied to a 4 KB-aligned base and mip address.

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/texture_writer/texture_writer.h"

namespace {

void Array(FILE* file, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::fprintf(file, "extern const uint8_t %s[%zu] = {", name.c_str(), bytes.empty() ? size_t{1} : bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) std::fprintf(file, "%s0x%02X,", i % 16 == 0 ? "\n  " : " ", bytes[i]);
  std::fprintf(file, "%s\n};\nextern const uint32_t %sBytes = %zu;\n", bytes.empty() ? "0" : "", name.c_str(),
               bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string cpp, name, texture;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--cpp") == 0) cpp = argv[i + 1];
    else if (std::strcmp(argv[i], "--name") == 0) name = argv[i + 1];
    else if (std::strcmp(argv[i], "--texture") == 0) texture = argv[i + 1];
  }
  if (cpp.empty() || name.empty() || texture.empty()) {
    std::fprintf(stderr, "usage: texture_writer --cpp <file> --name <identifier> --texture \"<key=value ...>\"\n");
    return 2;
  }
  surface_reference::TextureDesc d;
  uint32_t seed = 0;
  std::string error;
  if (!texture_writer::ParseTexture(texture, d, seed, error)) {
    std::fprintf(stderr, "texture_writer: %s\n", error.c_str());
    return 2;
  }
  if (d.highestMip != 0) d.mipAddress = 1;  // placed by MakeTexture
  const texture_writer::TextureBytes bytes = texture_writer::MakeTexture(d, seed);
  const std::string temporary = cpp + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return 1;
  std::fprintf(file, "// Written by tools/texture_writer at build time: %s\n#include <cstdint>\n\n", texture.c_str());
  Array(file, name, bytes.base);
  Array(file, name + "Mips", bytes.mips);
  const bool ok = std::fclose(file) == 0 && std::rename(temporary.c_str(), cpp.c_str()) == 0;
  return ok ? 0 : 1;
}
