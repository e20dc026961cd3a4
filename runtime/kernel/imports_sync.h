#pragma once
// The synchronisation imports: events, semaphores and timers by handle (Nt) and by the
// game's own records (Ke), waits for one or several objects, delays and yields, critical
// regions and the end of the calling thread. The bodies are declared here for tests and for
// the imports of other families that share them.

#include <cstdint>

#include "runtime/kernel/import.h"

namespace kernel {

// The most objects one wait may name.
inline constexpr uint32_t kMaxWaitObjects = 64;

uint32_t KeWaitForSingleObject(Required<uint8_t> header, uint32_t wait_reason,
                               uint32_t wait_mode, bool alertable, const uint8_t* timeout);

}  // namespace kernel
