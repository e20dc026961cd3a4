#pragma once
// The renderer's side of the write guard, for every guest range a submission uses:
// WatchRange brings the GPU copy of a range up to date before the GPU reads it and has the
// guard watch it for the next CPU write; GuardRange tells the guard that the open submission
// reads or writes a range, so that a CPU access waits for it. Both run on "dfmnw-cp" only,
// which owns their maps. Addresses are cut to the 512 MB of physical memory.
//
// Reason texts must be string literals: the guard keeps their addresses.
//
// Every draw calls both several times, so their common answers (a range already current, a
// range already registered for this submission) are inline here; the rest is in the .cpp.

#include <cstdint>
#include <unordered_map>

namespace gpu::renderer {

// The guard's entry points these go through; tests put counting wrappers in front.
struct GuardEntryPoints {
  uint64_t (*writeSequence)();
  bool (*writtenSinceCoarse)(uint32_t address, uint32_t size, uint64_t sequence);
  uint64_t (*snapshotRange)(uint32_t address, uint32_t size, uint64_t since);
  void (*noteGpuRead)(uint32_t address, uint32_t size, uint64_t submission, const char* reason, bool bounded);
  void (*noteGpuWrite)(uint32_t address, uint32_t size, uint64_t submission, const char* reason);
};
GuardEntryPoints& GuardCalls();

// Waits in WatchRange for submissions still using a range, and its time.
struct RangeWatchStats {
  uint64_t waits = 0;
  double ms = 0;  // the hitch line's shadow-sync time, cleared by it
};
RangeWatchStats& WatchStats();

namespace ranges {

struct FilterEntry {
  uint64_t key;
  uint64_t submission;
};
// "dfmnw-cp"'s, made before main.
struct State {
  const bool* copy;              // the GPU reads a copy of guest memory
  const bool* eagerWrites;
  const uint64_t* openSubmission;  // the open command buffer's number
  FilterEntry* table;            // DFMNW_WATCH_RANGES on, from the first registration; else null
  std::unordered_map<uint64_t, uint64_t>* watched;  // key -> write sequence when made current
  GuardEntryPoints* guard;
};
extern State state;

inline uint64_t Key(uint32_t address, uint32_t length, uint32_t& offset, uint32_t& cut) {
  offset = address & 0x1FFFFFFFu;
  const uint32_t room = 0x20000000u - offset;
  cut = length < room ? length : room;
  return uint64_t{offset} << 32 | cut;
}
inline FilterEntry& Entry(uint64_t key) { return state.table[(key * 0x9E3779B97F4A7C15ull) >> 52]; }

void Watch(uint32_t offset, uint32_t length, uint64_t key, bool known, uint64_t since);
void Register(uint32_t offset, uint32_t length, uint64_t key, bool write, const char* reason, uint8_t readKind);

}  // namespace ranges

inline void WatchRange(uint32_t address, uint32_t length) {
  const ranges::State& s = ranges::state;
  if (length == 0 || !*s.copy) return;
  uint32_t offset, cut;
  const uint64_t key = ranges::Key(address, length, offset, cut);
  const auto found = s.watched->find(key);
  const bool known = found != s.watched->end();
  if (known && !s.guard->writtenSinceCoarse(offset, cut, found->second)) return;
  ranges::Watch(offset, cut, key, known, known ? found->second : 0);
}

// readKind 1 (textures) makes the guard's read bounded.
inline void GuardRange(uint32_t address, uint32_t length, bool write, const char* reason, uint8_t readKind) {
  const ranges::State& s = ranges::state;
  if (length == 0 || !(*s.copy || *s.eagerWrites)) return;
  uint32_t offset, cut;
  const uint32_t kindBits = write ? 0x80000000u : uint32_t{readKind} << 30;
  const uint64_t key = ranges::Key(address, length, offset, cut) ^ kindBits;
  if (s.table != nullptr) {
    const ranges::FilterEntry& entry = ranges::Entry(key);
    if (entry.key == key && entry.submission == *s.openSubmission) return;
  }
  ranges::Register(offset, cut, key, write, reason, readKind);
}

}  // namespace gpu::renderer
