#pragma once
// "dfmnw-gpu-done": retires submissions in order, runs their completion jobs (early, through
// GPU events, where it can), keeps the latency and GPU-time totals, counts all-black presents
// and then tells the write guard which submission is complete. Jobs run with the slot mutex
// held and must take no renderer lock.

#include <atomic>
#include <cstdint>
#include <string>

#include "gpu/renderer/renderer.h"

namespace gpu::renderer {

// Never returns; set-up starts it detached.
void GpuDoneThread();

void RunWhenGpuDoneBody(GpuJob job);

// Totals read by the frame statistics.
struct GpuTimes {
  std::atomic<uint64_t> busyUs{0};
  std::atomic<uint64_t> executingNs{0};
};
GpuTimes& TheGpuTimes();

// The all-black check's counting, fed one present's answer at a time.
struct BlackCounts {
  uint64_t checked = 0;
  uint64_t blackTotal = 0;
  uint64_t blackWindow = 0;
  uint64_t linesPrinted = 0;
};
struct BlackPresent {
  uint64_t frame = 0;
  double time = 0;
  uint32_t draws = 0;
  uint32_t drawsWaiting = 0;
  uint32_t resolves = 0;
};
// The lines the answer gives, each with its newline.
std::string NoteBlackCheck(BlackCounts& counts, uint32_t litCount, const BlackPresent& present);

// The "[latency]" line's figures over one interval.
struct LatencyInterval {
  uint32_t retired = 0;
  double totalUs = 0;
  double maxUs = 0;
  double queueEmptyUs = 0;
  double intervalUs = 0;
  uint32_t sites[9] = {};
  uint32_t byEvent = 0;
  double byEventUs = 0;
  uint32_t atCompletion = 0;
  double atCompletionUs = 0;
  double queueLockUs = 0;
  double queueSubmitUs = 0;
};
std::string FormatLatencyLine(const LatencyInterval& interval);

}  // namespace gpu::renderer
