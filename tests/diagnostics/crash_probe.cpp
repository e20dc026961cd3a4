// A child program for the crash-report tests: it starts the session log, prepares the report
// and installs the crash handlers as start-up does, then crashes the way its argument says.

#include <pthread.h>

#include <cstdio>
#include <mutex>
#include <string>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "diagnostics/crash_report.h"
#include "diagnostics/process_end.h"
#include "diagnostics/session_log.h"
#include "diagnostics/stack_walk.h"
#include "diagnostics/symbols.h"
#include "diagnostics/thread_registry.h"
#include "gpu/guard/guard.h"
#include "platform/crash_handlers.h"
#include "runtime/kernel/guest_memory.h"

namespace {

[[gnu::noinline]] void ReadGuest() {
  volatile uint8_t* at = kernel::g_guest_memory.base + 0x20;
  (void)*at;
}

[[noreturn]] void Throw() { throw std::runtime_error("nobody catches this"); }

// Keeps the names thread inside its load for good.
void HoldNamesLoading() {
  for (;;) pause();
}

// The kernel thread id of the registered thread of that name, or 0.
pid_t RegisteredThread(const char* name) {
  std::lock_guard<std::mutex> hold(diag::ThreadRegistryLock());
  for (int i = 0; i < diag::kThreadSlotCount; ++i) {
    const diag::ThreadSlot& slot = diag::ThreadSlots()[i];
    if (slot.used && std::strcmp(slot.name, name) == 0) return slot.tid;
  }
  return 0;
}

// Waits until the thread is inside poll (its /proc syscall line says so), at most 10 s.
bool InPoll(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  for (int i = 0; i < 10000; ++i) {
    if (FILE* f = std::fopen(path.c_str(), "re")) {
      long call = -1;
      const bool read = std::fscanf(f, "%ld", &call) == 1;
      std::fclose(f);
      if (read && (call == 7 || call == 271)) return true;  // poll, ppoll
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Waits until the names thread has finished (it logs its line then), at most 30 s.
void WaitForNames() {
  const char* not_loaded = diag::SymbolStatus();
  for (int i = 0; i < 3000 && std::strcmp(diag::SymbolStatus(), not_loaded) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string scenario = argv[1];
  diag::StartSessionLog();
  diag::StartLogPump();
  diag::RegisterThread("dfmnw-main");
  gpu::guard::Init();
  if (scenario == "names-loading") diag::SetNamesLoadHook(HoldNamesLoading);
  diag::PrepareCrashReport();
  platform::InstallCrashHandlers(gpu::guard::OnHostFault, diag::WriteCrashReport);
  std::fprintf(stderr, "[test] crashing: %s\n", scenario.c_str());
  if (scenario != "names-loading") WaitForNames();
  diag::DrainLog();

  if (scenario == "names-loading") diag::TestCrash();
  if (scenario == "capture-log-pump") {
    // The pump captured in its poll loses none of the lines written around the capture.
    for (int i = 0; i < 50; ++i) std::fprintf(stderr, "[test] before the capture %d\n", i);
    const pid_t pump = RegisteredThread("dfmnw-log");
    if (pump == 0 || !InPoll(pump)) diag::EndProcess(2);
    static uint8_t buffer[16384];
    diag::StackCopy copy{};
    copy.buffer = buffer;
    copy.capacity = sizeof buffer;
    if (!diag::CaptureThreadStack(pump, 0, copy)) diag::EndProcess(4);
    for (int i = 0; i < 50; ++i) std::fprintf(stderr, "[test] after the capture %d\n", i);
    diag::EndProcess(0);
  }
  if (scenario == "names-held") {
    // A hang report, say, walking stacks with the names lock held past the writer's wait.
    std::thread([] {
      diag::TakeNamesLock(0);
      for (;;) pause();
    }).detach();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    diag::TestCrash();
  }
  if (scenario == "test-crash") diag::TestCrash();
  if (scenario == "guest-read") ReadGuest();
  if (scenario == "uncaught") Throw();
  if (scenario == "thread-overflow" || scenario == "unregistered") {
    const bool registered = scenario == "thread-overflow";
    std::thread t([registered] {
      if (registered) {
        diag::RegisterThread("dfmnw-probe");
        diag::OverflowStack(0);
      }
      diag::TestCrash();
    });
    t.join();
  }
  if (scenario == "two-threads") {
    // Both write host address 0x10 as soon as both are running.
    std::atomic<int> ready{0};
    auto crash = [&ready](const char* name) {
      diag::RegisterThread(name);
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      diag::TestCrash();
    };
    std::thread a(crash, "dfmnw-probe-a");
    std::thread b(crash, "dfmnw-probe-b");
    a.join();
    b.join();
  }
  diag::EndProcess(0);
}
