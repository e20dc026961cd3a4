/*
 * Counts busy waits, yields or sleeps for them, and can print their rates to stderr. The entry
 * points share a table of atomic counters with a row per kind of wait; CountCall feeds it and also
 * drives the report schedule, so reports need no thread of their own. BackoffSleepUs times each
 * sleep and, after one that overran, makes its thread yield for a while instead. That choice works
 * without logging, but the counters don't change then.
 */
#include "runtime/cpu/backoff.h"

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/suspend_gate.h"

namespace cpu {
namespace {

constexpr int kRows = 3;
constexpr const char* kRowNames[kRows] = {"sleep0", "yield", "gpu wait"};
constexpr int64_t kReportEveryMs = 10'000;
constexpr int64_t kLateSlackNs = 2'000'000;
constexpr int64_t kYieldAfterLateNs = 1'000'000'000;

// Holds the counts since the last report. Each field is atomic on its own, so a report may catch a
// sleep that is only half recorded.
struct Row {
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> sleeps{0};
  std::atomic<uint64_t> slept_ns{0};
  std::atomic<uint64_t> longest_ns{0};
  std::atomic<uint64_t> late{0};
  std::atomic<uint64_t> yields_after_late{0};
};

Row g_rows[kRows];
std::atomic<BackoffNowNs> g_now_ns{nullptr};
std::atomic<BackoffSleep> g_sleep_us{nullptr};

int64_t NowNs() {
  BackoffNowNs now = g_now_ns.load(std::memory_order_relaxed);
  return now != nullptr ? now() : HostMonotonicNs();
}

void Sleep(uint64_t us) {
  BackoffSleep sleep = g_sleep_us.load(std::memory_order_relaxed);
  if (sleep != nullptr) {
    sleep(us);
  } else {
    SleepForUs(us);
  }
}
std::atomic<int64_t> g_first_call_ns{0};
std::atomic<int64_t> g_next_report_ms{0};
// Kept per thread, so a late sleep on one thread doesn't stop the others from sleeping.
thread_local int64_t t_yield_until_ns = 0;

bool Logging() {
  static const bool on = [] {
    const char* value = std::getenv("DFMNW_BACKOFF_LOG");
    return value != nullptr && value[0] == '1';
  }();
  return on;
}

void PrintReport(int64_t elapsed_ms) {
  char line[640];
  int used = std::snprintf(line, sizeof line, "[backoff] %.0f s:", elapsed_ms / 1000.0);
  for (int i = 0; i < kRows; ++i) {
    Row& row = g_rows[i];
    // Reading and zeroing in one step leaves a count added meanwhile for the next report instead
    // of losing it.
    uint64_t calls = row.calls.exchange(0);
    uint64_t sleeps = row.sleeps.exchange(0);
    uint64_t slept = row.slept_ns.exchange(0);
    uint64_t longest = row.longest_ns.exchange(0);
    uint64_t late = row.late.exchange(0);
    uint64_t yields = row.yields_after_late.exchange(0);
    double average = sleeps ? static_cast<double>(slept) / 1000.0 / static_cast<double>(sleeps) : 0;
    // snprintf returns the length it wanted, so used can pass the buffer's end; stopping here
    // keeps the remaining size from wrapping around.
    if (used < 0 || used >= static_cast<int>(sizeof line)) break;
    used += std::snprintf(
        line + used, sizeof line - used,
        "%s %s %llu/s, slept %llu/s (avg %.0f us, max %.0f us), late %llu, yielded after late %llu",
        i == 0 ? "" : ";", kRowNames[i], static_cast<unsigned long long>(calls / 10),
        static_cast<unsigned long long>(sleeps / 10), average, static_cast<double>(longest) / 1000.0,
        static_cast<unsigned long long>(late), static_cast<unsigned long long>(yields));
  }
  std::fprintf(stderr, "%s\n", line);
}

// Checks the report schedule; the first counted call starts it.
void MaybeReport() {
  int64_t now = NowNs();
  int64_t first = g_first_call_ns.load(std::memory_order_acquire);
  if (first == 0) {
    int64_t expected = 0;
    // When first callers race, one wins and the others find its start time in expected.
    if (g_first_call_ns.compare_exchange_strong(expected, now)) {
      g_next_report_ms.store(kReportEveryMs, std::memory_order_release);
      return;
    }
    first = expected;
  }
  int64_t scheduled = g_next_report_ms.load(std::memory_order_acquire);
  if (scheduled == 0) return;  // the first caller is still setting it up
  int64_t elapsed_ms = (now - first) / 1'000'000;
  // The exchange lets one thread print each due report: it moves the schedule from 10000 to 20000,
  // and a rival that also loaded 10000 fails.
  if (elapsed_ms >= scheduled &&
      g_next_report_ms.compare_exchange_strong(scheduled, scheduled + kReportEveryMs)) {
    PrintReport(elapsed_ms);
  }
}

void CountCall(BackoffRow row) {
  if (!Logging()) return;
  g_rows[static_cast<int>(row)].calls.fetch_add(1, std::memory_order_relaxed);
  MaybeReport();
}

}  // namespace

void BackoffYield(BackoffRow row) {
  CountCall(row);
  sched_yield();
}

void BackoffCountWait() { CountCall(BackoffRow::kYield); }

void BackoffSleep0() { CountCall(BackoffRow::kGpuWait); }

bool BackoffSleepEnabled(BackoffRow) { return false; }

void SetBackoffTimeForTesting(BackoffNowNs now_ns, BackoffSleep sleep_us) {
  g_now_ns.store(now_ns, std::memory_order_relaxed);
  g_sleep_us.store(sleep_us, std::memory_order_relaxed);
}

void BackoffSleepUs(BackoffRow which, uint64_t us) {
  Row& row = g_rows[static_cast<int>(which)];
  int64_t start = NowNs();
  if (start < t_yield_until_ns) {
    if (Logging()) row.yields_after_late.fetch_add(1, std::memory_order_relaxed);
    sched_yield();
    return;
  }
  Sleep(us);
  int64_t elapsed = NowNs() - start;
  // For us = 1000 the limit is 3,000,000 ns, so 3.1 ms is late and 2.9 ms isn't.
  bool late = static_cast<uint64_t>(elapsed) > us * 1000 + kLateSlackNs;
  if (late) t_yield_until_ns = start + elapsed + kYieldAfterLateNs;
  // The yield window must be set before this return, or the back-off would behave differently with
  // logging off.
  if (!Logging()) return;
  row.sleeps.fetch_add(1, std::memory_order_relaxed);
  row.slept_ns.fetch_add(static_cast<uint64_t>(elapsed), std::memory_order_relaxed);
  uint64_t longest = row.longest_ns.load(std::memory_order_relaxed);
  // A failed exchange reloads longest, so the loop ends once the stored maximum is at least this
  // sleep's time.
  while (static_cast<uint64_t>(elapsed) > longest &&
         !row.longest_ns.compare_exchange_weak(longest, static_cast<uint64_t>(elapsed))) {
  }
  if (late) row.late.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace cpu
