/*
 * Passes the CPU side's guest nanoseconds through to the audio code unchanged.
 */
#include "runtime/apu/guest_clock.h"

#include "runtime/cpu/guest_clock.h"

namespace apu {

int64_t ReadGuestClockNs() { return cpu::ReadGuestNs(); }

}  // namespace apu
