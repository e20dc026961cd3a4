#pragma once

// Symbol names and modules for stack frames, in their least form: the module list is taken
// once on the names thread, and no symbol table is read yet (every look-up finds nothing, so
// frames are named from the recompiled-function table). The symbol reader replaces
// LookupSymbol and NamesThread in place.

#include <cstddef>
#include <cstdint>

namespace diag {

// Body of the names thread that BuildFunctionTable starts (unnamed, unregistered).
void NamesThread(uint64_t probe_test_crash, uint64_t probe_region_low);

// Takes the list of loaded modules (file name, load address, loaded segments) and publishes
// it; not for a signal handler.
void LoadModuleList();

// The symbol that contains the address: its name, start and size (0 when unknown).
bool LookupSymbol(uint64_t address, char* name, std::size_t capacity, uint64_t* start,
                  uint64_t* size);

// The module whose loaded segments hold the address: its path (cut to capacity - 1) and load
// address. Searches the published list only, so a crash may call it.
bool FindModule(uint64_t address, char* path, std::size_t capacity, uint64_t* base);

}  // namespace diag
