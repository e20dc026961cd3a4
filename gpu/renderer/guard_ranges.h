#pragma once
// The renderer's side of the write guard, for every guest range a submission uses:
// WatchRange brings the GPU copy of a range up to date before the GPU reads it and has the
// guard watch it for the next CPU write; GuardRange tells the guard that the open submission
// reads or writes a range, so that a CPU access waits for it. Both run on "dfmnw-cp" only,
// which owns their maps. Addresses are cut to the 512 MB of physical memory.
//
// Reason texts must be string literals: the guard keeps their addresses.

#include <cstdint>

namespace gpu::renderer {

void WatchRange(uint32_t address, uint32_t length);
// readKind 1 (textures) makes the guard's read bounded.
void GuardRange(uint32_t address, uint32_t length, bool write, const char* reason, uint8_t readKind);

// Waits in WatchRange for submissions still using a range, and its time.
struct RangeWatchStats {
  uint64_t waits = 0;
  double ms = 0;  // the hitch line's shadow-sync time, cleared by it
};
RangeWatchStats& WatchStats();

// The guard's entry points these go through; tests put counting wrappers in front.
struct GuardEntryPoints {
  uint64_t (*writeSequence)();
  bool (*writtenSinceCoarse)(uint32_t address, uint32_t size, uint64_t sequence);
  uint64_t (*snapshotRange)(uint32_t address, uint32_t size, uint64_t since);
  void (*noteGpuRead)(uint32_t address, uint32_t size, uint64_t submission, const char* reason, bool bounded);
  void (*noteGpuWrite)(uint32_t address, uint32_t size, uint64_t submission, const char* reason);
};
GuardEntryPoints& GuardCalls();

}  // namespace gpu::renderer
