// Audio output without a device yet: nothing plays, no render callback runs and nothing is
// queued; pausing and resuming only keep the paused state.

#include "runtime/apu/audio_output.h"

#include <atomic>

#include "runtime/cpu/suspend_gate.h"

namespace apu {
namespace {
std::atomic<bool> g_paused{false};
std::atomic<uint64_t> g_render_callbacks{0};
}  // namespace

void PauseAudioOutput() { g_paused.store(true, std::memory_order_relaxed); }

void ResumeAudioOutput() {
  if (cpu::IsSuspended()) return;
  g_paused.store(false, std::memory_order_relaxed);
}

uint64_t GetRenderCallbackCount() { return g_render_callbacks.load(std::memory_order_relaxed); }

double GetQueuedMilliseconds() { return 0.0; }

}  // namespace apu
