/*
 * Counts the samples drawn between two guest reports and writes the sum back to guest memory.
 * BeginOcclusionSegment and EndOcclusionQuery cut the draws into numbered segments, one host query
 * each; ReportZpdBody takes the next segment number at a BEGIN and again at its END, so a bracket
 * is a half-open range of numbers. CopyOcclusionResults records the copy of a slot's queries,
 * StoreOcclusionResults later files them in a ring by segment number, and ZpdEnd::Store adds up
 * the range. An END stored before its segments reach the ring would count them as lost.
 */
#include "gpu/renderer/occlusion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "gpu/guard/guard.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/host_readback.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/warn_keys.h"
#include "gpu/renderer/warn_once.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

using warn_keys::kOcclusionBeginAgain;
using warn_keys::kOcclusionBracketsDropped;
using warn_keys::kOcclusionEndAlone;
using warn_keys::kOcclusionNeither;
using warn_keys::kOcclusionOpenAtSwap;
using warn_keys::kOcclusionQueriesUsedUp;

constexpr size_t kTraceChars = 512;

// The size argument is ignored and 32 bytes are copied whatever it says, so the context must hold
// that many, as the block in ZpdEnd::Store does.
void WriteBlock(void* host, size_t, void* context) { std::memcpy(host, context, 32); }

unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// Each slot's results as the command buffer copied them: per query the samples and the
// availability word, 16 bytes.
constexpr uint64_t kWordsPerQuery = 2;
// In 64-bit words: slot i starts at word i * kWordsPerSlot of the shared buffer, and query 3 of
// that slot has its samples in word 6 and its availability in word 7 from there.
constexpr uint64_t kWordsPerSlot = kWordsPerQuery * kOcclusionQueriesPerSlot;

HostReadback& Results() {
  static HostReadback results;
  return results;
}

// The queries a slot's buffer used: 1 + the largest index among its segments.
uint32_t QueriesUsed(const FrameSlot& slot) {
  // Indices 0, 1 and 2 give 3; a slot without segments gives 0, which CopyOcclusionResults takes
  // as nothing to copy.
  uint32_t n = 0;
  for (const OcclusionSegment& segment : slot.occlusionSegments) n = std::max(n, segment.query + 1);
  return n;
}

}  // namespace

OcclusionState& Occlusion() {
  static OcclusionState* state = new OcclusionState();  // the GPU-done thread outlives main
  return *state;
}

uint64_t GuestSamples(uint64_t host, uint32_t numerator, uint32_t denominator) {
  if (host == 0) return 0;
  const uint64_t d = denominator == 0 ? 1 : denominator;
  // Adding d / 2 rounds to the nearest: 10 host samples at 1/4 give (10 + 2) / 4 = 3. One sample
  // at 1/4 gives (1 + 2) / 4 = 0 and is raised to 1, so that a few visible samples don't read as
  // none.
  return std::max<uint64_t>(1, (host * numerator + d / 2) / d);
}

// A count of 0x00012345 becomes the bytes 45 23 01 00 at 0x00 and again at 0x10.
void FillZpdBlock(uint8_t block[32], uint32_t count) {
  std::memset(block, 0, 32);
  // Little-endian whatever the host: the game reads these words without its byte swap.
  for (const size_t at : {size_t{0}, size_t{0x10}})
    for (int b = 0; b < 4; ++b) block[at + b] = static_cast<uint8_t>(count >> (8 * b));
}

bool ZpdTraceOpen() {
  const int64_t budget = RendererOptions().logZpd;
  OcclusionState& o = Occlusion();
  // The plain load keeps the counter from growing once the budget is spent; the fetch_add below
  // decides, so two threads racing for the last line can't both get it. A budget of 0 stops here
  // at once.
  if (o.traceLines.load(std::memory_order_relaxed) >= budget) return false;
  return o.traceLines.fetch_add(1, std::memory_order_relaxed) < budget;
}

void PrintZpdTrace(const std::string& text) {
  const std::string line = text.size() > kTraceChars ? text.substr(0, kTraceChars) : text;
  std::fprintf(stderr, "[zpd] %s\n", line.c_str());
}

