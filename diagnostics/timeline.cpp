/*
 * Records timed events from many threads into one fixed array without a lock, then turns them into
 * a sorted text report. A static initialiser takes the time base and the window's start before
 * main; from then on TimelineRecord decides by the clock alone whether to ignore an event, store
 * it or finish. Each stored event claims its own slot through an atomic counter and publishes it
 * by writing its kind last, so the report can skip slots that are still being filled. Finishing is
 * triggered only by an event arriving after the window, and it happens once.
 */
#include "diagnostics/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/file.h"

namespace diag {
namespace {

// Can't be mistaken for a stored kind, because TimelineRecord masks kinds to 0 to 15.
constexpr uint8_t kEmpty = 0xFF;
// Indexed by the event's kind; the 16 entries match the "& 15" masks, so no lookup can leave the
// table.
constexpr const char* kNames[16] = {"wait+",    "wait-",      "present+", "present-",
                                    "batch+",   "batch-",     "submit",   "complete",
                                    "write/ev", "write/done", "swap",     "regmem+",
                                    "regmem-",  "interrupt",  "submit+",  "waittarget"};

struct Timeline {
  int64_t base = 0;
  int64_t start = -1;
  TimelineEvent* events = nullptr;
  std::once_flag made;
  std::atomic<uint32_t> counter{0};
  std::atomic<uint8_t> next_thread{0};
  std::atomic<uint8_t> written{0};
  int64_t (*clock)() = nullptr;
  void (*claim_hook)(uint32_t) = nullptr;
};

Timeline g_timeline;

// The flag is needed because 0 is itself a number that gets handed out.
struct ThreadNumber {
  bool given = false;
  uint8_t number = 0;
};
thread_local ThreadNumber t_number;

// A test clock already counts from the time base, so the base is subtracted only from the real
// clock.
int64_t Now() {
  return g_timeline.clock != nullptr ? g_timeline.clock()
                                     : platform::MonotonicNs() - g_timeline.base;
}

// The buffer lives until the process ends: a site on another thread may still be storing into
// it while exit runs.
void MakeBuffer() {
  auto* events = static_cast<TimelineEvent*>(std::malloc(sizeof(TimelineEvent) * kTimelineCapacity));
  // A failed allocation isn't tried again, since call_once has run; TimelineRecord then drops
  // every event on finding events null.
  if (events == nullptr) return;
  for (uint32_t i = 0; i < kTimelineCapacity; ++i) {
    new (&events[i]) TimelineEvent{0, 0, {kEmpty}, 0};
  }
  g_timeline.events = events;
}

// A copyable form of an event: the atomic member keeps TimelineEvent from being copied, and the
// sort has to move its elements.
struct Plain {
  int64_t time;
  uint32_t value;
  uint8_t kind;
  uint8_t thread;
};

void Finish() {
  // Several threads may see the window's end together; the exchange lets one of them write and
  // sends the others back.
  if (g_timeline.written.exchange(1) != 0) return;
  TimelineArmed = 0;
  // The counter goes on rising when slots are refused, so it can exceed the array.
  const uint32_t claimed = std::min(g_timeline.counter.load(), kTimelineCapacity);
  std::vector<Plain> copy;
  copy.reserve(claimed);
  for (uint32_t i = 0; g_timeline.events != nullptr && i < claimed; ++i) {
    const TimelineEvent& event = g_timeline.events[i];
    // Pairs with the release store in TimelineRecord: once the kind is seen, the time, value and
    // thread stored before it are seen too.
    const uint8_t kind = event.kind.load(std::memory_order_acquire);
    if (kind == kEmpty) continue;  // claimed, not yet stored
    copy.push_back({event.time, event.value, kind, event.thread});
  }
  // Slot order isn't time order, because a thread reads the clock before it claims its slot.
  std::sort(copy.begin(), copy.end(), [](const Plain& a, const Plain& b) { return a.time < b.time; });

  const int64_t first = copy.empty() ? 0 : copy.front().time;
  const int64_t last = copy.empty() ? 0 : copy.back().time;
  int64_t waiting = 0, busy = 0, wait_open = -1, busy_start = 0;
  unsigned outstanding = 0;
  uint32_t counts[16] = {};
  for (const Plain& event : copy) {
    ++counts[event.kind & 15];
    switch (event.kind) {
      case kTimelineWaitBegin:
        // A second begin during an open wait is ignored, so overlapping waits count from the first
        // begin to the first end. A wait still open at the last event adds nothing.
        if (wait_open < 0) wait_open = event.time;
        break;
      case kTimelineWaitEnd:
        if (wait_open >= 0) waiting += event.time - wait_open;
        wait_open = -1;
        break;
      case kTimelineSubmit:
        // Busy time runs from the submission that makes the queue non-empty to the completion that
        // empties it: submissions at 0 and 5 ms with completions at 8 and 12 ms give 12 ms. A
        // completion whose submission came before the window finds outstanding at 0 and is
        // ignored.
        if (outstanding++ == 0) busy_start = event.time;
        break;
      case kTimelineComplete:
        if (outstanding > 0 && --outstanding == 0) busy += event.time - busy_start;
        break;
      default:
        break;
    }
  }
  // At least 1 ns, so that events sharing a single time don't divide by zero.
  const double span = copy.empty() ? 1.0 : static_cast<double>(std::max<int64_t>(last - first, 1));
  std::string text = fmt::format("# {:.1f} ms: game waiting {:.0f}%, GPU queue non-empty {:.0f}%\n",
                                 copy.empty() ? 0.0 : (last - first) / 1e6, waiting * 100.0 / span,
                                 busy * 100.0 / span);
  for (unsigned kind = 0; kind < 16; ++kind) text += fmt::format("# {:<10} {}\n", kNames[kind], counts[kind]);
  for (const Plain& event : copy) {
    text += fmt::format("{:10.3f} t{} {:<10} {:08X}\n", (event.time - first) / 1e6, event.thread,
                        kNames[event.kind & 15], event.value);
  }
  // Without a build folder the timeline is lost silently; a write cut short (a full disk)
  // leaves the earlier file and says so.
  bool opened = false;
  if (const int error = platform::WriteFileWhole("build/timeline.txt", text, &opened)) {
    if (opened) std::fprintf(stderr, "[timeline] couldn't write build/timeline.txt: %s\n", std::strerror(error));
    return;
  }
  std::fprintf(stderr, "[timeline] wrote build/timeline.txt (%zu events)\n", copy.size());
}

// Takes the time base and reads the window's start before main runs.
struct InitTimeline {
  InitTimeline() {
    g_timeline.base = platform::MonotonicNs();
    g_timeline.start = ParseTimelineStart(std::getenv("DFMNW_TIMELINE"));
    TimelineArmed = g_timeline.start >= 0 ? 1 : 0;
  }
};
InitTimeline g_init_timeline;

}  // namespace

// Initialised as a constant before any constructor runs, so this 0 doesn't overwrite what
// g_init_timeline stores.
uint8_t TimelineArmed = 0;

// "2.5" gives 2,500,000,000; a text without a number gives 0, which opens the window at once.
int64_t ParseTimelineStart(const char* text) {
  if (text == nullptr) return -1;
  const double seconds = std::strtod(text, nullptr);  // no leading number: 0
  const double ns = seconds * 1e9;
  // Beyond the 64-bit range (or not a number at all) the conversion is undefined: off.
  if (!std::isfinite(ns) || ns < 0 || ns >= 0x1p63) return -1;
  return static_cast<int64_t>(ns);
}

void TimelineRecord(uint8_t kind, uint32_t value) {
  const int64_t start = g_timeline.start;
  if (start < 0) return;
  const int64_t now = Now();
  if (now < start) return;
  // Both ends belong to the window: with a start of 2 s, events from 2.0 s up to and including 2.2
  // s are kept.
  if (now > start + kTimelineWindowNs) {
    Finish();
    return;
  }
  std::call_once(g_timeline.made, MakeBuffer);
  if (g_timeline.events == nullptr) return;
  if (!t_number.given) {
    t_number.number = g_timeline.next_thread.fetch_add(1, std::memory_order_relaxed);
    t_number.given = true;
  }
  // Relaxed is enough here, as the counter only has to give each event a different slot; the
  // kind's release store does the ordering.
  const uint32_t slot = g_timeline.counter.fetch_add(1, std::memory_order_relaxed);
  if (slot >= kTimelineCapacity) return;
  if (g_timeline.claim_hook != nullptr) g_timeline.claim_hook(slot);
  TimelineEvent& event = g_timeline.events[slot];
  event.time = now;
  event.value = value;
  event.thread = t_number.number;
  event.kind.store(kind & 15, std::memory_order_release);
}

void SetTimelineClockForTesting(int64_t (*clock)()) { g_timeline.clock = clock; }
void SetTimelineClaimHookForTesting(void (*hook)(uint32_t slot)) { g_timeline.claim_hook = hook; }

}  // namespace diag
