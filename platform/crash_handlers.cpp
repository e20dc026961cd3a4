#include "platform/crash_handlers.h"

namespace platform {

void InstallCrashHandlers() {}

}  // namespace platform
