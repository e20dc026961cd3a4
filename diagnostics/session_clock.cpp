#include "diagnostics/session_clock.h"

#include <time.h>

namespace diag {
namespace {

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct StartTime {
  long long ns = NowNs();
};

// Taken as early as static initialisation allows, so log stamps count from process start.
const StartTime g_start __attribute__((init_priority(101)));

}  // namespace

double SessionSeconds() { return static_cast<double>(NowNs() - g_start.ns) * 1e-9; }

}  // namespace diag
