#include "runtime/signals.h"

#include <signal.h>

namespace app {

std::atomic<uint8_t> g_quit_flag{0};
std::atomic<uint32_t> g_signal_word{0};

namespace {

// The handler stays installed after it runs (no SA_RESETHAND), so a later signal is recorded
// the same way (and changes nothing). Interrupted system calls restart.
void InstallKeepingIgnore(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction previous = {};
  if (sigaction(signal_number, &action, &previous) != 0) return;
  if (previous.sa_handler == SIG_IGN && (previous.sa_flags & SA_SIGINFO) == 0) {
    sigaction(signal_number, &previous, nullptr);
  }
}

}  // namespace

void OnSignal(int signal_number) {
  uint32_t expected = 0;
  g_signal_word.compare_exchange_strong(expected, static_cast<uint32_t>(signal_number));
}

void InstallSignalHandlers() {
  InstallKeepingIgnore(SIGINT);
  InstallKeepingIgnore(SIGTERM);
}

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

const char* SignalName(uint32_t signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

}  // namespace app
