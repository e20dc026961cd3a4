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
namespace {

constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr uint64_t kPhysicalBytes = 0x20000000;
constexpr size_t kWatchedLimit = 65536;
constexpr uint32_t kTableBits = 12;
constexpr uint64_t kGoldenRatio = 0x9E3779B97F4A7C15ull;

struct Range {
  uint32_t offset;
  uint32_t length;
};
Range Cut(uint32_t address, uint32_t length) {
  const uint32_t d = address & kPhysicalMask;
  const uint64_t room = kPhysicalBytes - d;
  return {d, static_cast<uint32_t>(length < room ? length : room)};
}

struct TableEntry {
  uint64_t key;
  uint64_t submission;
};

// "dfmnw-cp"'s.
struct Ranges {
  std::unordered_map<uint64_t, uint64_t> watched;
  std::unique_ptr<TableEntry[]> table;  // DFMNW_WATCH_RANGES on
  std::unordered_set<uint64_t> set;     // off
  uint64_t setSubmission = 0;
};
Ranges& TheRanges() {
  static Ranges* ranges = new Ranges();
  return *ranges;
}

// True when the key is new for this submission.
bool Register(uint64_t key, uint64_t submission) {
  Ranges& r = TheRanges();
  if (RendererOptions().watchRanges) {
    if (!r.table) r.table = std::make_unique<TableEntry[]>(size_t{1} << kTableBits);
    TableEntry& entry = r.table[(key * kGoldenRatio) >> (64 - kTableBits)];
    if (entry.key == key && entry.submission == submission) return false;
    entry = {key, submission};
    return true;
  }
  if (r.setSubmission != submission) {
    r.set.clear();
    r.setSubmission = submission;
  }
  return r.set.insert(key).second;
}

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
  s.slotCondition.wait(lock, [&] { return s.inFlightCount == 0 || s.slots[OldestInFlight(s)].submission > m; });
}

}  // namespace

GuardEntryPoints& GuardCalls() {
  static GuardEntryPoints calls = {guard::WriteSequence, guard::WrittenSinceCoarse, guard::SnapshotRange,
                                   guard::NoteGpuRead, guard::NoteGpuWrite};
  return calls;
}

RangeWatchStats& WatchStats() {
  static RangeWatchStats stats;
  return stats;
}

void WatchRange(uint32_t address, uint32_t length) {
  if (length == 0 || !SharedMemory().copy) return;
  const GuardEntryPoints& guard = GuardCalls();
  const Range range = Cut(address, length);
  const uint64_t key = uint64_t{range.offset} << 32 | range.length;
  Ranges& r = TheRanges();
  const auto found = r.watched.find(key);
  if (found != r.watched.end() && !guard.writtenSinceCoarse(range.offset, range.length, found->second)) return;
  const uint64_t sequence = guard.writeSequence();
  const uint64_t since = found != r.watched.end() ? found->second : 0;
  const int64_t start = NowNs();
  RangeWatchStats& stats = WatchStats();
  for (;;) {
    const uint64_t busy = guard.snapshotRange(range.offset, range.length, since);
    if (busy == 0) break;
    ++stats.waits;
    WaitForSubmission(busy);
  }
  if (r.watched.size() > kWatchedLimit) r.watched.clear();
  r.watched[key] = sequence;
  AddMsSince(stats.ms, start);
}

void GuardRange(uint32_t address, uint32_t length, bool write, const char* reason, uint8_t readKind) {
  if (length == 0 || !(SharedMemory().copy || Slots().eagerWrites)) return;
  const Range range = Cut(address, length);
  const uint32_t kindBits = write ? 0x80000000u : uint32_t{readKind} << 30;
  const uint64_t key = uint64_t{range.offset} << 32 | (range.length ^ kindBits);
  const uint64_t submission = Slots().nextSubmission;
  if (!Register(key, submission)) return;
  if (write)
    GuardCalls().noteGpuWrite(range.offset, range.length, submission, reason);
  else
    GuardCalls().noteGpuRead(range.offset, range.length, submission, reason, readKind == 1);
}

}  // namespace gpu::renderer
