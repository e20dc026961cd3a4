// The pacing thread for 60 s (or the seconds given as the first argument) on SDL's dummy driver
// with the sample's audio callback, against a bare loop of the precise sleep on the same
// 5,333,333 ns grid at the same raised priority, run alongside half a tick out of phase so
// that both meet the same machine. It prints the callbacks run a second on the monotonic clock
// against the nominal 187.5 (48,000 frames of 256), the blocks the device took in the same
// time (bytes drained / 6,144), the late ticks, the lateness of both loops and the queue
// depth's histogram, as the tick found it and after its callbacks.
//
// The pacing keeps the device's queue at its target, so the callbacks follow the device's own
// rate. SDL 2's dummy driver takes a 512-frame buffer every whole 10 ms (it truncates the
// buffer's 10.667 ms to milliseconds), up to 200 blocks a second; when the callbacks follow
// the device but miss the nominal rate, the line says the difference is the driver's.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/apu/audio_output.h"
#include "runtime/apu/audio_pacing.h"
#include "runtime/apu/audio_state.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "sample/title/scenarios.h"

namespace {

struct Recording {
  std::mutex mutex;
  bool on = false;
  std::vector<int64_t> late_ns;
  std::map<int64_t, uint64_t> depth;  // whole blocks queued as the tick found them -> ticks
  uint64_t within_target = 0;         // ticks with that depth within target ± 2
  uint64_t within_after = 0;          // ticks with the depth after their callbacks within it
  uint64_t callbacks = 0;
  int64_t last_deadline = 0;
};
Recording g_recording;

void Observe(const apu::PacingTick& tick) {
  std::lock_guard<std::mutex> lock(g_recording.mutex);
  if (!g_recording.on) return;
  g_recording.late_ns.push_back(tick.woke - tick.deadline);
  g_recording.last_deadline = tick.deadline;
  ++g_recording.depth[tick.queued];
  if (tick.queued >= int64_t{tick.target} - 2 && tick.queued <= int64_t{tick.target} + 2) {
    ++g_recording.within_target;
  }
  const int64_t after = tick.queued + tick.callbacks;
  if (after >= int64_t{tick.target} - 2 && after <= int64_t{tick.target} + 2) ++g_recording.within_after;
  g_recording.callbacks += tick.callbacks;
}

double Percentile(std::vector<int64_t> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))] / 1e6;
}

struct BareLoop {
  int64_t start;
  int64_t seconds;
  std::vector<int64_t> late_ns;
};

void RunBareLoop(void* raw) {
  auto* loop = static_cast<BareLoop*>(raw);
  platform::RaiseAudioThreadPriority();
  int64_t deadline = loop->start;
  while (deadline - loop->start < loop->seconds * 1'000'000'000) {
    deadline += apu::kTickNs;
    platform::PreciseSleep(deadline);
    loop->late_ns.push_back(platform::MonotonicNs() - deadline);
  }
}

