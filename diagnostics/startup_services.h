#pragma once

// Diagnostics calls that start-up makes, some in their temporary form: enough for start-up
// to link and run. The crash report, the check of earlier sessions, the symbol names and the
// watchdog replace these with their real versions. The system summary (system_summary.h)
// and the frame tap (frame_tap.h) are the real ones.

#include <signal.h>

#include <string>

#include "diagnostics/frame_names.h"
#include "diagnostics/frame_tap.h"
#include "diagnostics/system_summary.h"

namespace diag {

// Opens the pending crash report ".crash-pending-<session>" in the logs folder now, so a
// crash needs no file opening later.
void PrepareCrashReport();

// Closes and deletes the pending crash report when no crash was written.
void DiscardPendingReport();

// Writes the crash report for a fatal signal (the handler's own arguments; SIGABRT is "abort
// (a failed check)"), without allocating. Only the first call writes: a later call from
// another thread sleeps 10 s and returns, one from the writing thread returns at once.
void WriteCrashReport(int signal, const siginfo_t* info, const void* context);

// Reports earlier sessions; temporary: does nothing yet.
void CheckEarlierSessions(bool announce);

// The hang watchdog; temporary: does nothing yet.
void StartWatchdog();

// The crash test's action; temporary: aborts, which the crash report takes as any abort.
void TestCrash();

}  // namespace diag
