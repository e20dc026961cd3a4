#include "diagnostics/session_clock.h"

#include <time.h>

#include <atomic>

namespace diag {
namespace {

std::int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Constant-initialised, so a reading from any static initialiser sees a valid object.
std::atomic<std::int64_t> g_start_ns{0};

struct StartRecorder {
  StartRecorder() { RecordProcessStart(); }
};

// Taken as early as static initialisation allows, so stamps count from process start.
const StartRecorder g_start_recorder __attribute__((init_priority(101)));

}  // namespace

void RecordProcessStart() { g_start_ns.store(NowNs(), std::memory_order_relaxed); }

std::int64_t SessionStartNs() { return g_start_ns.load(std::memory_order_relaxed); }

double SessionSeconds() {
  return static_cast<double>(NowNs() - g_start_ns.load(std::memory_order_relaxed)) * 1e-9;
}

}  // namespace diag
