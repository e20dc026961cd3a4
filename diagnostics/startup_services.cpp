// Temporary forms of the diagnostics calls that start-up makes (see startup_services.h), and
// of the timeline's recording sites (timeline.h).

#include "diagnostics/startup_services.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "diagnostics/session_log.h"
#include "diagnostics/thread_registry.h"
#include "diagnostics/timeline.h"
#include "runtime/build_info.h"

namespace diag {

void StartWatchdog() {}

// The timeline is never armed yet: sites pay one byte test and record nothing.
uint8_t TimelineArmed = 0;

void TimelineRecord(int32_t, int32_t) {}

}  // namespace diag
