#pragma once
// Stub entries for the imports the runtime does not implement (imports::NAME for each name
// of unimplemented_imports.inc), and the table of them for wiring and tests.

#include <cstddef>
#include <span>

#include "runtime/kernel/import.h"

#define DFMNW_UNIMPLEMENTED_IMPORT(NAME) DFMNW_DECLARE_IMPORT(NAME)
#include "runtime/kernel/unimplemented_imports.inc"
#undef DFMNW_UNIMPLEMENTED_IMPORT

namespace kernel {

struct ImportEntry {
  const char* name;
  PPCFunc* entry;
};

// Every stub, in the order of the table.
std::span<const ImportEntry> UnimplementedImports();

// Ends the run after a kernel report through diag::EndProcess: standard error flushed, the
// prepared crash report discarded, the session log drained, exit code 3 without exit
// handlers. The stubs and the exception import stop this way.
[[noreturn]] void StopAfterReport();

}  // namespace kernel
