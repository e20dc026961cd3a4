#pragma once
// Thread creation and critical sections as the console kernel offers them.

#include <cstdint>

namespace kernel {

// Initialises a guest critical section record (28 bytes) as RtlInitializeCriticalSection
// does, with (spin count + 255) / 256 in byte 1.
void InitCriticalSectionAndSpinCount(uint8_t* record, uint32_t spin_count);

}  // namespace kernel
