/*
 * Answers script time from the guest clock less a stored origin, or from a fixed value while a
 * test has set one.
 */
#include "user/script_time.h"

#include <atomic>

#include "runtime/cpu/guest_clock.h"

namespace input {
namespace {

std::atomic<int64_t> g_origin_ns{0};
std::atomic<bool> g_fixed{false};
std::atomic<double> g_fixed_seconds{0};

}  // namespace

double ScriptSeconds() {
  // Pairs with the release store in SetScriptSecondsForTesting: a thread that sees the flag set
  // also sees the seconds stored before it.
  if (g_fixed.load(std::memory_order_acquire)) {
    return g_fixed_seconds.load(std::memory_order_relaxed);
  }
  return static_cast<double>(cpu::ReadGuestNs() - g_origin_ns.load(std::memory_order_relaxed)) /
         1e9;
}

void TakeTimeOrigin() { g_origin_ns.store(cpu::ReadGuestNs(), std::memory_order_relaxed); }

int64_t TimeOriginNs() { return g_origin_ns.load(std::memory_order_relaxed); }

void SetScriptSecondsForTesting(std::optional<double> seconds) {
  g_fixed_seconds.store(seconds.value_or(0), std::memory_order_relaxed);
  g_fixed.store(seconds.has_value(), std::memory_order_release);
}

}  // namespace input
