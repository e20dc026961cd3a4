/*
 * Keeps guest-memory writes that wait for the GPU visible to lookups until they land. Queueing
 * notes each dword in a shared map and hands the renderer a job with the same values and their
 * sequence numbers; the job writes memory, then removes the entries that are still its own.
 */
#include "gpu/pending_stores.h"

#include <utility>

#include "gpu/guard/guard.h"
#include "gpu/guest_words.h"
#include "gpu/renderer/renderer.h"

namespace gpu {

StoreState& PendingStores() {
  static StoreState state;
  return state;
}

uint64_t NoteStore(StoreState& state, uint32_t address, uint32_t value) {
  const uint64_t sequence = ++state.sequence;
  // The mask drops the endian bits and the top three, so 0xA0001003 and 0x00001000 share one
  // entry; a newer store replaces the older.
  state.stores[address & 0x1FFFFFFC] = {value, sequence};
  return sequence;
}

void ForgetStore(StoreState& state, uint32_t address, uint64_t sequence) {
  auto entry = state.stores.find(address & 0x1FFFFFFC);
  // If stores 5 and 6 went to one address, job 5 finds 6 here and leaves the entry for job 6.
  if (entry != state.stores.end() && entry->second.sequence == sequence) state.stores.erase(entry);
}

void QueueStores(uint32_t address, std::span<const uint32_t> values) {
  StoreJob job{address, {values.begin(), values.end()}, {}};
  job.sequences.reserve(values.size());
  {
    StoreState& state = PendingStores();
    std::lock_guard lock(state.mutex);
    for (size_t i = 0; i < values.size(); ++i)
      job.sequences.push_back(NoteStore(state, address + 4 * static_cast<uint32_t>(i), values[i]));
  }
  // Outside the lock: the job takes the same mutex, which isn't recursive, so running it at once
  // would deadlock.
  renderer::RunWhenGpuDone(std::move(job));
}

void QueueStore(uint32_t address, uint32_t value) { QueueStores(address, std::span<const uint32_t>(&value, 1)); }

FoundStore FindPendingStore(uint32_t address) {
  StoreState& state = PendingStores();
  std::lock_guard lock(state.mutex);
  auto entry = state.stores.find(address & 0x1FFFFFFC);
  if (entry == state.stores.end()) return {};
  return {true, entry->second.value};
}

void StoreJob::operator()() const {
  StoreState& state = PendingStores();
  // Held across the writes, so a lookup never sees an entry whose value is half written.
  std::lock_guard lock(state.mutex);
  for (size_t i = 0; i < values.size(); ++i) {
    const uint32_t at = address + 4 * static_cast<uint32_t>(i);
    const uint32_t word = EndianSwap(values[i], address & 3);
    guard::WriteGuestMemory(PhysicalHost(at & 0x1FFFFFFC), &word, 4);
    ForgetStore(state, at, sequences[i]);
  }
}

}  // namespace gpu
