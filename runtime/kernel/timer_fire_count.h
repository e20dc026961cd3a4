#pragma once
// The kernel's count of timer firings since start. The dispatcher's timer thread counts each
// firing; video output reads it around a suspension.

#include <cstdint>

namespace kernel {

// The fire count.
uint64_t TimerFireCount();
// Counts one timer firing.
void CountTimerFiring();

}  // namespace kernel
