#pragma once

// Diagnostics calls that start-up makes, in their temporary form: enough for start-up to
// link and run. The crash report, the check of earlier sessions, the symbol names, the
// watchdog and the frame tap replace these with their real versions; the system summary
// here has its noted sections and "[system]" lines but not yet the machine's own facts.

#include <signal.h>

#include <string>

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

// Rebuilds the crash report's table of generated functions; temporary: does nothing yet.
void PrepareNames();

// Sets or replaces a named section of the system summary (any thread).
void NoteSystemFact(const char* name, std::string text);

// Logs the system summary as "[system] " lines in one write, and keeps a copy for crash
// reports the first time.
void LogSystemSummary();

// The summary as it was at start, or an empty text; no lock, no allocation.
const char* StartupSystemText();

// The hang watchdog; temporary: does nothing yet.
void StartWatchdog();

// The frame tap; temporary: does nothing yet.
void StartFrameTap();

}  // namespace diag
