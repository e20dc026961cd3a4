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
namespace {

char g_pending_path[4096];
char g_report_path[4096];
int g_pending_fd = -1;
std::atomic<bool> g_report_written{false};
std::atomic<pid_t> g_writer{0};

void CopyPath(char (&to)[4096], const std::string& from) {
  std::size_t n = std::min(from.size(), sizeof to - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

void WriteText(int fd, const char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void PrepareCrashReport() {
  BuildFunctionTable();
  const std::string folder = LogsFolder().string();
  CopyPath(g_pending_path, folder + "/.crash-pending-" + SessionName());
  CopyPath(g_report_path, folder + "/crash-" + SessionName() + ".txt");
  const int flags = O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC;
  g_pending_fd = ::open(g_pending_path, flags, 0644);
  int error = g_pending_fd < 0 ? errno : 0;
  if (error == ENOENT) {
    // The logs folder isn't there: make it, or say why it can't be (no access, say).
    error = MakeLogsFolder();
    if (error == 0) {
      g_pending_fd = ::open(g_pending_path, flags, 0644);
      error = g_pending_fd < 0 ? errno : 0;
    }
  }
  if (error != 0) {
    std::fprintf(stderr, "[crash] can't prepare the crash report %s: %s\n", g_pending_path,
                 std::strerror(error));
  }
}

void DiscardPendingReport() {
  if (g_report_written.load() || g_pending_fd < 0) return;
  close(g_pending_fd);
  g_pending_fd = -1;
  unlink(g_pending_path);
}

void WriteCrashReport(int signal, const siginfo_t* info, const void* context) {
  (void)context;
  pid_t expected = 0;
  if (!g_writer.compare_exchange_strong(expected, gettid())) {
    if (expected == gettid()) return;
    timespec ten_seconds{10, 0};
    nanosleep(&ten_seconds, nullptr);
    return;
  }
  char line[256];
  const char* what = signal == SIGABRT ? "abort (a failed check)" : sigabbrev_np(signal);
  void* address = info ? info->si_addr : nullptr;
  std::snprintf(line, sizeof line, "[crash] %s at %p on thread \"%s\"\n", what, address,
                CurrentThreadName());
  DrainLog();
  WriteLogDirect(line, std::strlen(line));
  if (g_pending_fd >= 0) {
    WriteText(g_pending_fd, line);
    WriteText(g_pending_fd, "\nLast log lines:\n");
    WriteRecentLogLines(g_pending_fd, 300);
    WriteText(g_pending_fd, "\nSystem (at startup):\n");
    WriteText(g_pending_fd, StartupSystemText());
    fsync(g_pending_fd);
    if (rename(g_pending_path, g_report_path) == 0) {
      g_report_written.store(true);
      WriteLogDirect("[crash] report: ", 16);
      WriteLogDirect(g_report_path, std::strlen(g_report_path));
      WriteLogDirect("\n", 1);
    }
  }
}

void CheckEarlierSessions(bool announce) { (void)announce; }

void StartWatchdog() {}

void TestCrash() {
  std::fputs("[test] crash test: aborting\n", stderr);
  std::abort();
}

// The timeline is never armed yet: sites pay one byte test and record nothing.
uint8_t TimelineArmed = 0;

void TimelineRecord(int32_t, int32_t) {}

}  // namespace diag
