#include "ui/startup_screens.h"

#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <cstdio>


namespace ui {
namespace {

std::atomic<uint64_t> g_shot_requests{0};

}  // namespace

std::optional<std::filesystem::path> RunInstaller(const Pump& pump) { return std::nullopt; }

void RequestShot() { g_shot_requests.fetch_add(1, std::memory_order_relaxed); }

bool TakeShotRequest() {
  uint64_t count = g_shot_requests.load(std::memory_order_relaxed);
  while (count != 0 &&
         !g_shot_requests.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
  }
  return count != 0;
}

void RunScriptedKeys() {}
void UpdateCursor() {}

void DrawSettingsMenu() {
  const float s = Scale();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                                 viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(720 * s, 420 * s), ImGuiCond_Always);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin("Settings", nullptr, kFlags)) DrawTitle("Settings", "F1 / Back + Start");
  ImGui::End();
}

void ResetSettingsMenu() {}
void CancelQuitPrompt() {}

}  // namespace ui
