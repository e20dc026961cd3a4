// Puts the command processor's process-wide state back to how a new process starts (tests
// only), except the started flag: "dfmnw-cp" is started once a process.
#pragma once

#include <cstdint>

namespace gpu {

// Clears the ring (no ring, generation 0, write-back off), the register file and its mirror,
// the recent packets, the pending stores and their counter, the clocks, and the type-3
// executor's state (bin masks, counts, the wait record, frame timing, the interrupt callback). With
// `markStarted`, later set-ups start no thread, so a test can run the poll passes itself.
void ResetForTesting(bool markStarted);

// Register runs the reader has copied in bulk so far in this process.
uint64_t BulkRunsForTesting();

}  // namespace gpu
