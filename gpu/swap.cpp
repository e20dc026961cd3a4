// SWAP: the end of a guest frame. The front buffer goes to the renderer (or, when it can't
// take it, to video output after an idle wait), then the frame's statistics: the hitch
// report, a cost sample for the automatic frame rate every 30 frames and the two periodic
// lines. Frames are timed on the guest clock, so time spent suspended doesn't count.

#include <cstdio>
#include <cstdlib>

#include "diagnostics/timeline.h"
#include "gpu/cp_clock.h"
#include "gpu/executor.h"
#include "gpu/frame_statistics.h"
#include "gpu/register_file.h"
#include "gpu/renderer/renderer.h"
#include "gpu/type3_packet.h"
#include "runtime/apu/guest_clock.h"
#include "video/auto_frame_rate.h"
#include "video/stand_ins.h"

namespace gpu {
namespace {

constexpr uint32_t kRegFetchConstant0 = 0x4800;
constexpr uint64_t kSampleFrames = 30;
constexpr uint64_t kFrameLineFrames = 300;

// The remembered values of the last "[perf]" line.
PerfSnapshot& LastPerf() {
  static PerfSnapshot snapshot;
  return snapshot;
}

void HandOverFrontBuffer(uint32_t width, uint32_t height) {
  static const bool dumpFrames = std::getenv("DFMNW_DUMP_FRAMES") != nullptr;
  const uint32_t* fetch = Registers().values + kRegFetchConstant0;
  if (!dumpFrames && renderer::CaptureFrontBuffer(fetch, width, height, 0.0f, 0, 0)) return;
  renderer::SubmitAndWaitIdle();
  video::NoteFrontBuffer(fetch, width, height);
}

void Sample(FrameTiming& timing, int64_t now) {
  renderer::RenderCounters counters;
  renderer::SnapshotPassCounters(counters);
  const uint64_t busy = Clocks().busyTotal.load(std::memory_order_relaxed);
  const uint64_t draws = Executor().draws.load(std::memory_order_relaxed);
  renderer::FrameTimes times;
  times.cpMs = static_cast<float>(static_cast<double>(busy - timing.busyAtLastSample) / 1e6 / kSampleFrames);
  // A renderer without timestamp queries only knows its busy time.
  uint64_t gpuUs = counters.gpuExecutingUs - timing.gpuExecutingAtLastSample;
  if (gpuUs == 0) gpuUs = counters.gpuBusyUs - timing.gpuBusyAtLastSample;
  times.gpuMs = static_cast<float>(static_cast<double>(gpuUs) / 1e3 / kSampleFrames);
  times.draws = static_cast<float>(static_cast<double>(draws - timing.drawsAtLastSample) / kSampleFrames);
  renderer::SetFrameTimes(times);
  video::FrameSample sample;
  sample.seconds = static_cast<double>(now - timing.lastSampleNs) / 1e9;
  sample.frames = static_cast<int32_t>(kSampleFrames);
  sample.cpMs = times.cpMs;
  sample.gpuMs = times.gpuMs;
  sample.draws = times.draws;
  video::NoteFrameCosts(sample);
  timing.lastSampleNs = now;
  timing.busyAtLastSample = busy;
  timing.gpuExecutingAtLastSample = counters.gpuExecutingUs;
  timing.gpuBusyAtLastSample = counters.gpuBusyUs;
  timing.drawsAtLastSample = draws;
}

}  // namespace

void ExecuteSwap(const Type3Packet& packet) {
  HandOverFrontBuffer(packet[2], packet[3]);
  EventCounter.fetch_add(1);
  if (diag::TimelineArmed) diag::TimelineRecord(10, 0);
  ExecutorState& state = Executor();
  const uint64_t frame = state.frames.fetch_add(1) + 1;
  renderer::EndFrame(frame);

  FrameTiming& timing = state.timing;
  if (!timing.started) {
    timing.started = true;
    const int64_t now = apu::ReadGuestClockNs();
    timing.lastFrameNs = timing.lastSampleNs = now;
    timing.vblanksAtLastFrame = GuestVblanks.load();
    // The counts of the first sample and line run from the start, so the first 30 and 120
    // frames are counted whole; only the clock starts here.
    LastPerf() = PerfSnapshot{};
    LastPerf().guestNs = now;
  }
  AccountCpBusy();

  const int64_t now = apu::ReadGuestClockNs();
  const double frameMs = static_cast<double>(now - timing.lastFrameNs) / 1e6;
  if (frameMs > timing.worstFrameMs) timing.worstFrameMs = frameMs;
  const uint32_t vblanks = GuestVblanks.load();
  renderer::LogHitch(frame, frameMs, vblanks - timing.vblanksAtLastFrame);
  timing.vblanksAtLastFrame = vblanks;
  timing.lastFrameNs = now;

  if (frame % kSampleFrames == 0) Sample(timing, now);
  if (frame % kPerfFrames == 0) {
    PerfSnapshot current = TakePerfSnapshot(now, timing.worstFrameMs);
    std::fputs(FormatPerfLine(LastPerf(), current).c_str(), stderr);
    std::fputs(FormatGpuTimeLine(LastPerf(), current).c_str(), stderr);
    std::fputs(FormatCpTimeLine(LastPerf(), current).c_str(), stderr);
    LastPerf() = std::move(current);
    timing.worstFrameMs = 0;
  }
  if (frame == 1 || frame % kFrameLineFrames == 0) {
    renderer::RenderCounters totals;
    renderer::SnapshotPassCounters(totals);
    std::fputs(FormatFrameLine(frame, state.draws.load(), totals).c_str(), stderr);
  }
}

}  // namespace gpu
