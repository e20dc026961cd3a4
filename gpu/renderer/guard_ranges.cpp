/*
 * Carries out the slower half of watching and registering guest ranges, reached when the inline
 * checks in the header find no ready answer. Watch copies a range through the guard, waiting on
 * the slot condition while a submission still uses it, then records the write sequence it is
 * current to. Register drops repeats within one submission and passes the rest to the guard. Both
 * go through the shared state, whose pointers are set during static initialisation.
 */
#include "gpu/renderer/guard_ranges.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "gpu/guard/guard.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/options.h"

namespace gpu::renderer {

// A function-local static, so it is already built when the initialiser of state takes its address,
// whatever the order between source files.
GuardEntryPoints& GuardCalls() {
  static GuardEntryPoints calls = {guard::WriteSequence, guard::WrittenSinceCoarse, guard::SnapshotRange,
                                   guard::NoteGpuRead, guard::NoteGpuWrite};
  return calls;
}

RangeWatchStats& WatchStats() {
  static RangeWatchStats stats;
  return stats;
}

namespace ranges {
namespace {

constexpr size_t kWatchedLimit = 65536;
// Must stay 4096: Entry indexes with the top 12 bits of a 64-bit product.
constexpr size_t kTableEntries = 4096;

// DFMNW_WATCH_RANGES=0: the keys of the open submission, exactly.
std::unordered_set<uint64_t>& ExactSet() {
  static auto* set = new std::unordered_set<uint64_t>();
  return *set;
}
uint64_t g_setSubmission = 0;

// Until no submission up to `m` is in flight; the open one is submitted first.
void WaitForSubmission(uint64_t m) {
  Submission& s = Slots();
  if (m >= s.nextSubmission) {
    // Pages registered for a buffer that isn't recording yet still need that number done.
    if (!s.recording) BeginCommandBuffer();
    Submit(SubmitSite::Copies);
  }
  ChargedWait wait(2);
  std::unique_lock lock(s.slotMutex);
  // Submissions retire in order, so the oldest one decides: with 7, 8 and 9 in flight and m = 7,
  // this wakes once 8 is the oldest.
  s.slotCondition.wait(lock, [&] { return s.inFlightCount == 0 || s.slots[OldestInFlight(s)].submission > m; });
}

}  // namespace

// Never destroyed: the maps belong to "dfmnw-cp", which may outlive main.
State state = {&SharedMemory().copy, &Slots().eagerWrites, &Slots().nextSubmission, nullptr,
               new std::unordered_map<uint64_t, uint64_t>(), &GuardCalls()};

void Watch(uint32_t offset, uint32_t length, uint64_t key, bool known, uint64_t since) {
  const GuardEntryPoints& guard = *state.guard;
  // Taken before the copy, so a CPU write that lands during it counts as newer and the range is
  // copied again.
  const uint64_t sequence = guard.writeSequence();
  const int64_t start = NowNs();
  RangeWatchStats& stats = WatchStats();
  for (;;) {
    const uint64_t busy = guard.snapshotRange(offset, length, known ? since : 0);
    if (busy == 0) break;
    ++stats.waits;
    WaitForSubmission(busy);
  }
  // Forgetting the keys costs only fresh copies: an unknown range is snapshotted with since 0.
  if (state.watched->size() > kWatchedLimit) state.watched->clear();
  (*state.watched)[key] = sequence;
  AddMsSince(stats.ms, start);
}

void Register(uint32_t offset, uint32_t length, uint64_t key, bool write, const char* reason, uint8_t readKind) {
  const uint64_t submission = *state.openSubmission;
  if (RendererOptions().watchRanges) {
    if (state.table == nullptr) state.table = new FilterEntry[kTableEntries]();
    FilterEntry& entry = Entry(key);
    if (entry.key == key && entry.submission == submission) return;
    // A colliding key simply replaces the old one, which is then registered again at its next use.
    entry = {key, submission};
  } else {
    std::unordered_set<uint64_t>& set = ExactSet();
    if (g_setSubmission != submission) {
      set.clear();
      g_setSubmission = submission;
    }
    if (!set.insert(key).second) return;
  }
  if (write)
    state.guard->noteGpuWrite(offset, length, submission, reason);
  else
    state.guard->noteGpuRead(offset, length, submission, reason, readKind == 1);
}

}  // namespace ranges
}  // namespace gpu::renderer
