// A child process for the session-log tests: the log takes over standard error, so each
// scenario runs here, in a process of its own. Usage: session_log_helper <scenario> <side
// file>. The side file receives what the test wants to look at besides the log and the
// console (recent lines, observations), written straight to its descriptor.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/session_log.h"
#include "diagnostics/thread_registry.h"
#include "runtime/build_info.h"
#include "tests/diagnostics/session_log_lines.h"

namespace {

int g_side = -1;

void Side(const std::string& text) {
  if (g_side >= 0 && ::write(g_side, text.data(), text.size()) < 0) std::abort();
}

// As the program starts, once it holds the data folder's lock.
void Start() {
  diag::StartSessionLog();
  diag::StartLogPump();
  diag::RegisterThread("main (window)");
  diag::PruneSessionLogs();
}

// Repeated drains: each one ends after a quiet moment or about 250 ms, so a loaded machine
// gets several chances to let the pump catch up.
void DrainThoroughly() {
  for (int i = 0; i < 40; ++i) diag::DrainLog();
}

void WriteTestLines(int thread, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string line = testlines::Line(thread, i);
    std::fprintf(stderr, "%s", line.c_str());
  }
}

// The descriptor that holds the pipe's read end: another descriptor onto the pipe that
// descriptor 2 writes into.
int FindPipeReadEnd() {
  struct stat err{};
  if (fstat(2, &err) != 0) return -1;
  DIR* fds = opendir("/proc/self/fd");
  int found = -1;
  while (dirent* entry = readdir(fds)) {
    int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    struct stat st{};
    if (fstat(fd, &st) != 0) continue;
    int flags = fcntl(fd, F_GETFL);
    if (S_ISFIFO(st.st_mode) && st.st_ino == err.st_ino && (flags & O_ACCMODE) == O_RDONLY) {
      found = fd;
    }
  }
  closedir(fds);
  return found;
}

// "dfmnw-log" is in the thread registry and is the pump's system thread name.
bool PumpRegistered() {
  pid_t tid = 0;
  {
    std::lock_guard<std::mutex> lock(diag::ThreadRegistryLock());
    for (int i = 0; i < diag::kThreadSlotCount; ++i) {
      const diag::ThreadSlot& slot = diag::ThreadSlots()[i];
      if (slot.used && std::strcmp(slot.name, "dfmnw-log") == 0) tid = slot.tid;
    }
  }
  if (tid == 0) return false;
  char comm[64] = {};
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/comm";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return false;
  const bool named = std::fgets(comm, sizeof comm, file) && std::strcmp(comm, "dfmnw-log\n") == 0;
  std::fclose(file);
  return named;
}

int Lines() {
  Start();
  std::fprintf(stderr, "[test] first\n[test] second\n");
  DrainThoroughly();
  std::fprintf(stderr, "[test] partial");
  DrainThoroughly();
  std::fprintf(stderr, " rest\n");
  DrainThoroughly();
  const char direct[] = "direct bytes\n";
  diag::WriteLogDirect(direct, sizeof direct - 1);
  std::fprintf(stderr, "[test] last\n");
  DrainThoroughly();
  Side(std::string("session=") + diag::SessionName() + "\n");
  Side(std::string("thread=") + diag::CurrentThreadName() + "\n");
  Side(std::string("pump_registered=") + (PumpRegistered() ? "1" : "0") + "\n");
  Side("recent2=" + diag::RecentLogLines(2));
  struct sigaction pipe_action{};
  sigaction(SIGPIPE, nullptr, &pipe_action);
  Side(std::string("sigpipe_ignored=") + (pipe_action.sa_handler == SIG_IGN ? "1" : "0") + "\n");
  return 0;
}

int Many() {
  Start();
  std::vector<std::thread> writers;
  for (int t = 0; t < testlines::kThreads; ++t) {
    writers.emplace_back([t] { WriteTestLines(t, testlines::kLinesPerThread); });
  }
  for (std::thread& writer : writers) writer.join();
  DrainThoroughly();
  return 0;
}

int Capped() {
  Start();
  for (int i = 0; i < 200; ++i) std::fprintf(stderr, "[test] capped line %03d of the log\n", i);
  DrainThoroughly();
  Side(std::string("reached_cap=") + (diag::LogReachedCap() ? "1" : "0") + "\n");
  Side("recent1=" + diag::RecentLogLines(1));
  return 0;
}

int Ring() {
  Start();
  const int lines = std::atoi(std::getenv("RING_LINES"));
  for (int i = 0; i < lines; ++i) std::fprintf(stderr, "[test] ring line %06d\n", i);
  DrainThoroughly();
  const std::string all = diag::RecentLogLines(1000000);
  const std::string last3 = diag::RecentLogLines(3);
  Side(std::to_string(all.size()) + "\n" + all);
  Side(std::to_string(last3.size()) + "\n" + last3);
  diag::WriteRecentLogLines(g_side, 1000000);
  diag::WriteRecentLogLines(-1, 3);
  return 0;
}

int Broken() {
  Start();
  std::fprintf(stderr, "[test] before the break\n");
  DrainThoroughly();
  const int read_end = FindPipeReadEnd();
  if (read_end < 0) {
    Side("no read end found\n");
    return 5;
  }
  // Reads of a write-only descriptor fail: the pump's next read ends it.
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null_fd, read_end);
  close(null_fd);
  // Far more than the pipe holds: without the pump putting standard error back, these
  // writers would block for good once the pipe filled.
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([t] { WriteTestLines(t, 4000); });
  }
  for (std::thread& writer : writers) writer.join();
  diag::DrainLog();
  std::fprintf(stderr, "[test] after the break\n");
  Side("writers finished\n");
  return 0;
}

int Off() {
  struct stat before{};
  fstat(2, &before);
  Start();
  std::fprintf(stderr, "[test] still on the console\n");
  diag::DrainLog();
  struct stat after{};
  fstat(2, &after);
  struct sigaction pipe_action{};
  sigaction(SIGPIPE, nullptr, &pipe_action);
  Side(std::string("same_stderr=") +
       (before.st_ino == after.st_ino && before.st_dev == after.st_dev ? "1" : "0") + "\n");
  Side(std::string("sigpipe_default=") + (pipe_action.sa_handler == SIG_DFL ? "1" : "0") + "\n");
  Side("recent=" + diag::RecentLogLines(10) + "|\n");
  Side(std::string("session=") + diag::SessionName() + "\n");
  return 0;
}

// Room for the log file's descriptor but not for the pipe's two.
int NoDescriptors() {
  // Formatted once, before the limit: the sanitizers' own checks need descriptors too.
  (void)build::BuildLine();
  const int lowest_free = dup(0);
  close(lowest_free);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
  setrlimit(RLIMIT_NOFILE, &limit);
  struct stat before{};
  fstat(2, &before);
  Start();
  std::fprintf(stderr, "[test] still on the console\n");
  diag::DrainLog();
  struct stat after{};
  fstat(2, &after);
  Side(std::string("same_stderr=") + (before.st_ino == after.st_ino ? "1" : "0") + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  g_side = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const std::string scenario = argv[1];
  if (scenario == "lines") return Lines();
  if (scenario == "many") return Many();
  if (scenario == "capped") return Capped();
  if (scenario == "ring") return Ring();
  if (scenario == "broken") return Broken();
  if (scenario == "off") return Off();
  if (scenario == "nofds") return NoDescriptors();
  return 2;
}
