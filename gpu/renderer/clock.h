#pragma once
// The renderer's clock: CLOCK_MONOTONIC in nanoseconds. Every renderer time stamp uses it and
// timers keep their totals in milliseconds. Tests may put a clock of their own in its place
// for the rules that compare ages.

#include <cstdint>

namespace gpu::renderer {

int64_t NowNs();
// Adds the milliseconds since `startNs` to `totalMs`.
void AddMsSince(double& totalMs, int64_t startNs);

// Null: the monotonic clock again.
using ClockSource = int64_t (*)();
void SetClockForTesting(ClockSource clock);

}  // namespace gpu::renderer
