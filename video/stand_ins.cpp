#include "video/stand_ins.h"

#include <atomic>
#include <cstdio>

#include "settings/descriptor.h"
#include "settings/store.h"
#include "video/video_output.h"

namespace video {

PresentWaitTarget& PresentTarget() {
  static PresentWaitTarget target;
  return target;
}

void ClearPresentWaitTarget() {
  PresentWaitTarget& target = PresentTarget();
  std::lock_guard lock(target.mutex);
  target.swapchain = VK_NULL_HANDLE;
  target.generation = 0;
}

PresentQueue& Presents() {
  static PresentQueue queue;
  return queue;
}

void DropPresentsOfGeneration(uint64_t) { std::lock_guard lock(Presents().mutex); }

void PresentThreadMain() {}

namespace {

std::mutex g_sample_mutex;
FrameSample g_last_sample;
constexpr int kAutomaticRateStart = 60;

}  // namespace

void NoteFrameCosts(const FrameSample& sample) {
  std::lock_guard lock(g_sample_mutex);
  g_last_sample = sample;
}

FrameSample LastFrameSample() {
  std::lock_guard lock(g_sample_mutex);
  return g_last_sample;
}

int FrameRateTarget() {
  const double setting = settings::GetValue(settings::ids::kFrameRate);
  return setting != 0 ? static_cast<int>(setting) : kAutomaticRateStart;
}

std::string AutoFrameRateSuffix() {
  if (settings::GetValue(settings::ids::kFrameRate) != 0) return {};
  return " | auto " + std::to_string(kAutomaticRateStart) + " fps";
}

void NoteFrontBuffer(const uint32_t* fetch, uint32_t width, uint32_t height) {
  static std::atomic<bool> noted{false};
  if (noted.exchange(true)) return;
  std::fprintf(stderr, "[video] first front buffer: %ux%u, fetch %08X %08X %08X %08X %08X %08X, window %s\n", width,
               height, fetch[0], fetch[1], fetch[2], fetch[3], fetch[4], fetch[5], HasWindow() ? "yes" : "no");
}

PresentCountsRecord PresentCounts() { return {}; }

PresenterTotals PresenterSnapshot() { return {}; }

}  // namespace video
