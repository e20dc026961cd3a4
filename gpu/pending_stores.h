#pragma once
// Deferred guest-memory stores: a value that a packet writes to memory (a fence, a register
// dump, a scratch write-back) is written by a job once the host GPU has done the work before
// it. Until then the value is kept here by address, so the command processor's own waits can
// see it instead of waiting for work it hasn't submitted.

#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

namespace gpu {

struct PendingStore {
  uint32_t value;     // host order, before the endian conversion
  uint64_t sequence;  // from the store sequence counter
};

// The map (by address & 0x1FFFFFFC) and the sequence counter under the stores mutex.
struct StoreState {
  std::mutex mutex;
  std::unordered_map<uint32_t, PendingStore> stores;
  uint64_t sequence = 0;
};
StoreState& PendingStores();

// With the mutex held: the next sequence number, and the entry of `address` set to the value.
uint64_t NoteStore(StoreState& state, uint32_t address, uint32_t value);
// With the mutex held: removes the entry of `address` when it still has `sequence`.
void ForgetStore(StoreState& state, uint32_t address, uint64_t sequence);

// Stores of consecutive dwords from `address` (endian mode in bits 0-1).
void QueueStores(uint32_t address, std::span<const uint32_t> values);
void QueueStore(uint32_t address, uint32_t value);

struct FoundStore {
  bool found = false;
  uint32_t value = 0;
};
FoundStore FindPendingStore(uint32_t address);

// Writes one queued list, holding the stores mutex for its whole run.
struct StoreJob {
  uint32_t address;
  std::vector<uint32_t> values;
  std::vector<uint64_t> sequences;

  void operator()() const;
};

}  // namespace gpu
