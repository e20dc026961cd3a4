// Temporary forms of the diagnostics calls that start-up makes (see startup_services.h).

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
#include "runtime/build_info.h"

namespace diag {

void StartWatchdog() {}

}  // namespace diag
