/*
 * Reads the time through a replaceable function pointer kept in an atomic, and from the platform's
 * monotonic clock while that pointer is null.
 */
#include "gpu/renderer/clock.h"

#include <atomic>

#include "platform/clock.h"

namespace gpu::renderer {
namespace {

std::atomic<ClockSource> g_clock{nullptr};

}  // namespace

int64_t NowNs() {
  ClockSource clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : platform::MonotonicNs();
}

// A start 2,500,000 ns ago adds 2.5.
void AddMsSince(double& totalMs, int64_t startNs) { totalMs += static_cast<double>(NowNs() - startNs) / 1e6; }

void SetClockForTesting(ClockSource clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace gpu::renderer