int64_t QueuedBlocks() {
  const int queued = sdl::GetAudioStreamQueued(apu::detail::Output().stream.load());
  return std::max(queued, 0) / int64_t{apu::kBlockBytes};
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t seconds = argc > 1 ? std::atoll(argv[1]) : 60;
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  kernel::InitRuntimeHeaps();
  // The sample's callback submits through its import slot, as the loader would wire it.
  uint8_t* base = kernel::g_guest_memory.base;
  kernel::StoreBig32(base + sample::SlotOf(sample::kXAudioSubmitRenderDriverFrame),
                     sample::ThunkOf(sample::kXAudioSubmitRenderDriverFrame));
  const uint32_t record = kernel::ArenaAllocate(16, 16);
  kernel::StoreBig32(base + record, 0x821A0100);
  kernel::StoreBig32(base + record + 4, 0x5A0DC0DE);
  apu::SetPacingObserver(Observe);
  if (apu::RegisterRenderDriverClient(base + record, base + record + 8) != 0) return 1;
  if (apu::detail::Output().stream.load() == 0) {
    std::fprintf(stderr, "no output device\n");
    return 1;
  }
  platform::PreciseSleep(platform::MonotonicNs() + 2'000'000'000);  // settle
  // The reference's grid lies half a tick from the pacing thread's last deadline.
  int64_t last_deadline = 0;
  {
    std::lock_guard<std::mutex> lock(g_recording.mutex);
    g_recording.on = true;
  }
  const int64_t window_start = platform::MonotonicNs();
  const int64_t depth_before = QueuedBlocks();
  while (last_deadline == 0) {
    platform::PreciseSleep(platform::MonotonicNs() + 1'000'000);
    std::lock_guard<std::mutex> lock(g_recording.mutex);
    last_deadline = g_recording.last_deadline;
  }
  BareLoop bare{last_deadline + apu::kTickNs / 2, seconds, {}};
  platform::ThreadHandle thread;
  if (platform::StartThread(&thread, 0, RunBareLoop, &bare) != 0) return 1;
  platform::JoinThread(thread);
  {
    std::lock_guard<std::mutex> lock(g_recording.mutex);
    g_recording.on = false;
  }
  const int64_t depth_after = QueuedBlocks();
  const double window_s = (platform::MonotonicNs() - window_start) / 1e9;
  apu::UnregisterRenderDriverClient();

  std::lock_guard<std::mutex> lock(g_recording.mutex);
  const Recording& r = g_recording;
  const int64_t drained = static_cast<int64_t>(r.callbacks) + depth_before - depth_after;
  const uint64_t ticks = r.late_ns.size();
  const auto late = std::count_if(r.late_ns.begin(), r.late_ns.end(),
                                  [](int64_t ns) { return ns >= 5'333'333; });
  const double worst = ticks ? *std::max_element(r.late_ns.begin(), r.late_ns.end()) / 1e6 : 0;
  const double rate = r.callbacks / window_s;
  const double drain_rate = drained / window_s;
  const double off = 100.0 * (rate - 187.5) / 187.5;
  const double off_device = drained ? 100.0 * (static_cast<double>(r.callbacks) - drained) / drained : 0;
  const double p99 = Percentile(r.late_ns, 0.99);
  const double bare_p99 = Percentile(bare.late_ns, 0.99);
  const double within = ticks ? 100.0 * r.within_target / ticks : 0;
  const double within_after = ticks ? 100.0 * r.within_after / ticks : 0;
  const bool met = std::abs(off) <= 0.1;
  const char* verdict = met ? "met"
                        : std::abs(off_device) <= 0.1
                            ? "missed: the callbacks follow the device, whose drain is off the nominal "
                              "rate (the dummy driver sleeps whole milliseconds)"
                            : "missed: the pacing is off the device's rate";
  std::printf("pacing for %lld s on the dummy driver with the sample's callback:\n",
              static_cast<long long>(seconds));
  std::printf("  callbacks %llu in %.3f s on the monotonic clock: %.2f a second against the "
              "nominal 187.5, off by %+.3f %% (goal within 0.1 %%): %s\n",
              static_cast<unsigned long long>(r.callbacks), window_s, rate, off, verdict);
  std::printf("  blocks the device took %lld (%.2f a second): the callbacks off the device's "
              "rate by %+.3f %%\n",
              static_cast<long long>(drained), drain_rate, off_device);
  std::printf("  ticks %llu, late %lld, worst %.3f ms\n", static_cast<unsigned long long>(ticks),
              static_cast<long long>(late), worst);
  std::printf("  lateness p50 %.3f ms, p99 %.3f ms; bare loop p50 %.3f ms, p99 %.3f ms; p99 "
              "ratio %.2fx (goal <= 1.5x): %s\n",
              Percentile(r.late_ns, 0.5), p99, Percentile(bare.late_ns, 0.5), bare_p99,
              bare_p99 > 0 ? p99 / bare_p99 : 0.0, p99 <= 1.5 * bare_p99 ? "met" : "missed");
  std::printf("  queue depth within target +- 2 on %.3f %% of ticks as found, %.3f %% after "
              "their callbacks (goal 99.9 %%): %s, %s\n",
              within, within_after, within >= 99.9 ? "met" : "missed",
              within_after >= 99.9 ? "met" : "missed");
  std::printf("  depth histogram (blocks: ticks):");
  for (const auto& [blocks, count] : r.depth) {
    std::printf(" %lld: %llu", static_cast<long long>(blocks), static_cast<unsigned long long>(count));
  }
  std::printf("\n");
  return 0;
}
