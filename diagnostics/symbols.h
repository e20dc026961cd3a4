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

namespace diag {

// Claims the names for a crash, waiting at most the milliseconds; false when they can't be
// used (not loaded yet, busy or unusable). Sets crash mode.
bool ClaimSymbolsForCrash(uint32_t milliseconds);

// Why frames are or aren't named by symbols (at most 255 characters).
const char* SymbolStatus();

// The return addresses of the calling thread's stack from the interrupted context on
// (context: the signal handler's ucontext), at most capacity; 0 when none matched it.
std::size_t WalkStack(const void* context, uint64_t* addresses, std::size_t capacity);

// The walk without unwind tables: saved frame pointers where the code keeps them, else the
// return address at the stack pointer. Reads go through the system, so a bad pointer ends
// the walk instead of faulting. low and high bound the thread's stack.
std::size_t WalkFramePointers(uint64_t rip, uint64_t rsp, uint64_t rbp, uint64_t low,
                              uint64_t high, uint64_t* addresses, std::size_t capacity);

}  // namespace diag
