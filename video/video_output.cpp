// Video output without a window yet: Init opens nothing, so the program runs as when the
// window can't be made; the frame loop's per-frame duties already run.

#include "video/video_output.h"

#include <atomic>
#include <cstdlib>

#include "runtime/kernel/guest_memory.h"
#include "video/display_gamma.h"
#include "video/suspend.h"

namespace video {
namespace {
std::atomic<bool> g_running{false};
std::atomic<bool> g_visible{true};
std::atomic<uint64_t> g_vblanks{0};
}  // namespace

bool Init() {
  const char* headless = std::getenv("DFMNW_HEADLESS");
  if (headless != nullptr && headless[0] == '1') return false;
  // No window, Vulkan device or presenter is made in this build.
  return false;
}

bool PumpFrame() {
  ReportAfterResume();
  kernel::EmptyMemoryHook();
  DeliverSuspendTestEvents();
  return g_running.load();
}

void Shutdown() {
  std::lock_guard lock(VideoMutex());
  if (Vulkan().graphics_queue != VK_NULL_HANDLE) vkQueueWaitIdle(Vulkan().graphics_queue);
  g_running.store(false);
}

bool IsRunning() { return g_running.load(); }

VulkanContext& Vulkan() {
  static VulkanContext context;
  return context;
}

bool IsVisible() { return g_visible.load(std::memory_order_relaxed); }
void SetVisible(bool visible) { g_visible.store(visible, std::memory_order_relaxed); }

SwapchainState& Swapchain() {
  static SwapchainState state;
  return state;
}

void PauseSwapchainWatch(SwapchainState& state) { state.active = false; }

void ResumeSwapchainWatch(SwapchainState& state) {
  if (state.highest_frame_count < state.frame_count) state.highest_frame_count = state.frame_count;
  if (state.frame_count != 0) state.active = true;
}

double RefreshGridStatistics::VblankPeriodNs() {
  std::lock_guard lock(mutex_);
  return nominal_period_ns_;
}

RefreshGridStatistics& RefreshGridStats() {
  static RefreshGridStatistics stats;
  return stats;
}

int RefreshesPerFrame() { return 1; }

void NoteVblank() { g_vblanks.fetch_add(1, std::memory_order_relaxed); }

uint64_t VblankCount() { return g_vblanks.load(std::memory_order_relaxed); }

std::mutex& VideoMutex() {
  static std::mutex mutex;
  return mutex;
}

// No gamma ramp is applied yet: the guest's gamma registers only reach the register file.
namespace {
std::atomic<void (*)(uint32_t, uint32_t)> g_gamma_observer{nullptr};
}  // namespace

void WriteGammaRegister(uint32_t index, uint32_t value) {
  if (auto* observer = g_gamma_observer.load()) observer(index, value);
}

void SetGammaObserverForTesting(void (*observer)(uint32_t, uint32_t)) { g_gamma_observer.store(observer); }

}  // namespace video
