#pragma once
// Starts the runtime core's own detached helper threads, each named.

namespace cpu {

// Runs function(argument) on a new detached host thread named `name` (at most 15
// characters); aborts with a "[cpu]" line when the thread can't be started.
void StartDetachedThread(const char* name, void (*function)(void*), void* argument);

}  // namespace cpu
