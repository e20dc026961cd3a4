// The orderly roads out of the process, reachable from the kernel and the boot code alike.
// A crash ends through the crash handlers instead, and the prepared report becomes its report.
#pragma once

namespace diag {

// Flushes standard output and standard error, discards the prepared crash report, drains
// the session log and ends the process with the code, without static destructors or at-exit
// handlers (runtime threads may still run).
[[noreturn]] void EndProcess(int code);

// The work a quitting road does first (start-up registers the settings save). Null clears.
void SetQuitHook(void (*hook)());

// Runs the quit hook once (a second quitting road doesn't run it again), then ends as
// EndProcess does.
[[noreturn]] void QuitProcess(int code);

}  // namespace diag
