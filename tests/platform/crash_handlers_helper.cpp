// A child process for the crash-handler tests: it starts the session log, prepares the crash
// report and installs the handlers as start-up does, prints "[test] before the crash", then
// runs one scenario. Usage: crash_handlers_helper <scenario> <side file>. The side file
// receives observations the test checks besides the exit code and the files.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "diagnostics/process_end.h"
#include "diagnostics/session_log.h"
#include "diagnostics/startup_services.h"
#include "diagnostics/thread_registry.h"
#include "gpu/guard/guard.h"
#include "platform/crash_handlers.h"
#include "runtime/kernel/guest_memory.h"

namespace {

int g_side = -1;

void Side(const char* text) {
  if (g_side >= 0 && ::write(g_side, text, std::strlen(text)) < 0) std::abort();
}

void BeforeTheCrash() {
  std::fprintf(stderr, "[test] before the crash\n");
  std::fflush(stderr);
}

[[noreturn]] void Unreachable() {
  Side("the scenario went on\n");
  _exit(99);
}

void ReadUnmapped() {
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(page, 4096);
  std::printf("%d\n", *static_cast<volatile int*>(page));
}

void WriteGuestZero() { *reinterpret_cast<volatile std::uint32_t*>(kernel::g_guest_memory.base) = 1; }

// In assembly: the undefined-behaviour checker would end the process before the instruction.
void DivideByZero() {
  asm volatile("xorl %%ecx, %%ecx\n\tmovl $7, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
}

// A file shorter than its mapping: touching the page past its end raises SIGBUS.
void TouchPastTheFile() {
  const int file = memfd_create("crash-test", 0);
  if (file < 0 || ftruncate(file, 4096) != 0) Unreachable();
  auto* bytes = static_cast<volatile char*>(
      mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0));
  bytes[4096] = 1;
}

// Deep enough to run off any thread stack; the frame keeps the recursion from becoming a loop.
volatile int g_depth_limit = 1 << 30;
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_depth_limit) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

// Two registered threads abort at the same moment.
void TwoAborts() {
  static std::atomic<int> ready{0};
  auto body = [] {
    diag::RegisterThread("aborter");
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    std::abort();
  };
  std::thread first(body);
  std::thread second(body);
  first.join();
  second.join();
}

// A write into a watched page of the physical region, from a registered guest thread: the
// guard opens the page and the write goes on.
constexpr std::uint32_t kWatched = 0xA0100000;
void GuardedWriteOnAGuestThread() {
  std::thread guest([] {
    diag::RegisterThread("guest");
    gpu::guard::WatchRange(kWatched, 4096);
    *reinterpret_cast<volatile std::uint32_t*>(kernel::g_guest_memory.base + kWatched) = 5;
    Side(gpu::guard::WrittenSince(kWatched, 4096, 1) ? "guarded write went on\n" : "no stamp\n");
  });
  guest.join();
}

// Another library replaces the SIGSEGV action: the first check puts it back, the second
// finds it in place, and the guard has its faults again.
void ReplacedAction() {
  struct sigaction other = {};
  other.sa_handler = SIG_DFL;
  sigaction(SIGSEGV, &other, nullptr);
  Side(platform::SetExceptionFilter() ? "first true\n" : "first false\n");
  Side(platform::SetExceptionFilter() ? "second true\n" : "second false\n");
  GuardedWriteOnAGuestThread();
  WriteGuestZero();  // still a crash report after the repair
}

// Code run from the physical region: the guard never opens a page for running, so a fetch is
// a crash whether the page is watched or open.
void CallInto(bool watched) {
  std::uint8_t* page = kernel::g_guest_memory.base + kWatched;
  page[0] = 0xC3;  // ret
  if (watched) gpu::guard::WatchRange(kWatched, 4096);
  reinterpret_cast<void (*)()>(page)();
}

std::atomic<int> g_hook_runs{0};
void QuitHook() {
  g_hook_runs.fetch_add(1);
  std::fprintf(stderr, "[test] quit hook ran\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string scenario = argv[1];
  g_side = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  diag::StartSessionLog();
  diag::StartLogPump();
  diag::RegisterThread("main (window)");
  gpu::guard::Init();
  diag::SetQuitHook(QuitHook);
  diag::PrepareCrashReport();
  platform::InstallCrashHandlers(gpu::guard::OnHostFault, diag::WriteCrashReport);
  BeforeTheCrash();

  if (scenario == "unmapped-read") ReadUnmapped();
  if (scenario == "guest-null-write") WriteGuestZero();
  if (scenario == "ud2") asm volatile("ud2");
  if (scenario == "int3") asm volatile("int3");
  if (scenario == "divide") DivideByZero();
  if (scenario == "bus") TouchPastTheFile();
  if (scenario == "abort") std::abort();
  if (scenario == "overflow") Recurse(0);
  if (scenario == "two-aborts") TwoAborts();
  if (scenario == "throw") throw std::runtime_error("out of main's steps");
  if (scenario == "replaced-action") ReplacedAction();
  if (scenario == "guarded-write") {
    GuardedWriteOnAGuestThread();
    diag::EndProcess(0);
  }
  if (scenario == "call-watched") CallInto(true);
  if (scenario == "call-open") CallInto(false);
  if (scenario == "quit") diag::QuitProcess(0);
  if (scenario == "end") diag::EndProcess(4);
  if (scenario == "exit-undrained") _exit(0);
  Unreachable();
}
