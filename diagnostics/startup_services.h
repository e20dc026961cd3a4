#pragma once

// Diagnostics calls that start-up makes, some in their temporary form: enough for start-up
// to link and run. The watchdog replaces these with its real version. The crash report
// (crash_report.h), the check of earlier sessions (earlier_sessions.h), the system summary
// (system_summary.h) and the frame tap (frame_tap.h) are the real ones.

#include <string>

#include "diagnostics/crash_report.h"
#include "diagnostics/earlier_sessions.h"
#include "diagnostics/frame_names.h"
#include "diagnostics/frame_tap.h"
#include "diagnostics/system_summary.h"

namespace diag {

// The hang watchdog; temporary: does nothing yet.
void StartWatchdog();

}  // namespace diag
