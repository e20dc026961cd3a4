#pragma once
// The timeline recorder's recording sites: each tests the armed byte first and, when it is
// set, records one event of a kind with a 32-bit value.

#include <cstdint>

namespace diag {

// 1 while the timeline window is open; a plain byte read at every site.
extern uint8_t TimelineArmed;

// Records one event (time, thread, kind, value) while the window is open.
void TimelineRecord(int32_t kind, int32_t value);

}  // namespace diag
