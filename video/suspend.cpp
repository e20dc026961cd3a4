/*
 * Stops and restarts the game's clocks, audio and GPU queue as application events arrive, and logs
 * from snapshots how far each clock moved meanwhile. HandleAppEvent turns an event into
 * SuspendGame, ResumeGame or a save, and the test queue feeds that same function. The queue mutex
 * ties g_gpu_held to submissions: a thread in WaitWhileSuspended sleeps until ResumeGame clears
 * the flag. The report mutex guards the snapshots that ResumeGame leaves for ReportAfterResume to
 * compare with the present.
 */
#include "video/suspend.h"

#include <SDL2/SDL_events.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "diagnostics/session_clock.h"
#include "video/swapchain_check.h"
#include "diagnostics/session_log.h"
#include "runtime/apu/audio_output.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/timer_fire_count.h"
#include "settings/save.h"
#include "settings/store.h"
#include "video/video_output.h"
#include "video/vulkan_context.h"

namespace video {
namespace {

// What the clocks and counters said at one moment.
struct Snapshot {
  double session_seconds = 0;
  int64_t host_ns = 0;
  int64_t guest_ns = 0;
  uint64_t guest_ticks = 0;
  int64_t system_time = 0;
  uint64_t vblanks = 0;
  uint64_t audio_frames = 0;
  uint64_t timer_firings = 0;
};

// The values are read one after another, not at one instant, so differences between two snapshots
// carry a small skew.
Snapshot TakeSnapshot() {
  Snapshot s;
  s.session_seconds = diag::SessionSeconds();
  s.host_ns = cpu::HostMonotonicNs();
  s.guest_ns = cpu::ReadGuestNs();
  s.guest_ticks = ReadGuestTimeBase();
  s.system_time = cpu::ReadGuestSystemTime();
  s.vblanks = VblankCount();
  s.audio_frames = apu::GetRenderCallbackCount();
  s.timer_firings = kernel::TimerFireCount();
  return s;
}

// The variable is read once, at the first call, and a later change has no effect. Just its first
// character counts, so "10" turns this on too.
bool GpuOnly() {
  static const bool on = [] {
    const char* value = std::getenv("DFMNW_TEST_SUSPEND_GPU_ONLY");
    return value != nullptr && value[0] == '1';
  }();
  return on;
}

std::atomic<uint8_t> g_gpu_held{0};  // changed under the queue mutex
// Never destroyed: the renderer's threads may still wait on it while the process exits.
std::condition_variable& g_gpu_released = *new std::condition_variable;

// The report after a resume.
std::mutex g_report_mutex;
// These four are read and written under g_report_mutex.
Snapshot g_suspended_at;
Snapshot g_resumed_at;
bool g_report_pending = false;
uint64_t g_suspend_count_at_resume = 0;

std::mutex g_test_queue_mutex;
std::vector<uint32_t> g_test_queue;
// Lets the check on each pass skip the mutex while nothing is queued.
std::atomic<bool> g_test_queued{false};

// Guest nanoseconds per audio frame: 2 s of guest time divided by this gives 375 expected frames.
constexpr double kAudioFrameNs = 5'333'333.33;

}  // namespace

// Needs no lock, but the answer may be stale at once. Code about to submit has to hold the queue
// mutex and use WaitWhileSuspended instead.
bool IsGpuHeld() { return g_gpu_held.load(std::memory_order_acquire) != 0; }

// The lock must be on the queue mutex, under which the flag changes; with another mutex a release
// could slip between the test and the sleep. The wait gives the mutex up meanwhile, so ResumeGame
// can take it, and holds it again on return.
void WaitWhileSuspended(std::unique_lock<std::mutex>& lock) {
  g_gpu_released.wait(lock, [] { return g_gpu_held.load(std::memory_order_relaxed) == 0; });
}

void SuspendGame() {
  if (HasWindow()) TheSwapchainCheck().NoteSuspend();

  bool froze = false;
  Snapshot at;
  // The snapshot and the audio pause belong to the call that really stopped the clocks. A repeated
  // call that gets false here leaves g_suspended_at as it was, so the resume measures from the
  // first suspension.
  if (!GpuOnly() && cpu::SuspendClocks()) {
    froze = true;
    at = TakeSnapshot();
    {
      std::lock_guard lock(g_report_mutex);
      g_suspended_at = at;
    }
    apu::PauseAudioOutput();
  }

  {
    // The queue goes idle under its mutex, so no submission slips in after the wait.
    std::lock_guard lock(QueueMutex());
    const VkQueue queue = detail::QueueLocked();
    // Without a queue there is nothing to hold and the flag stays 0. When it is already 1, the
    // queue was drained by an earlier call.
    if (g_gpu_held.load(std::memory_order_relaxed) == 0 && queue != VK_NULL_HANDLE) {
      g_gpu_held.store(1, std::memory_order_release);
      if (GpuOnly()) {
        SetVisible(false);
        std::fprintf(stderr, "[suspend] GPU only: held at vblank %llu\n",
                     static_cast<unsigned long long>(VblankCount()));
      }
      vkQueueWaitIdle(queue);
    }
  }

  if (froze) {
    // The guest time is the session time less the host clock's lead over the guest clock: at 100 s
    // with a lead of 10 s it prints 90 s.
    std::fprintf(stderr,
                 "[suspend] suspended: the game's clocks stop at guest %.3f s (vblank %llu, audio "
                 "frame %llu)\n",
                 at.session_seconds - static_cast<double>(at.host_ns - at.guest_ns) / 1e9,
                 static_cast<unsigned long long>(at.vblanks),
                 static_cast<unsigned long long>(at.audio_frames));
  }
}

void ResumeGame() {
  bool was_held;
  {
    std::lock_guard lock(QueueMutex());
    // The exchange tells whether this call ended a hold, so a repeated resume wakes nobody and
    // logs nothing here.
    was_held = g_gpu_held.exchange(0, std::memory_order_acq_rel) != 0;
    if (HasWindow()) TheSwapchainCheck().NoteResume();
  }
  if (was_held) {
    // Notified after the mutex is free, so woken threads can take it straight away. None misses
    // the change, since the flag was cleared under that mutex.
    g_gpu_released.notify_all();
    if (GpuOnly()) {
      SetVisible(true);
      std::fprintf(stderr, "[suspend] GPU only: released at vblank %llu\n",
                   static_cast<unsigned long long>(VblankCount()));
    }
  }
  // In this mode SuspendGame left the clocks and the audio alone, so there is nothing more to
  // undo.
  if (GpuOnly()) return;

  if (!cpu::ResumeClocks()) return;
  // Taken before the audio restarts, so the audio frame count covers the pause and not the
  // playback after it.
  Snapshot after = TakeSnapshot();
  apu::ResumeAudioOutput();
  Snapshot before;
  {
    std::lock_guard lock(g_report_mutex);
    before = g_suspended_at;
    g_resumed_at = after;
    g_report_pending = true;
    g_suspend_count_at_resume = cpu::SuspendCount();
  }
  // Guest differences near zero show that the clocks stood still. System time counts 10,000,000
  // units a second, hence 1e7. The tick difference is cast to signed so that a step backwards
  // prints as a negative number.
  std::fprintf(stderr,
               "[suspend] resumed after %.3f s: guest time %+.6f s, mftb %+lld ticks, system time "
               "%+.6f s; meanwhile %llu vblanks, %llu audio frames, %llu timer firings\n",
               static_cast<double>(after.host_ns - before.host_ns) / 1e9,
               static_cast<double>(after.guest_ns - before.guest_ns) / 1e9,
               static_cast<long long>(after.guest_ticks - before.guest_ticks),
               static_cast<double>(after.system_time - before.system_time) / 1e7,
               static_cast<unsigned long long>(after.vblanks - before.vblanks),
               static_cast<unsigned long long>(after.audio_frames - before.audio_frames),
               static_cast<unsigned long long>(after.timer_firings - before.timer_firings));
}

void ReportAfterResume() {
  Snapshot since;
  {
    std::lock_guard lock(g_report_mutex);
    if (!g_report_pending) return;
    // Measured on the host clock. An early call leaves the report pending, so a later frame tries
    // again.
    if (cpu::HostMonotonicNs() - g_resumed_at.host_ns < 2'000'000'000) return;
    g_report_pending = false;
    // A suspension since then makes the report meaningless.
    if (cpu::SuspendCount() != g_suspend_count_at_resume) return;
    since = g_resumed_at;
  }
  Snapshot now = TakeSnapshot();
  double host_s = static_cast<double>(now.host_ns - since.host_ns) / 1e9;
  double guest_ns = static_cast<double>(now.guest_ns - since.guest_ns);
  // Doubled when a frame spans two refreshes: with a period of 16.67 ms, 2 s of guest time expects
  // 120 vblanks, or 60 when doubled.
  double period = RefreshGridStats().VblankPeriod() * (RefreshesPerFrame() == 2 ? 2 : 1);
  std::fprintf(stderr,
               "[suspend] %.1f s after resuming: guest %.3f s, mftb %.3f s (host %.3f s), %llu "
               "vblanks (%.1f expected), %llu audio frames (%.1f expected), audio queued %.1f ms\n",
               host_s, guest_ns / 1e9,
               static_cast<double>(now.guest_ticks - since.guest_ticks) / cpu::kTimeBaseHz, host_s,
               static_cast<unsigned long long>(now.vblanks - since.vblanks), guest_ns / period,
               static_cast<unsigned long long>(now.audio_frames - since.audio_frames),
               guest_ns / kAudioFrameNs, apu::GetQueuedMilliseconds());
}

void QueueSuspendTestEvent(uint32_t event) {
  std::lock_guard lock(g_test_queue_mutex);
  g_test_queue.push_back(event);
  // Set under the mutex, so the flag and the queue can't disagree once it is released.
  g_test_queued.store(true, std::memory_order_release);
}

namespace {

// SDL3's names: the log reads the same on every build.
const char* EventName(uint32_t event) {
  switch (event) {
    case SDL_APP_TERMINATING: return "SDL_EVENT_TERMINATING";
    case SDL_APP_WILLENTERBACKGROUND: return "SDL_EVENT_WILL_ENTER_BACKGROUND";
    case SDL_APP_DIDENTERBACKGROUND: return "SDL_EVENT_DID_ENTER_BACKGROUND";
    case SDL_APP_WILLENTERFOREGROUND: return "SDL_EVENT_WILL_ENTER_FOREGROUND";
    case SDL_APP_DIDENTERFOREGROUND: return "SDL_EVENT_DID_ENTER_FOREGROUND";
    default: return "an unknown event";
  }
}

// What the system may do to a program in the background: keep changed settings and let the
// log take every line.
void SaveAndDrain() {
  if (settings::HasUnsavedChanges()) settings::Save();
  diag::DrainLog();
}

}  // namespace

void HandleAppEvent(uint32_t event) {
  switch (event) {
    case SDL_APP_WILLENTERBACKGROUND:
      SuspendGame();
      break;
    // Suspends again in case the earlier event never came; when it did, the clocks and the queue
    // are already held. Saving comes last, with the game at rest.
    case SDL_APP_DIDENTERBACKGROUND:
      SuspendGame();
      SaveAndDrain();
      break;
    case SDL_APP_TERMINATING:
      SaveAndDrain();
      break;
    case SDL_APP_DIDENTERFOREGROUND:
      ResumeGame();
      break;
    // SDL_APP_WILLENTERFOREGROUND ends up here too: the game stays held until the foreground is
    // reached.
    default:
      break;
  }
}

void DeliverSuspendTestEvents() {
  if (!g_test_queued.load(std::memory_order_acquire)) return;
  std::vector<uint32_t> events;
  {
    std::lock_guard lock(g_test_queue_mutex);
    // Taken out in one swap, so the handlers run without this mutex and new events can be queued
    // meanwhile for the next pass.
    events.swap(g_test_queue);
    g_test_queued.store(false, std::memory_order_release);
  }
  static int32_t delivered = 0;  // the frame loop's thread only
  for (uint32_t event : events) {
    // The repeat runs the handlers against a state they have already set. Two queued events are
    // logged as #1 to #4.
    for (int twice = 0; twice < 2; ++twice) {
      std::fprintf(stderr, "[test] DFMNW_TEST_SUSPEND: deliver %s (#%d)\n", EventName(event), ++delivered);
      HandleAppEvent(event);
    }
  }
}

}  // namespace video
