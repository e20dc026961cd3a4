#pragma once
// The synchronisation imports (runtime/kernel/imports_sync.cpp): events, semaphores and
// timers by handle (Nt) and by the game's own records (Ke), waits for one or several objects,
// delays and yields, critical regions and the end of the calling thread. The wait by handle
// that other families share is declared in runtime/kernel/imports_wait.h.

#include <cstdint>

namespace kernel {

// The most objects one wait may name (the console's limit); a count of 0 or above it is
// refused before the array is read.
inline constexpr uint32_t kMaxWaitObjects = 64;

}  // namespace kernel
