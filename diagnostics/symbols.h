#pragma once

// Symbol names and modules for stack frames. The names thread reads the program's ELF symbol
// table (or the debug file its .gnu_debuglink names, when it is this build's) and the C
// library's, the C++ library's and the unwinder's symbols once, demangles them and publishes
// sorted arrays that are never freed; look-ups only search them. The names lock guards the
// loading and the look-ups with bounded waits, and a crash claims it for good so that the
// dying thread never waits on a holder that may never come back.

#include <cstddef>
#include <cstdint>

namespace diag {

// Body of the names thread that BuildFunctionTable starts (unnamed, unregistered): loads the
// names and logs the status with the seconds it took.
void NamesThread(uint64_t probe_test_crash, uint64_t probe_region_low);

// The whole load under the names lock; sets the status and ready. The probe addresses (null
// ones skipped) are looked up once afterwards.
void LoadSymbols(const uint64_t* addresses, std::size_t count);

// Loads the symbols of the module at the load address (its .symtab, else its .dynsym) once.
void LoadModuleSymbols(uint64_t module_base);

// Takes the list of loaded modules (file name, load address, loaded segments) and publishes
// it; not for a signal handler.
void LoadModuleList();

// A symbol of the published tables: its start, size (0 when unknown), its name as stored
// and that name demangled without its parameter list (the same text when not mangled).
struct SymbolRecord {
  uint64_t start;
  uint64_t size;
  const char* name;
  const char* plain;
};
// The search of the published tables, without the lock; displacement is address - start.
bool SymbolFromAddress(uint64_t address, uint64_t* displacement, SymbolRecord* record);

// The symbol that contains the address: its name (demangled, name only; cut to
// min(511, capacity - 1) characters), start and size (0 when unknown). Waits at most 10 s
// for the names lock, and only tries once in a crash.
bool LookupSymbol(uint64_t address, char* name, std::size_t capacity, uint64_t* start,
                  uint64_t* size);
// The same with the wait given, so tests needn't spend the full wait.
bool LookupSymbolWaiting(uint64_t address, char* name, std::size_t capacity, uint64_t* start,
                         uint64_t* size, uint32_t wait_ms);

// Copies the last looked-up name, demangled, into a static 512-byte buffer; its length.
// Under the names lock (LookupSymbol calls it).
int UndecorateSymbol();
const char* UndecoratedName();

// The module whose loaded segments hold the address: its path (cut to capacity - 1) and load
// address. Searches the published list only, so a crash may call it.
bool FindModule(uint64_t address, char* path, std::size_t capacity, uint64_t* base);

// The same without a copy: the path of the published list (never freed), or null; file, when
// given, gets the path's file-name part.
const char* ModuleAt(uint64_t address, uint64_t* base, const char** file = nullptr);

// The first module whose path is the text, or whose file name (the path after its last '/')
// begins with it ("libc.so", say), and the module loaded at a base.
bool FindModuleByFile(const char* prefix, char* path, std::size_t capacity, uint64_t* base);
bool FindModuleAt(uint64_t base, char* path, std::size_t capacity);
// Whether both addresses lie in one loaded segment of a module.
bool SameSegment(uint64_t a, uint64_t b);
// The part of a path after its last '/'.
const char* FileNamePart(const char* path);

// Why frames are or aren't named by symbols (at most 255 characters).
const char* SymbolStatus();

// Called once by the crash writer: sets crash mode, takes the names lock for the rest of the
// process and says whether the names may be used (false when not loaded, unusable or held
// past the wait).
bool ClaimSymbolsForCrash(uint32_t milliseconds);

// Leading frames a report leaves out of a walk: none.
int FramesToSkip(const uint64_t* frames, std::size_t count);

// The names lock: recursive for its owner; a wait of UINT32_MAX ms has no practical limit,
// and in crash mode only one try is made. Tests hold it to show the bounded waits.
bool TakeNamesLock(uint32_t wait_ms);
void ReleaseNamesLock();

// Runs inside LoadSymbols while it holds the lock, before anything is loaded; tests use it
// to keep the names loading.
void SetNamesLoadHook(void (*hook)());

// A C++ name demangled without its parameter list and clone suffix, into out (cut to
// capacity - 1); false when the name isn't mangled or doesn't demangle. Allocates.
bool DemangleNameOnly(const char* mangled, char* out, std::size_t capacity);

}  // namespace diag
