#pragma once

// Diagnostics calls that start-up makes, some in their temporary form: enough for start-up
// to link and run. The check of earlier sessions, the symbol names and the
// watchdog replace these with their real versions. The crash report (crash_report.h), the system
// summary (system_summary.h) and the frame tap (frame_tap.h) are the real ones.

#include <string>

#include "diagnostics/crash_report.h"
#include "diagnostics/frame_names.h"
#include "diagnostics/frame_tap.h"
#include "diagnostics/system_summary.h"

namespace diag {

// Reports earlier sessions; temporary: does nothing yet.
void CheckEarlierSessions(bool announce);

// The hang watchdog; temporary: does nothing yet.
void StartWatchdog();

}  // namespace diag
