// The handlers that turn a crash into a crash report.
#pragma once

namespace platform {

// Installs the process's crash handlers. Nothing is installed yet in this build: a crash
// ends the process the system's way.
void InstallCrashHandlers();

}  // namespace platform
