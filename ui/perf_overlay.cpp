/*
 * Keeps the gaps between presented pictures in a ring and draws figures from them. NoteFrameTime
 * writes one gap per call, FrameStatistics walks back from the newest, and the overlay shows its
 * result above a plot of the whole ring. They share one static ring without a lock, so they must
 * stay on one thread.
 */
#include "ui/perf_overlay.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "gpu/renderer/renderer.h"
#include "ui/imgui_shim.h"
#include "ui/testing.h"
#include "ui/ui_core.h"

namespace ui {
namespace {

constexpr uint32_t kRingSize = 180;
// Caps a single stall, so that it takes at least four samples to fill the second that
// FrameStatistics looks at.
constexpr float kMaxFrameMs = 250;

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Main thread only.
struct FrameRing {
  std::array<float, kRingSize> ms{};
  uint32_t next = 0;
  uint32_t count = 0;
  int64_t previous_ns = 0;  // 0 before the first call
  int64_t (*now)() = &SteadyNow;
};

FrameRing& Ring() {
  static FrameRing ring;
  return ring;
}

}  // namespace

void NoteFrameTime() {
  FrameRing& r = Ring();
  const int64_t now = r.now();
  if (r.previous_ns != 0) {
    // Subtracted as integers first, so no precision is lost on large clock values: 16,700,000 ns
    // becomes 16.7 ms.
    r.ms[r.next] = std::min(static_cast<float>(static_cast<double>(now - r.previous_ns) / 1e6), kMaxFrameMs);
    r.next = (r.next + 1) % kRingSize;
    r.count = std::min(r.count + 1, kRingSize);
  }
  r.previous_ns = now;
}

FrameStats FrameStatistics() {
  const FrameRing& r = Ring();
  FrameStats stats;
  float sum = 0;
  // The sum is tested before adding, so the sample that crosses the second still counts: at 16 ms
  // each, 62 make 992 and the 63rd brings 1008. At 240 fps the ring runs out first, after 0.75 s.
  for (uint32_t i = 0; i < r.count && sum < 1000; ++i) {
    // Adding kRingSize first keeps the unsigned index from going below zero: next = 0 and i = 0
    // give slot 179.
    const float ms = r.ms[(r.next + kRingSize - 1 - i) % kRingSize];
    sum += ms;
    stats.worst_ms = std::max(stats.worst_ms, ms);
    ++stats.samples;
  }
  if (stats.samples == 0) return stats;
  stats.average_ms = sum / static_cast<float>(stats.samples);
  // Gaps of zero length are possible with a coarse or test clock; they give 0 fps, not a division
  // by zero.
  stats.fps = stats.average_ms > 0 ? 1000 / stats.average_ms : 0;
  return stats;
}

void DrawPerformanceOverlay() {
  const float s = Scale();
  const FrameRing& r = Ring();
  const FrameStats stats = FrameStatistics();
  const gpu::renderer::FrameTimes renderer = gpu::renderer::GetFrameTimes();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + 16 * s, viewport->WorkPos.y + 16 * s), ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(0.62f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12 * s, 8 * s));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * s, 4 * s));
  shim::PushFontSize(shim::kFontOverlay);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing;
  if (ImGui::Begin("##perf", nullptr, kFlags)) {
    PushTextColor();
    ImGui::Text("%.0f fps", stats.fps);
    PopTextColor();
    ImGui::SameLine();
    ImGui::TextDisabled("%.1f ms  (worst %.1f)", stats.average_ms, stats.worst_ms);
    ImGui::Spacing();
    // Oldest first: once the ring is full the oldest sits where the next goes.
    const int offset = r.count == kRingSize ? static_cast<int>(r.next) : 0;
    // The fixed scale of 0 to 50 ms keeps heights comparable from frame to frame; longer gaps are
    // cut off at the top.
    ImGui::PlotLines("##frames", r.ms.data(), static_cast<int>(r.count), offset, nullptr, 0.0f, 50.0f,
                     ImVec2(220 * s, 36 * s));
    ImGui::Spacing();
    ImGui::TextDisabled("CPU render %.1f ms   GPU %.1f ms", renderer.cpMs, renderer.gpuMs);
    ImGui::TextDisabled("%.0f draws per frame", renderer.draws);
  }
  ImGui::End();
  shim::PopFontSize();
  ImGui::PopStyleVar(2);
}

// Replaces the whole ring, so the next NoteFrameTime only records a time again.
void ResetFrameTimesForTesting(int64_t (*now)()) { Ring() = FrameRing{.now = now != nullptr ? now : &SteadyNow}; }

}  // namespace ui
