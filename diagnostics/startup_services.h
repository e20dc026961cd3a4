#pragma once

// The diagnostics calls that start-up makes: the crash report (crash_report.h), the check of
// earlier sessions (earlier_sessions.h), the system summary (system_summary.h), the hang
// watchdog (watchdog.h) and the frame tap (frame_tap.h).

#include "diagnostics/crash_report.h"
#include "diagnostics/earlier_sessions.h"
#include "diagnostics/frame_names.h"
#include "diagnostics/frame_tap.h"
#include "diagnostics/system_summary.h"
#include "diagnostics/watchdog.h"
