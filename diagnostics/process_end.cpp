#include "diagnostics/process_end.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "diagnostics/session_log.h"
#include "diagnostics/startup_services.h"

namespace diag {
namespace {

std::atomic<void (*)()> g_quit_hook{nullptr};

}  // namespace

void EndProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // No crash happened: the prepared report goes first, then the drain, so the log is whole.
  DiscardPendingReport();
  DrainLog();
  _exit(code);
}

void SetQuitHook(void (*hook)()) { g_quit_hook.store(hook); }

void QuitProcess(int code) {
  if (void (*hook)() = g_quit_hook.exchange(nullptr)) hook();
  EndProcess(code);
}

}  // namespace diag
