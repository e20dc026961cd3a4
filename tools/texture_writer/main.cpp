// texture_writer: writes guest textures as C++ tables of their base and mip bytes.
//   texture_writer --cpp table.cpp --name kTexture --texture "format=6 dim=2d width=64 height=64 tiled=1"
//   texture_writer --cpp table.cpp --name kTextures --list textures.txt
// The first holds <name> (the base levels' bytes) and <name>Mips (the mips', maybe empty); the
// second one GeneratedTexture a line of the list ("<identifier> <key=value ...>", '#' starts a
// comment) in <name>[] and their number in <name>Count. Either is copied to a 4 KB-aligned base
// and mip address.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/texture_writer/texture_writer.h"

namespace {

// C++ has no arrays of length 0, so empty bytes become an array of one 0 while the Bytes constant
// still says 0. The extern is needed because a const at namespace scope is otherwise local to its
// file.
void Array(FILE* file, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::fprintf(file, "extern const uint8_t %s[%zu] = {", name.c_str(), bytes.empty() ? size_t{1} : bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) std::fprintf(file, "%s0x%02X,", i % 16 == 0 ? "\n  " : " ", bytes[i]);
  std::fprintf(file, "%s\n};\nextern const uint32_t %sBytes = %zu;\n", bytes.empty() ? "0" : "", name.c_str(),
               bytes.size());
}

struct Entry {
  std::string name, text;
  surface_reference::TextureDesc d;
  uint32_t seed = 0;
};

// Stops at the first line that doesn't parse. Entries read before it stay in the vector, so the
// caller must not use them after false.
bool ReadList(const std::string& path, std::vector<Entry>& entries) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "texture_writer: can't read %s\n", path.c_str());
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Cutting the comment first makes a line of nothing but a comment look empty, and the name
    // test below skips it. The line still counts for the error messages.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    Entry e;
    if (!(words >> e.name)) continue;
    std::getline(words, e.text);
    // A name with nothing after it leaves an empty text, which parses to the default description.
    e.text.erase(0, e.text.find_first_not_of(' '));
    std::string error;
    if (!texture_writer::ParseTexture(e.text, e.d, e.seed, error)) {
      std::fprintf(stderr, "texture_writer: %s:%d: %s\n", path.c_str(), number, error.c_str());
      return false;
    }
    entries.push_back(std::move(e));
  }
  return true;
}

bool WriteList(FILE* file, const std::string& name, const std::vector<Entry>& entries) {
  std::fprintf(file, "#include \"tools/texture_writer/generated_texture.h\"\n\n");
  // The arrays go out in a pass of their own because the table's rows refer to them by name: entry
  // stone of kTextures gives kTextures_stone and kTextures_stoneMips.
  for (const Entry& e : entries) {
    surface_reference::TextureDesc d = e.d;
    // Any address but 0 will do: it tells MakeTexture that there are mips, and MakeTexture places
    // them itself.
    if (d.highestMip != 0) d.mipAddress = 1;
    const texture_writer::TextureBytes bytes = texture_writer::MakeTexture(d, e.seed);
    Array(file, name + "_" + e.name, bytes.base);
    Array(file, name + "_" + e.name + "Mips", bytes.mips);
  }
  std::fprintf(file, "\nextern const texture_writer::GeneratedTexture %s[%zu] = {\n", name.c_str(), entries.size());
  for (const Entry& e : entries) {
    const surface_reference::TextureDesc& d = e.d;
    const std::string n = name + "_" + e.name;
    std::fprintf(file, "  {\"%s\", \"%s\", %u, %u, %u, %u, %u, %u, %u, %u, %u, %u, %s, %sBytes, %sMips, %sMipsBytes},\n",
                 e.name.c_str(), e.text.c_str(), d.format, d.dimension, d.width, d.height, d.depth, d.tiled ? 1 : 0,
                 d.pitchField, d.endian, d.packedMips ? 1 : 0, d.highestMip, n.c_str(), n.c_str(), n.c_str(), n.c_str());
  }
  std::fprintf(file, "};\nextern const uint32_t %sCount = %zu;\n", name.c_str(), entries.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cpp, name, texture, list;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--cpp") == 0) cpp = argv[i + 1];
    else if (std::strcmp(argv[i], "--name") == 0) name = argv[i + 1];
    else if (std::strcmp(argv[i], "--texture") == 0) texture = argv[i + 1];
    else if (std::strcmp(argv[i], "--list") == 0) list = argv[i + 1];
  }
  // The two emptiness tests are equal when both or neither of --texture and --list are given, so
  // exactly one must be. Exit code 2 means bad input, 1 a failed file operation.
  if (cpp.empty() || name.empty() || texture.empty() == list.empty()) {
    std::fprintf(stderr,
                 "usage: texture_writer --cpp <file> --name <identifier> (--texture \"<key=value ...>\" | --list <file>)\n");
    return 2;
  }
  std::vector<Entry> entries;
  // Input is parsed before the output is opened, so a bad description leaves an earlier table as
  // it was.
  if (!list.empty() && !ReadList(list, entries)) return 2;
  surface_reference::TextureDesc d;
  uint32_t seed = 0;
  std::string error;
  if (list.empty() && !texture_writer::ParseTexture(texture, d, seed, error)) {
    std::fprintf(stderr, "texture_writer: %s\n", error.c_str());
    return 2;
  }
  const std::string temporary = cpp + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return 1;
  std::fprintf(file, "// Written by tools/texture_writer at build time from %s.\n#include <cstdint>\n\n",
               list.empty() ? texture.c_str() : list.c_str());
  if (list.empty()) {
    if (d.highestMip != 0) d.mipAddress = 1;  // placed by MakeTexture
    const texture_writer::TextureBytes bytes = texture_writer::MakeTexture(d, seed);
    Array(file, name, bytes.base);
    Array(file, name + "Mips", bytes.mips);
  } else {
    WriteList(file, name, entries);
  }
  // fclose comes first since it writes out what is still buffered. If it fails, the rename is
  // skipped and cpp keeps its former content; a build never finds a half-written table under that
  // name.
  const bool ok = std::fclose(file) == 0 && std::rename(temporary.c_str(), cpp.c_str()) == 0;
  return ok ? 0 : 1;
}