// The bracket list has no lock of its own, so this is for the thread that handles the reports.
bool ZpdBracketOpen() { return !Occlusion().open.empty(); }

void EndOcclusionQuery() {
  OpenPass& pass = ThePass();
  // A negative index means that no query is open, and the reset below makes a second call
  // harmless; callers may therefore close without checking first. The query must end in the
  // command buffer and pool it began in, so this has to run before the current slot changes.
  if (pass.query < 0) return;
  const Submission& s = Slots();
  Vk().cmdEndQuery(s.open, TheRenderer().occlusionPools[s.current], static_cast<uint32_t>(pass.query));
  pass.query = -1;
}

void BeginOcclusionSegment(uint32_t numerator, uint32_t denominator) {
  Renderer& r = TheRenderer();
  if (!r.occlusionQueries) return;
  OcclusionState& o = Occlusion();
  OpenPass& pass = ThePass();
  if (pass.query >= 0) {
    // Draws with the same scale share one query. A new scale needs a new segment, because a query
    // yields a single count that can be multiplied by only one ratio.
    if (o.numerator == numerator && o.denominator == denominator) return;
    EndOcclusionQuery();
  }
  Submission& s = Slots();
  uint32_t& used = r.occlusionUsed[s.current];
  // With the pool used up no query is open at this point, so the draw goes uncounted and the
  // bracket's sum comes out lower; the rendering itself is unaffected.
  if (used >= kOcclusionQueriesPerSlot) {
    ++o.counters.overQueries;
    WarnOnce(kOcclusionQueriesUsedUp,
             "occlusion query: %u segments in one command buffer: draws past them aren't counted",
             kOcclusionQueriesPerSlot);
    return;
  }
  const uint32_t query = used++;
  // Without the precise bit Vulkan may return any non-zero value for a query that passed samples,
  // which would do for visibility but not for a sum.
  Vk().cmdBeginQuery(s.open, r.occlusionPools[s.current], query, VK_QUERY_CONTROL_PRECISE_BIT);
  pass.query = static_cast<int32_t>(query);
  o.numerator = numerator;
  o.denominator = denominator;
  // The query index is local to the slot's pool, while the segment number keeps rising across
  // slots. The record joins the two, and keeps the scale for when the results are read.
  s.slots[s.current].occlusionSegments.push_back({o.nextSegment++, query, numerator, denominator});
  ++o.counters.segments;
}

