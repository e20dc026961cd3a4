// The watchdog's start call and its thread (see watchdog.h): everything that touches the
// real clock, the environment and the other subsystems.

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diagnostics/hang_report.h"
#include "diagnostics/test_hooks.h"
#include "diagnostics/watchdog.h"
#include "gpu/executor.h"
#include "gpu/renderer/renderer.h"
#include "platform/clock.h"
#include "platform/crash_handlers.h"
#include "platform/thread.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/cpu/host_thread.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/imports_files.h"
#include "runtime/signals.h"
#include "ui/startup_screens.h"
#include "video/video_output.h"
#include "video/vulkan_context.h"

namespace diag {
namespace {

constexpr int kRepairLinesPerRun = 3;

std::atomic<bool> g_started{false};
// Shared by the start call and the watchdog thread, both of which run RepairCrashHandlers, so the
// count covers the whole run.
std::atomic<int> g_repair_lines{0};

void Log(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void HalfSecond() {
  const timespec half = {0, 500'000'000};
  platform::NanoSleep(&half, nullptr);
}

// The test threads are unnamed and unregistered: they carry their arguments on the heap.
template <typename Arguments>
void StartTestThread(void (*body)(void*), Arguments* arguments) {
  // The thread's body owns the arguments once it runs and frees them itself. When the start fails
  // no body ever runs, so they are freed here.
  platform::ThreadHandle thread;
  if (platform::StartThread(&thread, 0, body, arguments) != 0) {
    std::fprintf(stderr, "[test] couldn't start a test thread\n");
    delete arguments;
    return;
  }
  platform::DetachThread(thread);
}

void CrashTimerEntry(void* raw) {
  const double at = *static_cast<double*>(raw);
  delete static_cast<double*>(raw);
  TestCrashTimer(at);
}

void HangTimerEntry(void* raw) {
  const HangTest hang = *static_cast<HangTest*>(raw);
  delete static_cast<HangTest*>(raw);
  TestHangTimer(hang.at, hang.length);
}

struct SuspendArguments {
  std::vector<SuspendTestStep> steps;
  bool headless;
};

void SuspendEntry(void* raw) {
  auto* arguments = static_cast<SuspendArguments*>(raw);
  // The steps are used straight from the heap block, so it has to outlive the call; the two timers
  // above copy their values out and free first.
  TestSuspendThread(arguments->steps, arguments->headless);
  delete arguments;
}

void WatchdogEntry(void* raw) {
  // Copied and freed before the call, because WatchdogThread never returns and nothing after it
  // would run.
  const HangLimits limits = *static_cast<HangLimits*>(raw);
  delete static_cast<HangLimits*>(raw);
  WatchdogThread(limits);
}

}  // namespace

void RepairCrashHandlers() {
  if (platform::SetExceptionFilter()) return;
  // fetch_add gives the count before this repair: 0, 1 and 2 log a line, and from the fourth
  // repair on the handlers are put back silently.
  if (g_repair_lines.fetch_add(1) < kRepairLinesPerRun) {
    Log("[crash] something replaced the crash report's signal handlers; they are back");
  }
}

WatchdogSnapshot ReadWatchdogSnapshot() {
  WatchdogSnapshot snapshot;
  // The sources are read one after another, not as one consistent set. With the clock read first,
  // a wait that begins during the snapshot can have a start later than `now`.
  snapshot.now = platform::MonotonicNs();
  snapshot.frames = gpu::GetFrameCount();
  snapshot.wait_start = gpu::WaitStartNs();
  snapshot.bytes_read = kernel::FileBytesRead.load(std::memory_order_relaxed);
  snapshot.pipelines = gpu::renderer::PipelinesBuilt.load(std::memory_order_relaxed);
  snapshot.visible = video::IsVisible();
  snapshot.suspend_count = cpu::SuspendCount();
  snapshot.suspended = cpu::IsSuspended();
  snapshot.ui_holds_controls = ui::WantsControls();
  snapshot.fatal_exit = gpu::renderer::FatalExit.load(std::memory_order_relaxed) != 0;
  snapshot.game_over = app::g_quit_flag.load(std::memory_order_relaxed) != 0 ||
                       app::g_signal_word.load(std::memory_order_relaxed) != 0;
  return snapshot;
}

void WatchdogThread(HangLimits limits) {
  cpu::NameCurrentThread("dfmnw-watchdog");
  // Lives on this thread's stack, so passes need no lock. The baseline is taken before the first
  // sleep.
  WatchdogState state = StartWatchdogState(ReadWatchdogSnapshot());
  for (;;) {
    HalfSecond();
    // While the renderer shows its fatal message the process is ending: only sleep.
    if (gpu::renderer::FatalExit.load(std::memory_order_relaxed) != 0) continue;
    RepairCrashHandlers();
    // A fatal exit that begins after the check above still reaches the pass, through the
    // snapshot's own fatal_exit.
    const WatchdogDecision decision = WatchdogPass(state, ReadWatchdogSnapshot(), limits);
    if (!decision.line.empty()) Log(decision.line);
    if (!decision.reason.empty()) {
      // Written on this thread, so the next pass can't start until the report is done.
      WriteHangReport(decision.reason, decision.since_frame, decision.since_read, decision.report_number);
    }
  }
}

void StartWatchdog() {
  // exchange hands back the old value, so of several callers at once just one sees false and goes
  // on.
  if (g_started.exchange(true)) return;
  RepairCrashHandlers();

  if (const char* text = std::getenv("DFMNW_TEST_CRASH")) {
    // Text without a leading number gives 0, and a variable set to nothing still arms the test,
    // since only an unset one is null.
    const double at = std::strtod(text, nullptr);
    Log(CrashTestLine(text, at));
    StartTestThread(CrashTimerEntry, new double(at));
  }
  if (const char* text = std::getenv("DFMNW_TEST_HANG")) {
    const HangTest hang = ParseHangTest(text);
    Log(HangTestLine(text, hang));
    StartTestThread(HangTimerEntry, new HangTest(hang));
  }
  if (const char* text = std::getenv("DFMNW_TEST_SUSPEND")) {
    auto* arguments = new SuspendArguments{ParseSuspendTest(text), video::GetVulkanContext() == nullptr};
    // The line is made before the thread starts, because SuspendEntry frees the arguments and may
    // do so at once.
    Log(SuspendTestLine(text, arguments->steps, arguments->headless));
    StartTestThread(SuspendEntry, arguments);
  }

  const HangLimits limits = ParseHangLimits(std::getenv("DFMNW_HANG_SECS"));
  // Ends only the watchdog's part: test threads started above keep running.
  if (WatchdogOff(limits)) {
    Log("[watchdog] off (DFMNW_HANG_SECS=0)");
    return;
  }
  Log("[watchdog] a hang report after " + DescribeHangLimits(limits));
  cpu::StartDetachedThread("dfmnw-watchdog", WatchdogEntry, new HangLimits(limits));
}

}  // namespace diag
