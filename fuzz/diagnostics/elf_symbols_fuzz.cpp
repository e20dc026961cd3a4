// Feeds arbitrary bytes to the ELF reader of the names: any facts and symbols will do, as long
// as nothing reads outside the bytes.
#include <cstddef>
#include <cstdint>

#include "diagnostics/elf_symbols.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const diag::ElfFacts facts = diag::ReadElfFacts(data, size);
  std::size_t total = facts.debuglink.size() + facts.build_id.size();
  for (diag::ElfTable table : {diag::ElfTable::kStatic, diag::ElfTable::kDynamic}) {
    for (const diag::ElfSymbol& symbol : diag::ReadElfFunctions(data, size, table)) {
      total += symbol.name.size();
      if (!symbol.name.empty()) total += static_cast<unsigned char>(symbol.name.back());
    }
  }
  return total == static_cast<std::size_t>(-1) ? 1 : 0;
}
