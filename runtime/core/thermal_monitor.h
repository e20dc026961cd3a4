#pragma once

#include <atomic>
#include <vector>

#include "runtime/core/thermal.h"

// The thermal monitor's workings, with its clock, script and system source passed in.
namespace thermal {

struct ScriptEntry {
  double time;  // seconds since the session started
  State state;  // nominal to critical
};

// Parses a DFMNW_THERMAL_SIM value into entries sorted by time (stable), reporting each
// malformed item as skipped and, when there are entries, the script line.
std::vector<ScriptEntry> ParseScript(const char* text);

struct Monitor {
  std::atomic<State> current{State::unknown};
  bool started = false;
  double next_poll = 0;
  const std::vector<ScriptEntry>* script = nullptr;  // taken at the first poll
  // The script (or null without one), asked once at the first poll.
  const std::vector<ScriptEntry>* (*read_script)() = nullptr;
  // The system's state, asked at each poll that has no script.
  State (*system_state)() = nullptr;
};

// One poll at session time now (seconds).
void PollAt(Monitor& monitor, double now);

}  // namespace thermal
