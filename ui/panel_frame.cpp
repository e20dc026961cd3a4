#include "ui/panel_frame.h"

#include <imgui.h>

#include <algorithm>

#include "ui/imgui_shim.h"
#include "ui/ui_core.h"

namespace ui {

float PanelWidth(float points) {
  const float s = Scale();
  return std::min(points * s, ImGui::GetMainViewport()->WorkSize.x - 32 * s);
}

void PlaceCentredPanel(float width, float max_height, bool focus_pending) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                                 viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, max_height));
  if (focus_pending || !ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow)) ImGui::SetNextWindowFocus();
}

bool PanelButton(const char* label, bool focus_pending) {
  const bool activated = ImGui::Button(label);
  // 1.86's SetKeyboardFocusHere never reaches a button: it takes the focus itself.
  if (focus_pending) shim::SetFocusID(shim::GetItemID());
  return activated;
}

bool OkRow(bool focus_pending) {
  const bool activated = PanelButton("OK", focus_pending);
  constexpr const char* kHint = "A or B: close";
  ImGui::SameLine();
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - ImGui::CalcTextSize(kHint).x));
  ImGui::TextDisabled("%s", kHint);
  return activated;
}

const char* ClosingKey() {
  using shim::Key;
  if (shim::IsPressed(Key::GamepadFaceRight, false) || shim::IsPressed(Key::Escape, false)) return "B or Esc";
  if (shim::IsPressed(Key::GamepadStart, false)) return "Start";
  return nullptr;
}

}  // namespace ui
