#pragma once

// Reads what the names need from an ELF file in memory: its function symbols (.symtab, or
// .dynsym for a library without one), its build ID and its .gnu_debuglink. The file comes
// from outside (a program copy, a debug file beside it), so every offset and size is checked
// against the bytes; a damaged file gives fewer symbols or no facts, never a fault.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace diag {

struct ElfFacts {
  bool valid = false;        // a 64-bit little-endian ELF with a readable section table
  bool has_symtab = false;   // a .symtab with data in the file
  bool has_debuglink = false;
  std::string_view debuglink;  // the debug file's name the link gives
  uint32_t debuglink_crc = 0;
  std::string_view build_id;   // the GNU build ID's bytes; empty without one
};
ElfFacts ReadElfFacts(const uint8_t* bytes, std::size_t size);

enum class ElfTable { kStatic, kDynamic };

struct ElfSymbol {
  uint64_t value;  // the address before the module's load bias
  uint64_t size;   // 0 for symbols without a size
  std::string_view name;
  uint8_t binding;  // STB_GLOBAL, STB_WEAK, STB_LOCAL
};
// The defined function symbols of the table, in file order.
std::vector<ElfSymbol> ReadElfFunctions(const uint8_t* bytes, std::size_t size, ElfTable table);

// A whole file mapped read-only; error is the errno of a failed open or map (bytes null).
struct MappedFile {
  const uint8_t* bytes = nullptr;
  std::size_t size = 0;
  int error = 0;
};
MappedFile MapFile(const char* path);
void UnmapFile(MappedFile& file);

}  // namespace diag
