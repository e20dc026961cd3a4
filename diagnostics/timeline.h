#pragma once
// The timeline recorder: for one 200 ms window, starting DFMNW_TIMELINE seconds after the
// program started, every recording site (game waits, command-processor batches and register
// waits, renderer submissions and completions, GPU events, swaps, interrupts) stores one
// event with its time and host thread; the first event after the window writes them, sorted
// and with a short analysis, to "build/timeline.txt" in the working folder.
//
// A site tests the armed byte first and, when it is set, records an event of its kind:
//   if (diag::TimelineArmed) diag::TimelineRecord(diag::kTimelineSwap, 0);

#include <atomic>
#include <cstdint>

namespace diag {

// Event kinds, with the names the file prints.
enum TimelineKind : uint8_t {
  kTimelineWaitBegin = 0,   // "wait+"
  kTimelineWaitEnd = 1,     // "wait-"
  kTimelineBatchBegin = 4,  // "batch+"
  kTimelineBatchEnd = 5,    // "batch-"
  kTimelineSubmit = 6,      // "submit"
  kTimelineComplete = 7,    // "complete"
  kTimelineWriteEvent = 8,  // "write/ev"
  kTimelineWriteDone = 9,   // "write/done"
  kTimelineSwap = 10,       // "swap"
  kTimelineRegMemBegin = 11,  // "regmem+"
  kTimelineRegMemEnd = 12,    // "regmem-"
  kTimelineInterrupt = 13,    // "interrupt"
  kTimelineSubmitBegin = 14,  // "submit+"
};

struct TimelineEvent {
  int64_t time;  // ns since the time base
  uint32_t value;
  std::atomic<uint8_t> kind;  // stored last: 0xFF until the event is whole
  uint8_t thread;
};

inline constexpr uint32_t kTimelineCapacity = 1u << 20;
inline constexpr int64_t kTimelineWindowNs = 200'000'000;

// 1 while the timeline waits for or records its window; a plain byte read at every site.
extern uint8_t TimelineArmed;

// Records one event while the window is open; the first call after it writes the file.
void TimelineRecord(uint8_t kind, uint32_t value);

// The window's start in ns after the time base from DFMNW_TIMELINE's text: its leading number
// of seconds; -1 (off) when absent, negative, or not a finite number within 64 bits.
int64_t ParseTimelineStart(const char* text);

// Tests: a clock giving ns since the time base, and a call made between a slot's claim and
// its store (null: none).
void SetTimelineClockForTesting(int64_t (*clock)());
void SetTimelineClaimHookForTesting(void (*hook)(uint32_t slot));

}  // namespace diag
