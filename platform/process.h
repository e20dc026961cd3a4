#pragma once

#include <cstdint>

namespace platform {

// Run first in main, before any other thread: makes sure descriptors 0, 1 and 2 are open
// (a closed one is reopened on /dev/null) so that nothing else takes their numbers.
void SetUpConsole();

// What SetUpConsole had to do to the standard streams, for the session log; never null,
// empty when all three were valid.
const char* ConsoleNote();

// Reports an invalid argument given to a C library function: one line with the callers as
// offsets into the program ("exe+0x…", as addr2line takes them), written with a single write
// to descriptor 2. At most 10 reports are written in a run. Linux's C library has no handler
// hook, so nothing calls it on its own; callers that detect such an argument may. The
// arguments are ignored.
void InvalidParameterHandler(const wchar_t* expression, const wchar_t* function,
                             const wchar_t* file, unsigned int line, std::uintptr_t reserved);

// Sleeps on Linux are already as fine-grained as the system allows: nothing to do.
void RaiseTimerResolution();

}  // namespace platform
