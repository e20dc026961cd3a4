// The shown toast's window: bottom centre of the work area, sized to its text, taking neither
// input nor focus.
#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "ui/toasts.h"
#include "ui/ui_core.h"

namespace ui {

void DrawToast(const std::string& text, float clear_below) {
  const float s = Scale();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 pos = viewport->WorkPos;
  const ImVec2 size = viewport->WorkSize;
  // The size its text gives, set here: a new auto-sized window would be hidden in its first
  // frame to measure itself.
  const ImVec2 padding(16 * s, 8 * s);
  const float wrap_x = size.x - 48 * s;
  const ImVec2 text_size = ImGui::CalcTextSize(text.c_str(), text.c_str() + text.size(), false, wrap_x - padding.x);
  const float height = text_size.y + 2 * padding.y;
  const float work_bottom = pos.y + size.y;
  float bottom = work_bottom - 16 * s;
  // Over a panel's bottom edge the toast would hide what the panel shows there: down into the
  // middle of the gap under the panel, never below the work area.
  if (clear_below > 0 && bottom - height < clear_below) {
    bottom = std::min(work_bottom, clear_below + (work_bottom - clear_below + height) * 0.5f);
  }
  ImGui::SetNextWindowPos(ImVec2(pos.x + size.x * 0.5f, bottom), ImGuiCond_Always, ImVec2(0.5f, 1.0f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(size.x - 32 * s, FLT_MAX));
  ImGui::SetNextWindowSize(ImVec2(text_size.x + 2 * padding.x, height), ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing;
  if (ImGui::Begin("##toast", nullptr, kFlags)) {
    ImGui::PushTextWrapPos(wrap_x);
    // Unformatted: a "%" shows as it is.
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
    ImGui::PopTextWrapPos();
  }
  ImGui::End();
  ImGui::PopStyleVar();
}

}  // namespace ui
