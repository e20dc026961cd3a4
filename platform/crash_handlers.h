// The handlers that turn a crash into a crash report, and hand the faults in guarded guest
// memory to the GPU write guard first.
//
// Six signals share one handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT), installed
// with SA_SIGINFO | SA_ONSTACK | SA_NODEFER: it runs on the thread's alternate stack when the
// thread registry gave it one, and a fault inside the handler reaches it again (the report's
// one-writer rule then ends the process). Platform is the lowest component, so the guard and
// the report writer come in as two plain function pointers from start-up.
#pragma once

#include <signal.h>

#include <cstdint>

namespace platform {

// The guard's fault entry: the accessed address, whether it was a write, and the faulting
// instruction. True when the guard took the fault and the instruction may run again.
using GuardFaultEntry = bool (*)(std::uintptr_t address, bool is_write, std::uintptr_t instruction);

// Writes the crash report for a fatal signal, with the handler's own arguments.
using CrashReportWriter = void (*)(int signal, const siginfo_t* info, const void* context);

// Installs the handlers for the six signals, once (a later call changes nothing). Either
// pointer may be null: no guard, or no report.
void InstallCrashHandlers(GuardFaultEntry guard, CrashReportWriter report);

// Puts the handlers back where something replaced one of them; true when all six were still
// ours. A replaced SIGSEGV action had also cut the guard off.
bool SetExceptionFilter();

// The handler's roles, in the order a signal meets them.

// First step for SIGSEGV only: a protection fault (SEGV_ACCERR) that is no instruction fetch
// goes to the guard with its write flag; true when the guard took it.
bool VectoredHandler(const siginfo_t* info, void* context);

// Every other fault and fatal signal: the report, then exit code 128 + signal (what a shell
// shows for a process killed by it). _exit writes no core file of the guest views either.
[[noreturn]] void UnhandledExceptionFilter(int signal, const siginfo_t* info, void* context);

// SIGABRT (abort, a failed assertion, std::terminate): the report, then exit code 3. The
// kernel's signal context already describes the aborting thread, each delivery its own.
[[noreturn]] void CrashSignalHandler(int signal, const siginfo_t* info, void* context);

}  // namespace platform
