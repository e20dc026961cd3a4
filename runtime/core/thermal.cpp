/*
 * Tracks a thermal state that can be scripted through an environment variable. ParseScript turns
 * the variable's text into entries sorted by time, and ProcessScript keeps them for the process.
 * Poll passes the session time to PollAt, which at most once a second works out the state, stores
 * it in the monitor and logs changes. CurrentState only reads the stored value, so it lags until
 * the next effective poll.
 */
#include "runtime/core/thermal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/session_clock.h"
#include "runtime/core/thermal_monitor.h"

namespace thermal {
namespace {

constexpr const char* kScriptVariable = "DFMNW_THERMAL_SIM";

// Matches against StateName, so the names read and the names logged can't drift apart. "unknown"
// isn't in the list and can't be scripted.
bool ParseState(const char* text, State& state) {
  static constexpr State kNamed[] = {State::nominal, State::fair, State::serious,
                                     State::critical};
  for (State s : kNamed) {
    if (std::strcmp(text, StateName(s)) == 0) {
      state = s;
      return true;
    }
  }
  return false;
}

bool ParseItem(const std::string& item, ScriptEntry& entry) {
  const std::size_t colon = item.find(':');
  if (colon == std::string::npos) return false;
  const std::string seconds = item.substr(0, colon);
  char* end = nullptr;
  const double time = std::strtod(seconds.c_str(), &end);
  // The number must use up all the text before the colon, so "5s:fair" fails. Writing the test as
  // !(time >= 0) turns away NaN as well as negative times.
  if (end != seconds.c_str() + seconds.size() || !(time >= 0)) return false;
  entry.time = time;
  return ParseState(item.c_str() + colon + 1, entry.state);
}

// Never returns null: without the variable the list is empty, which PollAt treats as no script.
const std::vector<ScriptEntry>* ProcessScript() {
  // Read once, under the thread-safe initialisation of a local static; released at exit.
  static const std::vector<ScriptEntry> script = [] {
    const char* text = std::getenv(kScriptVariable);
    return text == nullptr ? std::vector<ScriptEntry>{} : ParseScript(text);
  }();
  return &script;
}

Monitor& ProcessMonitor() {
  // No system source: without a script the state stays unknown, so nothing but the script
  // moves the frame rate or the status line.
  static Monitor monitor{.read_script = ProcessScript};
  return monitor;
}

}  // namespace

const char* StateName(State state) {
  switch (state) {
    case State::nominal: return "nominal";
    case State::fair: return "fair";
    case State::serious: return "serious";
    case State::critical: return "critical";
    default: return "unknown";
  }
}

// text must not be null. Bad items are reported and dropped while the rest still count:
// "0:fair,x,10:serious" keeps two entries. A trailing comma adds no item.
std::vector<ScriptEntry> ParseScript(const char* text) {
  std::vector<ScriptEntry> entries;
  const std::string value = text;
  std::size_t start = 0;
  while (start < value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    const std::string item = value.substr(start, comma - start);
    ScriptEntry entry{};
    if (ParseItem(item, entry)) {
      entries.push_back(entry);
    } else {
      std::fprintf(stderr,
                   "[thermal] DFMNW_THERMAL_SIM: \"%s\" isn't "
                   "<seconds>:<nominal|fair|serious|critical>; skipped\n",
                   item.c_str());
    }
    start = comma + 1;
  }
  // PollAt relies on this order to stop early. The sort is stable, so of entries with the same
  // time the one written last wins.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ScriptEntry& a, const ScriptEntry& b) { return a.time < b.time; });
  if (!entries.empty()) {
    std::string list;
    for (const ScriptEntry& e : entries)
      list += fmt::format("{}{} at {} s", list.empty() ? "" : ", ", StateName(e.state), e.time);
    std::fprintf(stderr, "[thermal] DFMNW_THERMAL_SIM: %s (instead of the system's)\n",
                 list.c_str());
  }
  return entries;
}

// The state is worked out afresh from now, so late or missed polls skip no entry for good.
void PollAt(Monitor& monitor, double now) {
  if (now < monitor.next_poll) return;
  monitor.next_poll = now + 1;
  // Read on the first effective poll only; the monitor keeps a pointer, so the list has to outlive
  // it.
  if (!monitor.started && monitor.read_script != nullptr) monitor.script = monitor.read_script();
  // A script without a single good entry leaves the system's state in force.
  const bool scripted = monitor.script != nullptr && !monitor.script->empty();

  State state = State::unknown;
  bool from_script = false;
  if (scripted) {
    // The last entry whose time has come wins: with "0:fair,10:serious", 9.5 gives fair and 10
    // gives serious. Before the first entry the state is unknown, and the system source isn't
    // asked.
    for (const ScriptEntry& e : *monitor.script) {
      if (e.time > now) break;
      state = e.state;
      from_script = true;
    }
  } else if (monitor.system_state != nullptr) {
    state = monitor.system_state();
  }
  const char* suffix = from_script ? " (DFMNW_THERMAL_SIM)" : "";

  // Swapping in one step yields the old state for the change message below.
  const State old = monitor.current.exchange(state);
  // The first poll has no earlier state to compare with, so it logs a starting state, and nothing
  // if that is unknown.
  if (!monitor.started) {
    monitor.started = true;
    if (state != State::unknown)
      std::fprintf(stderr, "[thermal] %s at start%s\n", StateName(state), suffix);
  } else if (state != old) {
    std::fprintf(stderr, "[thermal] %s -> %s at %.1f s%s\n", StateName(old), StateName(state),
                 now, suffix);
  }
}

void Poll() { PollAt(ProcessMonitor(), diag::SessionSeconds()); }

// Relaxed order is enough for the value alone; it makes no other monitor field visible to the
// reader.
State CurrentState() { return ProcessMonitor().current.load(std::memory_order_relaxed); }

// Forces the one-time read now, with its messages; later changes to the variable have no effect.
void ReadScript() { ProcessScript(); }

}  // namespace thermal
