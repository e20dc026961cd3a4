// The XMA monitor: a thread that exists only when DFMNW_XMA_LOG or DFMNW_XMA_STATS asks for
// it. It wakes every 5 ms and, every 2 s, prints the contexts in use (with the log) and the
// statistics line (with the stats, from 2 s after its first wake), after which the counts
// start again from 0. Named like every runtime thread; like the kernel's timer thread it isn't
// registered for reports.

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/apu/xma_contexts.h"
#include "runtime/cpu/suspend_gate.h"

namespace apu::xma {
namespace {

constexpr int64_t kPeriodNs = 2'000'000'000;

// When each report is next due, in host nanoseconds. Guarded by the XMA mutex; until `started` is
// set the two times mean nothing.
struct MonitorClock {
  bool started = false;
  int64_t next_contexts = 0;
  int64_t next_stats = 0;
};
MonitorClock g_clock;

void PrintContexts() {
  const uint32_t block = ContextBlock();
  if (block == 0) return;
  for (unsigned i = 0; i < kContextCount; ++i) {
    const HostView host = ContextHost(i);
    if (!host.in_use) continue;
    // One load serves the whole line, so its fields aren't read from guest memory one by one while
    // the game may be writing.
    const Words c = LoadWords(block + i * kContextBytes);
    // A context that is in use but has no valid buffer, input or output, is left out to keep the
    // log short.
    if (!InputValid(c, 0) && !InputValid(c, 1) && !OutputValid(c)) continue;
    std::fprintf(stderr,
                 "[xma] ctx %3u in0 %u(%u pk) in1 %u(%u pk) cur %u rd %u | out %s w %u r %u /%u | "
                 "%s %dHz loop %u [%u,%u) | frames %llu\n",
                 i, InputValid(c, 0), PacketCount(c, 0), InputValid(c, 1), PacketCount(c, 1),
                 CurrentBuffer(c), ReadOffset(c), OutputValid(c) ? "ok" : "--", WriteOffset(c),
                 OutputReadOffset(c), BlockCountField(c), Stereo(c) ? "st" : "mo",
                 static_cast<int>(kSampleRates[RateIndex(c)]), LoopCount(c), LoopStart(c),
                 LoopEnd(c), static_cast<unsigned long long>(host.frames));
  }
}

// Mixes two kinds of number: the context figures are taken at this moment, while the rest add up
// since the last line. Before the first create there is no block, and the line still prints, with
// zero contexts.
void PrintStatistics() {
  unsigned allocated = 0, with_input = 0, output_valid = 0, unread = 0;
  const uint32_t block = ContextBlock();
  for (unsigned i = 0; block != 0 && i < kContextCount; ++i) {
    if (!ContextHost(i).in_use) continue;
    const Words c = LoadWords(block + i * kContextBytes);
    ++allocated;
    with_input += InputValid(c, 0) || InputValid(c, 1);
    output_valid += OutputValid(c);
    // Only compares the two ring offsets; it doesn't say how many blocks wait.
    unread += WriteOffset(c) != OutputReadOffset(c);
  }
  Statistics& s = Stats();
  std::fprintf(stderr,
               "[xma] stats: %llu frames (%llu silent, %llu skipped), %llu loops, %llu ring-full, "
               "%llu starved (%llu undone), %llu split-frame waits | contexts: %u allocated, %u "
               "with input, %u output valid, %u unread | calls: %u create %u release %u init %u "
               "enable %u disable %u input-valid %u output-valid %u block %u seek %u loop\n",
               static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.silent),
               static_cast<unsigned long long>(s.skipped), static_cast<unsigned long long>(s.loops),
               static_cast<unsigned long long>(s.ring_full),
               static_cast<unsigned long long>(s.starved),
               static_cast<unsigned long long>(s.undone),
               static_cast<unsigned long long>(s.split_waits), allocated, with_input,
               output_valid, unread, s.create, s.release, s.init, s.enable, s.disable,
               s.input_valid, s.output_valid, 0u, 0u, 0u);
  // Print and reset happen under the one lock MonitorTick holds, so no count made in between is
  // lost.
  s = Statistics{};
}

void MonitorMain(void*) {
  platform::SetThreadName("dfmnw-xma");
  for (;;) {
    // Sleeps without the mutex; MonitorTick takes it for the length of one wake only, so decoding
    // isn't held up meanwhile.
    cpu::SleepForNs(5'000'000);
    MonitorTick(platform::MonotonicNs());
  }
}

}  // namespace

void MonitorTick(int64_t now_ns) {
  std::lock_guard lock(XmaMutex());
  const Switches& switches = GetSwitches();
  if (!g_clock.started) {
    // The contexts are due at once, the statistics only after a full period, so that their first
    // line covers 2 s like the others.
    g_clock = {true, now_ns, now_ns + kPeriodNs};
  }
  if (switches.log && now_ns >= g_clock.next_contexts) {
    PrintContexts();
    // Counted from this wake, not from the time that was due, so a late wake never causes a burst.
    // With a first wake at 1.000 s the statistics are due at 3.000 s; if the wake comes at 3.004
    // s, the next are due at 5.004 s.
    g_clock.next_contexts = now_ns + kPeriodNs;
  }
  if (switches.stats && now_ns >= g_clock.next_stats) {
    PrintStatistics();
    g_clock.next_stats = now_ns + kPeriodNs;
  }
}

void ResetMonitorClock() { g_clock = MonitorClock{}; }

void StartMonitorOnce() {
  static std::atomic<bool> started{false};
  // The flag is taken before the thread starts, so of several callers only one goes on, and a
  // failed start isn't tried again.
  if (started.exchange(true)) return;
  platform::ThreadHandle thread;
  if (platform::StartThread(&thread, 0, MonitorMain, nullptr) == 0) {
    // The thread's loop never ends, so nobody could join it.
    platform::DetachThread(thread);
  }
}

}  // namespace apu::xma