bool ReportZpdBody(uint32_t address) {
  Renderer& r = TheRenderer();
  if (!r.occlusionQueries) return false;
  // Drops the top three bits to get the physical address: A0001020 becomes 00001020, a BEGIN whose
  // END is 00001000.
  const uint32_t a = address & 0x1FFFFFFF;
  // The last start that leaves room for a 32-byte block below 0x20000000.
  if (a > 0x1FFFFFE0) return false;
  // Segments never straddle a bracket's edge.
  EndOcclusionQuery();
  OcclusionState& o = Occlusion();
  ZpdCounters& c = o.counters;
  ++c.reports;
  const uint32_t low = address & 0x3F;
  if (low != 0 && low != 0x20) {
    ++c.otherReports;
    WarnOnce(kOcclusionNeither | a,
             "occlusion query: report at %08X is neither a BEGIN (+0x20) nor an END (+0) of a 64-byte block: zero "
             "samples",
             a);
    return false;
  }
  const uint64_t frame = r.frame;
  std::vector<OpenBracket>& open = o.open;
  if (low == 0x20) {
    // The open query has just been closed, so the next counted draw gets this very number and is
    // the first one inside the bracket.
    const OpenBracket begun{a, o.nextSegment, frame};
    // A repeated BEGIN restarts its bracket. Erasing the old entry and appending the new one keeps
    // the list oldest first, which the drop of front() below relies on.
    auto same = std::find_if(open.begin(), open.end(), [&](const OpenBracket& b) { return b.address == a; });
    ++c.begins;
    if (same != open.end()) {
      const uint64_t since = same->frame;
      open.erase(same);
      ++c.replaced;
      WarnOnce(kOcclusionBeginAgain | a, "occlusion query: BEGIN %08X again before its END (open since frame %llu): replaced",
               a, U(since));
    } else if (open.size() >= kMostOpenBrackets) {
      // Copied before the erase, since the warning still needs its address and frame.
      const OpenBracket oldest = open.front();
      open.erase(open.begin());
      ++c.dropped;
      WarnOnce(kOcclusionBracketsDropped, "occlusion query: more than %u brackets open: the oldest (BEGIN %08X, frame %llu) dropped",
               kMostOpenBrackets, oldest.address, U(oldest.frame));
    }
    open.push_back(begun);
    LogZpd("f%llu BEGIN %08X: segments from %llu, %u open", U(frame), a, U(begun.firstSegment),
           static_cast<uint32_t>(open.size()));
    return false;
  }
  // Starts as an empty range, so an END without a BEGIN sums nothing and still writes a block of
  // zeros. With a BEGIN at segment 5 and nextSegment at 8, the range covers 5, 6 and 7.
  ZpdEnd end{a, o.nextSegment, o.nextSegment, frame, NowNs()};
  auto begin = std::find_if(open.begin(), open.end(), [&](const OpenBracket& b) { return b.address == a + 0x20; });
  if (begin != open.end()) {
    end.firstSegment = begin->firstSegment;
    open.erase(begin);
  } else {
    ++c.endsWithoutBegin;
    WarnOnce(kOcclusionEndAlone | a, "occlusion query: END %08X without its BEGIN: zero samples", a);
  }
  ++c.endsQueued;
  LogZpd("f%llu END %08X queued: segments %llu..%llu", U(frame), a, U(end.firstSegment), U(end.endSegment));
  Submission& s = Slots();
  // Held from the test to the push, so that the slot can't be retired in between and leave the END
  // on a list already worked through. The END goes to the latest submission that can hold its
  // segments; with nothing recording or in flight, there is no later retirement to wait for and it
  // is stored at once.
  std::lock_guard lock(s.slotMutex);
  if (s.recording)
    s.slots[s.current].zpdEnds.push_back(end);
  else if (s.inFlightCount > 0)
    s.slots[NewestInFlight(s)].zpdEnds.push_back(end);
  else
    end.Store();
  return true;
}

bool MakeOcclusionReadback() {
  return MakeHostReadback(uint64_t{kFrameSlotCount} * kWordsPerSlot * sizeof(uint64_t), Results());
}

void DestroyOcclusionReadback() { DestroyHostReadback(Results()); }

