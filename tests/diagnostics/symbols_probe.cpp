// A child program for the symbol-reader tests: it loads the names of whatever copy of it runs
// (with its symbol table, stripped, beside a debug file) and prints the status and the name
// found for one of its own functions.

#include <cstdint>
#include <cstdio>

#include "diagnostics/symbols.h"

namespace symbolsprobe {

[[gnu::noinline]] int KnownFunction(int x) {
  asm volatile("" : "+r"(x));
  return x * 3 + 1;
}

}  // namespace symbolsprobe

int main() {
  diag::LoadSymbols(nullptr, 0);
  char name[512] = "";
  uint64_t start = 0, size = 0;
  const uint64_t inside = reinterpret_cast<uint64_t>(&symbolsprobe::KnownFunction) + 2;
  const bool found = diag::LookupSymbol(inside, name, sizeof name, &start, &size);
  std::printf("status=%s\nname=%s\n", diag::SymbolStatus(), found ? name : "");
  return symbolsprobe::KnownFunction(0) == 1 ? 0 : 1;
}
