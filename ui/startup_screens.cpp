#include "ui/startup_screens.h"

#include <imgui.h>

namespace ui {

std::optional<std::filesystem::path> RunInstaller(const Pump& pump) { return std::nullopt; }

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
bool CaptureBindingKey(const SDL_Event& event) { return false; }
bool IsCapturingButton() { return false; }

}  // namespace ui
