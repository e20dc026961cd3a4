/*
 * Charging works in two steps: a scope adds each finished wait to a running excluded total, and a
 * busy stretch later subtracts however much that total grew while it ran. The marks in the shared
 * clocks remember where the stretch and the total stood. Scopes keep time on every thread, but
 * only the marked thread adds to the totals.
 */
#include "gpu/cp_clock.h"

#include <time.h>

#include <cassert>

#include "platform/clock.h"

namespace gpu {
namespace {

thread_local bool t_command_processor = false;

// Adds the wait to the excluded total and to its kind's total, so the kinds sum to what busy time
// leaves out.
void Charge(int32_t kind, int64_t start) {
  assert(kind >= 0 && kind < kCpWaitKinds);
  const int64_t elapsed = platform::MonotonicNs() - start;
  if (elapsed <= 0) return;
  CpClocks& clocks = Clocks();
  clocks.excludedTotal.fetch_add(static_cast<uint64_t>(elapsed), std::memory_order_relaxed);
  clocks.kindTotals[kind].fetch_add(static_cast<uint64_t>(elapsed), std::memory_order_relaxed);
}

// The wait's CPU, when the scope noted the clock at its start.
void ChargeCpu(uint64_t cpuStart) {
  if (cpuStart == 0) return;
  const uint64_t now = ThreadCpuNs();
  if (now > cpuStart) Clocks().waitCpuTotal.fetch_add(now - cpuStart, std::memory_order_relaxed);
}

}  // namespace

uint64_t ThreadCpuNs() {
  timespec t{};
  platform::ClockGetTime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

CpClocks& Clocks() {
  static CpClocks clocks;
  return clocks;
}

void MarkCommandProcessorThread() { t_command_processor = true; }

bool IsCommandProcessorThread() { return t_command_processor; }

// Needed before each batch: the marks stay set after accounting, so without a new start the idle
// time between batches would count as busy.
void BeginCpBusy() {
  CpClocks& clocks = Clocks();
  clocks.busyMark.store(platform::MonotonicNs(), std::memory_order_relaxed);
  clocks.excludedMark.store(static_cast<int64_t>(clocks.excludedTotal.load(std::memory_order_relaxed)),
                            std::memory_order_relaxed);
}

void AccountCpBusy() {
  CpClocks& clocks = Clocks();
  // No busy stretch was begun (a swap run outside the polling loop): nothing to charge.
  const int64_t mark = clocks.busyMark.load(std::memory_order_relaxed);
  if (mark == 0) return;
  const int64_t now = platform::MonotonicNs();
  const int64_t excluded = static_cast<int64_t>(clocks.excludedTotal.load(std::memory_order_relaxed));
  const int64_t elapsed = now - mark;
  const int64_t waited = excluded - clocks.excludedMark.load(std::memory_order_relaxed);
  // With 900 ns elapsed and the excluded total up from 200 to 500, 600 ns are added.
  if (elapsed > waited) clocks.busyTotal.fetch_add(static_cast<uint64_t>(elapsed - waited), std::memory_order_relaxed);
  // Moving both marks together lets a second call in the same stretch add only what came since.
  clocks.busyMark.store(now, std::memory_order_relaxed);
  clocks.excludedMark.store(excluded, std::memory_order_relaxed);
}

void CpTimeScope::Switch(int32_t newKind) {
  if (open && t_command_processor) {
    Charge(kind, start);
    ChargeCpu(cpuStart);
  }
  kind = newKind;
  start = platform::MonotonicNs();
  cpuStart = t_command_processor && Clocks().cpuTimed.load(std::memory_order_relaxed) ? ThreadCpuNs() : 0;
  open = true;
}

void CpTimeScope::Stop() {
  if (open && t_command_processor) {
    Charge(kind, start);
    ChargeCpu(cpuStart);
  }
  open = false;
}

// Doesn't look at open, so start must be set beforehand, and a second call would charge the same
// stretch again.
void CpTimeScope::End() {
  if (t_command_processor) {
    Charge(kind, start);
    ChargeCpu(cpuStart);
  }
  open = false;
}

}  // namespace gpu
