/*
 * Routes fatal signals through one handler. A SIGSEGV is first offered to the guard; when the
 * guard takes it, the handler returns and the faulting instruction runs again. Everything else
 * writes a report and ends the process. The two callbacks are atomic pointers, since a signal can
 * arrive on any thread.
 */
#include "platform/crash_handlers.h"

#include <errno.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};

// The page-fault error code's bits: the access was a write; it was an instruction fetch.
constexpr unsigned long long kFaultWasWrite = 1u << 1;
constexpr unsigned long long kFaultWasFetch = 1u << 4;

std::atomic<GuardFaultEntry> g_guard{nullptr};
std::atomic<CrashReportWriter> g_report{nullptr};
std::atomic<bool> g_installed{false};

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
  // The interrupted code carries on after a fault the guard took, and must not find its errno
  // changed.
  const int saved_errno = errno;
  if (signal == SIGSEGV && VectoredHandler(info, context)) {
    errno = saved_errno;
    return;
  }
  // Doesn't return, so an abort never reaches the filter below.
  if (signal == SIGABRT) CrashSignalHandler(signal, info, context);
  UnhandledExceptionFilter(signal, info, context);
}

void InstallOne(int signal) {
  struct sigaction action = {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void WriteReport(int signal, const siginfo_t* info, const void* context) {
  if (CrashReportWriter report = g_report.load(std::memory_order_acquire)) {
    report(signal, info, context);
  }
}

}  // namespace

void InstallCrashHandlers(GuardFaultEntry guard, CrashReportWriter report) {
  if (g_installed.exchange(true)) return;
  // Both pointers are stored before the first handler is installed, so even an immediate fault
  // finds them.
  g_guard.store(guard, std::memory_order_release);
  g_report.store(report, std::memory_order_release);
  for (int signal : kSignals) InstallOne(signal);
}

bool SetExceptionFilter() {
  bool all_ours = true;
  for (int signal : kSignals) {
    struct sigaction current = {};
    sigaction(signal, nullptr, &current);
    // The plain and the three-argument handler may share storage, so the flag is checked before
    // the pointer is compared.
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == OnFatalSignal) continue;
    all_ours = false;
    InstallOne(signal);
  }
  return all_ours;
}

bool VectoredHandler(const siginfo_t* info, void* context) {
  // An access to an unmapped address has another code (SEGV_MAPERR) and goes straight to the
  // report.
  if (info == nullptr || context == nullptr || info->si_code != SEGV_ACCERR) return false;
  const GuardFaultEntry guard = g_guard.load(std::memory_order_acquire);
  if (guard == nullptr) return false;
  const auto* machine = static_cast<const ucontext_t*>(context);
  const auto error = static_cast<unsigned long long>(machine->uc_mcontext.gregs[REG_ERR]);
  // The guard opens pages for reading and writing, never for running code: a fetch would be
  // retried forever.
  if ((error & kFaultWasFetch) != 0) return false;
  const auto instruction = static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
  return guard(reinterpret_cast<std::uintptr_t>(info->si_addr), (error & kFaultWasWrite) != 0,
               instruction);
}

void UnhandledExceptionFilter(int signal, const siginfo_t* info, void* context) {
  WriteReport(signal, info, context);
  // SIGSEGV is 11, so it exits with 139. _exit skips exit handlers and destructors, which aren't
  // fit to run inside a signal handler.
  _exit(128 + signal);
}

void CrashSignalHandler(int signal, const siginfo_t* info, void* context) {
  WriteReport(signal, info, context);
  _exit(3);
}

}  // namespace platform