bool CopyOcclusionResults(VkCommandBuffer commands, uint32_t slotIndex) {
  if (!TheRenderer().occlusionQueries) return false;
  // A query still open has to end before its result can be copied.
  EndOcclusionQuery();
  const uint32_t n = QueriesUsed(Slots().slots[slotIndex]);
  if (n == 0) return false;
  HostReadback& results = Results();
  // Cleared first: a query whose copy never landed reads as not available, not as an older
  // buffer's result. The slot is not in flight, so nothing writes here meanwhile.
  volatile uint64_t* words = results.words + slotIndex * kWordsPerSlot;
  for (uint64_t k = 0; k < kWordsPerQuery * n; ++k) words[k] = 0;
  // Only the queries this buffer began: waiting for one never begun would wait for ever.
  CopyQueriesToHost(commands, TheRenderer().occlusionPools[slotIndex], 0, n, results, slotIndex * kWordsPerSlot,
                    kWordsPerQuery * sizeof(uint64_t), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
  return true;
}

void StoreOcclusionResults(FrameSlot& slot, uint32_t slotIndex) {
  // Matches the early return in CopyOcclusionResults: a slot without segments had no copy
  // recorded, so its words are stale.
  if (slot.occlusionSegments.empty()) return;
  Renderer& r = TheRenderer();
  OcclusionState& o = Occlusion();
  const volatile uint64_t* results = Results().words + slotIndex * kWordsPerSlot;
  for (const OcclusionSegment& segment : slot.occlusionSegments) {
    // An unavailable query is still filed under its segment number, with zero samples.
    // ZpdEnd::Store then adds 0 for it rather than calling it lost; it shows up in notAvailable
    // instead.
    OcclusionSegmentResult result{segment.segment, 0, 0};
    const bool available = results[kWordsPerQuery * segment.query + 1] != 0;
    if (available) {
      result.hostSamples = results[kWordsPerQuery * segment.query];
      result.guestSamples = GuestSamples(result.hostSamples, segment.numerator, segment.denominator);
    } else {
      o.notAvailable.fetch_add(1, std::memory_order_relaxed);
    }
    r.segmentResults[segment.segment % kOcclusionSegmentRing] = result;
    LogZpd("segment %llu: %s%llu host samples x %u/%u = %llu", U(segment.segment), available ? "" : "not available, ",
           U(result.hostSamples), segment.numerator, segment.denominator, U(result.guestSamples));
  }
}

// Runs with the slot mutex held, which guards the ring and the store counters, and takes zpdMutex
// inside it. Code holding zpdMutex must therefore not go on to take the slot mutex.
void ZpdEnd::Store() const {
  const Renderer& r = TheRenderer();
  OcclusionState& o = Occlusion();
  uint64_t first = firstSegment;
  uint64_t lost = 0;
  // The ring holds only the newest kOcclusionSegmentRing segments. With a ring of N, a range from
  // 5 to N + 8 starts at 8 instead, and 3 segments are lost.
  if (endSegment - first > kOcclusionSegmentRing) {
    lost = endSegment - kOcclusionSegmentRing - first;
    first = endSegment - kOcclusionSegmentRing;
  }
  uint64_t guest = 0;
  uint64_t host = 0;
  for (uint64_t s = first; s < endSegment; ++s) {
    const OcclusionSegmentResult& entry = r.segmentResults[s % kOcclusionSegmentRing];
    // Numbers start at 1, so 0 names no segment. A different number in the entry means that this
    // segment's result isn't there, and it counts as lost instead of adding another segment's
    // samples.
    if (s != 0 && entry.segment == s) {
      guest += entry.guestSamples;
      host += entry.hostSamples;
    } else {
      ++lost;
    }
  }
  // Capped while still 64 bits wide, so a huge sum can't wrap to a small count: 20,000,000 is
  // stored as 16,777,216.
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(guest, kZpdCountCap));
  uint8_t block[32];
  FillZpdBlock(block, count);
  guard::GuardedWrite(SharedMemory().physicalHost + address, sizeof block, WriteBlock, block);
  ZpdStoreCounters& stats = o.stores;
  ++stats.stored;
  if (guest != 0) ++stats.withSamples;
  stats.lost += lost;
  const double delayMs = static_cast<double>(NowNs() - queuedNs) / 1e6;
  stats.delayTotalMs += delayMs;
  stats.delayMaxMs = std::max(stats.delayMaxMs, delayMs);
  {
    std::lock_guard lock(o.zpdMutex);
    // Bounds the map: a new address arriving when 64 are kept clears them all, while an update to
    // a known address clears nothing.
    if (o.latest.size() >= kLatestCountsKept && o.latest.count(address) == 0) o.latest.clear();
    o.latest[address] = {count, frame};
  }
  LogZpd("f%llu END %08X: segments %llu..%llu, %llu host samples: %u stored %.2f ms after its ZPD%s", U(frame), address,
         U(firstSegment), U(endSegment), U(host), count, delayMs,
         lost != 0 ? fmt::sprintf(" (%llu segments lost)", U(lost)) : std::string());
}

