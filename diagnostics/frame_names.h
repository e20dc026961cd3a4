#pragma once

// The recompiled-function table: maps host code addresses back to the guest function they
// perform, so a crash or hang report names a frame "sub_<guest address>" even without the
// program's symbols. Built at start from the guest function table and read without a lock
// afterwards (a published array is never freed). Extending it: a new way the compiler lays
// out a function's entry is one more case in the entry reader of frame_names.cpp.

#include <cstddef>
#include <cstdint>

#include "runtime/cpu/function_table.h"

namespace diag {

struct FunctionRange {
  uint64_t host_start;
  uint32_t guest_address;
  uint8_t reached_through_jump;
};

// Builds and publishes the table from cpu::StaticFunctionTable, sets the region of jumped-to
// bodies and, the first time, the probe pair, and starts the names thread.
void BuildFunctionTable();
// The same over a given table (ended by a guest address of 0), for tests; starts no thread
// when start_names is false.
void BuildFunctionTableFrom(const cpu::FunctionMapping* table, bool start_names);

// Rebuilds the table once the generated code for the game's release is selected.
void PrepareNames();

// The entry whose body holds the host address, or null.
const FunctionRange* FindRecompiledFunction(uint64_t address);

// What the table holds now, for tests and the names thread.
struct FunctionTableView {
  const FunctionRange* entries;
  std::size_t count;
  uint64_t region_low;
  uint64_t region_high;
  uint64_t probe_test_crash;
  uint64_t probe_region_low;
};
FunctionTableView PublishedFunctionTable();

// The "sub_XXXXXXXX" name of a symbol under which a generated guest function appears, or null.
// A copied name goes into out (13 bytes, terminated).
const char* ParseRecompiledSymbol(const char* symbol, char* out);

// "sub_" and 8 upper-case hexadecimal digits at the start of the text.
bool IsGuestFunctionName(const char* text);

}  // namespace diag
