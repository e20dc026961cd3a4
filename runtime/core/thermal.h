#pragma once

#include <cstdint>

// The device's thermal state, for the parts that adapt to it (the automatic frame rate starts
// from 30 frames a second in a serious or critical state; the command processor's status line
// shows it). The process's monitor has no source for the system's own state: it follows
// DFMNW_THERMAL_SIM when that scripts it and stays unknown otherwise.
namespace thermal {

enum class State : std::uint8_t { unknown = 0, nominal = 1, fair = 2, serious = 3, critical = 4 };

// Updates the state at most once a second of session time and logs each change. Main thread.
void Poll();

// The state as the last poll found it; any thread.
State CurrentState();

// "nominal", "fair", "serious" or "critical"; "unknown" for 0 and any other value.
const char* StateName(State state);

// Reads DFMNW_THERMAL_SIM once per process (later calls do nothing).
void ReadScript();

}  // namespace thermal