std::string ZpdSummaryLine(const OcclusionState& o, const ZpdStoreCounters& stores, double maxMs) {
  const ZpdCounters& c = o.counters;
  // Rates are differences from the previous summary divided by the 120 frames between summaries;
  // the totals are printed as they stand.
  const uint64_t stored = stores.stored - o.lastStored;
  const double averageMs = stored == 0 ? 0.0 : (stores.delayTotalMs - o.lastDelayTotalMs) / static_cast<double>(stored);
  return fmt::sprintf(
      "[zpd] per frame: %.1f ZPDs, %.1f ENDs (%.1f with samples), %.1f counted draws in %.1f segments | CP -> store "
      "%.2f ms avg, %.2f ms max | totals: %llu unmatched ENDs, %llu dropped and %llu replaced brackets, %llu other "
      "reports, %llu not available, %llu over the queries, %llu lost, %llu outside the viewport, %llu not clamped\n",
      static_cast<double>(c.reports - o.lastReports) / 120.0, static_cast<double>(stored) / 120.0,
      static_cast<double>(stores.withSamples - o.lastWithSamples) / 120.0,
      static_cast<double>(DrawCounts().counted - o.lastCountedDraws) / 120.0,
      static_cast<double>(c.segments - o.lastSegments) / 120.0, averageMs, maxMs, U(c.endsWithoutBegin), U(c.dropped),
      U(c.replaced), U(c.otherReports), U(o.notAvailable.load(std::memory_order_relaxed)), U(c.overQueries),
      U(stores.lost), U(c.outsideViewport), U(c.notClamped));
}

void OcclusionFrameEnd(uint64_t frame) {
  if (!TheRenderer().occlusionQueries) return;
  OcclusionState& o = Occlusion();
  std::vector<OpenBracket>& open = o.open;
  // The frame number has already moved on, so a bracket begun in frame 240 is dropped when 241
  // comes in. The stable partition keeps both parts in order, so the survivors stay oldest first
  // and *kept is the oldest one dropped.
  const auto kept = std::stable_partition(open.begin(), open.end(), [&](const OpenBracket& b) { return b.frame >= frame; });
  const uint32_t dropped = static_cast<uint32_t>(open.end() - kept);
  if (dropped != 0) {
    const OpenBracket first = *kept;
    open.erase(kept, open.end());
    o.counters.dropped += dropped;
    WarnOnce(kOcclusionOpenAtSwap | first.address, "occlusion query: BEGIN %08X (frame %llu) still open at the swap: dropped (%u in all)",
             first.address, U(first.frame), dropped);
    LogZpd("f%llu swap: %u brackets dropped (the first: BEGIN %08X)", U(frame), dropped, first.address);
  }
  if (frame % 120 != 0) return;
  ZpdStoreCounters stores;
  double maxMs = 0;
  {
    Submission& s = Slots();
    // The GPU-done thread updates these counters under the same mutex. Taking the maximum and
    // zeroing it in one step makes it the maximum of this interval alone.
    std::lock_guard lock(s.slotMutex);
    stores = o.stores;
    maxMs = std::exchange(o.stores.delayMaxMs, 0.0);
  }
  std::fputs(ZpdSummaryLine(o, stores, maxMs).c_str(), stderr);
  // Saved from the copy that was printed, not from the live store counters: an END stored
  // meanwhile falls into the next summary.
  o.lastReports = o.counters.reports;
  o.lastStored = stores.stored;
  o.lastWithSamples = stores.withSamples;
  o.lastCountedDraws = DrawCounts().counted;
  o.lastSegments = o.counters.segments;
  o.lastDelayTotalMs = stores.delayTotalMs;
}

void LogZpdCountsBody(const char* label) {
  if (!TheRenderer().occlusionQueries) return;
  OcclusionState& o = Occlusion();
  std::string text;
  {
    // Only the text is built under the lock; printing waits until it is released, so slow output
    // doesn't hold up a store.
    std::lock_guard lock(o.zpdMutex);
    for (const auto& [address, latest] : o.latest) text += fmt::format(" {:08X} {} (frame {})", address, latest.count, latest.frame);
  }
  std::fprintf(stderr, "[zpd] %s: latest END counts:%s\n", label, text.empty() ? " none yet" : text.c_str());
}

}  // namespace gpu::renderer
