#pragma once

#include <cstdint>

namespace diag {

// Seconds since the process start time. The start is taken at static initialisation and
// taken again when the session log starts, so log stamps count from the session's start.
double SessionSeconds();

// (Re)takes the start time from the steady clock; the static initialiser and the session
// log's start call it.
void RecordProcessStart();

// The latest start time, in nanoseconds of the steady clock.
std::int64_t SessionStartNs();

}  // namespace diag
