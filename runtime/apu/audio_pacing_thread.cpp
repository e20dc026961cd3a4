// The pacing thread itself: the sleeps, the late-tick and stall lines, the device-stall test
// and the callback runs around the decisions of audio_pacing.cpp.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/process_end.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/apu/audio_output.h"
#include "runtime/apu/audio_pacing.h"
#include "runtime/apu/audio_state.h"
#include "runtime/cpu/guest_code.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/guest_memory.h"

namespace apu {
namespace {

constexpr int64_t kStatisticsWindowNs = 10'000'000'000;

// Atomic because the observer may be set from another thread while the pacing thread reads it on
// each tick.
std::atomic<PacingObserver> g_observer{nullptr};

// DFMNW_TEST_AUDIO_DEVICE_STALL: "<start>[+<length>]", decimal seconds from the thread's start.
struct StallTest {
  bool on = false;
  double start_s = 0.0;
  double length_s = 0.0;
  int state = 0;  // 0 not started, 1 device paused, 2 done
};

// "2.5+4" pauses the device 2.5 s after the thread's start and resumes it 4 s later. With "2.5"
// alone the length stays 0, and RunStallTest never resumes the device.
StallTest ReadStallTest() {
  StallTest test;
  const char* text = std::getenv("DFMNW_TEST_AUDIO_DEVICE_STALL");
  if (text == nullptr || *text == '\0') return test;
  char* end = nullptr;
  test.start_s = std::strtod(text, &end);
  // Text that doesn't begin with a number leaves the test off.
  if (end == text) return test;
  if (*end == '+') test.length_s = std::strtod(end + 1, nullptr);
  test.on = true;
  return test;
}

void RunStallTest(StallTest& test, sdl::AudioStream stream, double seconds) {
  if (!test.on || test.state >= 2 || stream == 0) return;
  detail::OutputState& out = detail::Output();
  if (test.state == 0 && seconds >= test.start_s) {
    std::fprintf(stderr,
                 "[test] DFMNW_TEST_AUDIO_DEVICE_STALL: the output device stops taking audio "
                 "(%.1f s)\n", seconds);
    // This lock ends with the block, so the resume step below can take the same mutex even in the
    // same tick.
    std::lock_guard<std::mutex> lock(out.mutex);
    sdl::PauseAudioStreamDevice(stream);
    test.state = 1;
  }
  if (test.state == 1 && test.length_s > 0 && seconds >= test.start_s + test.length_s) {
    std::fprintf(stderr,
                 "[test] DFMNW_TEST_AUDIO_DEVICE_STALL: the output device takes audio again "
                 "(%.1f s)\n", seconds);
    test.state = 2;
    std::lock_guard<std::mutex> lock(out.mutex);
    // During a suspend the device stays paused here, and starting it is left to ResumeAudioOutput.
    if (!cpu::IsSuspended()) sdl::ResumeAudioStreamDevice(stream);
  }
}

// Steps 7 and 8 of a tick with a device: the decision, and its lines.
uint32_t PaceWithDevice(PacingState& pacing, sdl::AudioStream stream, uint32_t& report_tick,
                        int64_t now, PacingTick& seen) {
  detail::OutputState& out = detail::Output();
  // 187 ticks of 5.33 ms make this about once a second, which is how a changed device buffer
  // reaches the queue target read below.
  if (++report_tick >= kDeviceReportTicks) {
    report_tick = 0;
    LogOutputDevice(false);
  }
  // A negative count becomes 0, and a partly played block is not counted: 20,000 bytes are 3
  // blocks.
  const int64_t queued = std::max(sdl::GetAudioStreamQueued(stream), 0) / int64_t{kBlockBytes};
  const uint32_t target = out.queue_target.load(std::memory_order_relaxed);
  const PacingDecision decision = DecidePacing(pacing, queued, target);
  seen.queued = queued;
  seen.target = target;
  out.stalled.store(pacing.stalled, std::memory_order_relaxed);
  // The decision says stalled on every tick of a stall; the test for 0 keeps the first tick's time
  // and prints the line once. With a target of 4 blocks the threshold is 94 ticks, or 0.5 s.
  if (decision.stalled && out.stall_start_ns.load(std::memory_order_relaxed) == 0) {
    out.stall_start_ns.store(now, std::memory_order_release);
    std::fprintf(stderr,
                 "[audio] the output device has taken no audio for %.1f s (%.0f ms queued): the "
                 "game's sound carries on, unheard, until it does\n",
                 StallThreshold(target) * 5'333'333.333 / 1e9,
                 queued * 1000.0 * kBlockFrames / kOutputRate);
  }
  if (decision.recovered) {
    // DecidePacing has already planned for an empty queue, so the stale audio must go before the
    // callbacks add new blocks. With a target of 4 it asks for 2 callbacks.
    sdl::ClearAudioStream(stream);
    // Back to 0, so that the next stall is reported anew and the hang report says the device is
    // taking audio.
    const int64_t began = out.stall_start_ns.exchange(0, std::memory_order_acq_rel);
    std::fprintf(stderr,
                 "[audio] the output device takes audio again after %.1f s (%llu frames dropped "
                 "in all)\n",
                 began == 0 ? 0.0 : (now - began) / 1e9,
                 static_cast<unsigned long long>(out.frames_dropped.load(std::memory_order_relaxed)));
  }
  return decision.callbacks;
}

void RunCallbacks(cpu::GuestContext& context, uint32_t count) {
  detail::OutputState& out = detail::Output();
  for (uint32_t i = 0; i < count; ++i) {
    // Tested before each callback, so a suspend that arrives during the first of two holds back
    // the second.
    if (cpu::IsSuspended()) return;
    if (const uint32_t callback = out.callback.load(std::memory_order_acquire)) {
      context.ppc.r3.u64 = out.argument_block.load(std::memory_order_acquire);
      // The checked road: an address without a host function is reported, never called.
      CallIndirect(context.ppc, kernel::g_guest_memory.base, callback);
    }
    // Counted without a client too, so the count and time show that the thread is alive even when
    // no guest code ran.
    out.render_callbacks.fetch_add(1, std::memory_order_relaxed);
    out.last_callback_ns.store(platform::MonotonicNs(), std::memory_order_relaxed);
  }
}

void ThreadEntry(void*) { AudioPacingThread(); }

}  // namespace

void SetPacingObserver(PacingObserver observer) {
  g_observer.store(observer, std::memory_order_release);
}

void StartAudioPacingThread() {
  platform::ThreadHandle thread;
  const int error = platform::StartThread(&thread, 0, ThreadEntry, nullptr);
  if (error != 0) {
    std::fprintf(stderr, "[audio] can't start the pacing thread (%s)\n",
                 error > 0 ? std::strerror(error) : "no reason given");
    diag::EndProcess(1);
  }
  platform::DetachThread(thread);
}

void AudioPacingThread() {
  cpu::GuestContext context(0);
  cpu::NameCurrentThread("dfmnw-audio");
  std::fprintf(stderr, "[audio] pacing: a high-resolution timer, %s\n",
               platform::RaiseAudioThreadPriority());
  const int64_t thread_start = platform::MonotonicNs();
  int64_t window_start = thread_start;
  PacingGrid grid;
  // The deadline and the clock offset must belong to the same moment. If a suspend falls between
  // the two readings, the offset differs or the game is still suspended, and the pair is taken
  // again; otherwise the first AdvanceGrid would shift the deadline by time it already includes.
  for (;;) {
    cpu::WaitWhileSuspended();
    const int64_t offset = cpu::GuestClockOffsetNs();
    grid.deadline = platform::MonotonicNs();
    if (!cpu::IsSuspended() && cpu::GuestClockOffsetNs() == offset) {
      grid.offset = offset;
      break;
    }
  }
  StallTest stall_test = ReadStallTest();
  uint32_t late_ticks = 0;
  double worst_late_ms = 0.0;
  uint32_t report_tick = 0;
  PacingState pacing;
  detail::OutputState& out = detail::Output();
  for (;;) {
    // The first deadline is the time just read, so the first tick comes at once.
    platform::PreciseSleep(grid.deadline);
    const int64_t now = platform::MonotonicNs();
    const double late_ms = (now - grid.deadline) / 1e6;
    if (late_ms >= kLateMs) {
      ++late_ticks;
      worst_late_ms = std::max(worst_late_ms, late_ms);
    }
    // The window restarts only when a line is printed. After a quiet minute, the first late tick
    // is therefore reported at once, as 1 tick in 60 s.
    if (late_ticks != 0 && now - window_start >= kStatisticsWindowNs) {
      std::fprintf(stderr,
                   "[audio] pacing: %u ticks woke an interval or more late in %.0f s (worst "
                   "%.1f ms)\n",
                   late_ticks, (now - window_start) / 1e9, worst_late_ms);
      window_start = now;
      late_ticks = 0;
      worst_late_ms = 0.0;
    }
    const sdl::AudioStream stream = out.stream.load(std::memory_order_acquire);
    RunStallTest(stall_test, stream, (now - thread_start) / 1e9);
    // The wait comes before the offset is read for AdvanceGrid. A suspend during the sleep or here
    // thus shows up as a changed offset, and the tick is skipped with its deadline moved, instead
    // of being caught up in a burst.
    cpu::WaitWhileSuspended();
    // Filled in before AdvanceGrid overwrites the deadline that this tick was due at.
    PacingTick seen{grid.deadline, now};
    if (!AdvanceGrid(grid, now, cpu::GuestClockOffsetNs())) continue;
    // Without a device there is no queue to steer by, so one callback a tick keeps the game at the
    // nominal 256 frames per interval, and seen.queued stays -1.
    seen.callbacks = stream == 0 ? 1 : PaceWithDevice(pacing, stream, report_tick, now, seen);
    if (PacingObserver observer = g_observer.load(std::memory_order_acquire)) observer(seen);
    RunCallbacks(context, seen.callbacks);
  }
}

}  // namespace apu
