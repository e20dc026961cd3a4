/*
 * One process-wide atomic counter, added to and read with relaxed ordering, so it orders no other
 * memory between threads.
 */
#include "runtime/kernel/timer_fire_count.h"

#include <atomic>

namespace kernel {
namespace {
std::atomic<uint64_t> g_timer_fire_count{0};
}  // namespace

uint64_t TimerFireCount() { return g_timer_fire_count.load(std::memory_order_relaxed); }

void CountTimerFiring() { g_timer_fire_count.fetch_add(1, std::memory_order_relaxed); }

}  // namespace kernel
