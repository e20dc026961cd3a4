#include "gpu/cp_clock.h"

#include <cassert>

#include "platform/clock.h"

namespace gpu {
namespace {

thread_local bool t_command_processor = false;

void Charge(int32_t kind, int64_t start) {
  assert(kind >= 0 && kind < kCpWaitKinds);
  const int64_t elapsed = platform::MonotonicNs() - start;
  if (elapsed <= 0) return;
  CpClocks& clocks = Clocks();
  clocks.excludedTotal.fetch_add(static_cast<uint64_t>(elapsed), std::memory_order_relaxed);
  clocks.kindTotals[kind].fetch_add(static_cast<uint64_t>(elapsed), std::memory_order_relaxed);
}

}  // namespace

CpClocks& Clocks() {
  static CpClocks clocks;
  return clocks;
}

void MarkCommandProcessorThread() { t_command_processor = true; }

bool IsCommandProcessorThread() { return t_command_processor; }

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
  if (elapsed > waited) clocks.busyTotal.fetch_add(static_cast<uint64_t>(elapsed - waited), std::memory_order_relaxed);
  clocks.busyMark.store(now, std::memory_order_relaxed);
  clocks.excludedMark.store(excluded, std::memory_order_relaxed);
}

void CpTimeScope::Switch(int32_t newKind) {
  if (open && t_command_processor) Charge(kind, start);
  kind = newKind;
  start = platform::MonotonicNs();
  open = true;
}

void CpTimeScope::Stop() {
  if (open && t_command_processor) Charge(kind, start);
  open = false;
}

void CpTimeScope::End() {
  if (t_command_processor) Charge(kind, start);
  open = false;
}

}  // namespace gpu
