/*
 * Shared pieces that a panel calls anew each frame, in ImGui's immediate mode. PlaceCentredPanel
 * comes before the panel's Begin; the rest draw into the current window or read this frame's keys.
 * Nothing is stored here: the caller keeps the focus-pending flag, passes it in and clears it once
 * the focus has been taken.
 */
#include "ui/panel_frame.h"

#include <imgui.h>

#include <algorithm>

#include "ui/imgui_shim.h"
#include "ui/ui_core.h"

namespace ui {

// At scale 1.5 in a work area 1280 wide, 900 points ask for 1350 and get 1280 − 48 = 1232.
float PanelWidth(float points) {
  const float s = Scale();
  return std::min(points * s, ImGui::GetMainViewport()->WorkSize.x - 32 * s);
}

void PlaceCentredPanel(float width, float max_height, bool focus_pending) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                                 viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Equal minimum and maximum widths fix the width, while the height follows the content up to
  // max_height.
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
  RightAlignedHint("A or B: close");
  return activated;
}

void RightAlignedHint(const char* hint) {
  ImGui::SameLine();
  // The cursor already stands after the last item: at 200 with 300 left the edge is 500, so a hint
  // 120 wide starts at 380.
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - ImGui::CalcTextSize(hint).x));
  ImGui::TextDisabled("%s", hint);
}

const char* ClosingKey() {
  using shim::Key;
  // Tested first, so B or Esc wins over Start in the same frame.
  if (shim::IsPressed(Key::GamepadFaceRight, false) || shim::IsPressed(Key::Escape, false)) return "B or Esc";
  if (shim::IsPressed(Key::GamepadStart, false)) return "Start";
  return nullptr;
}

void DrawStyledLines(const std::vector<StyledLine>& lines) {
  for (const StyledLine& line : lines) {
    switch (line.style) {
      case 1:
        ImGui::Bullet();
        ImGui::TextWrapped("%s", line.text.c_str());
        break;
      case 2:
        PushTextColor();
        ImGui::TextWrapped("%s", line.text.c_str());
        PopTextColor();
        break;
      case 3:
        ImGui::Spacing();
        break;
      // An unknown style still shows its text, as a plain paragraph.
      default:
        ImGui::TextWrapped("%s", line.text.c_str());
        break;
    }
  }
}

void ScrollByHeldKeys(float line_height) {
  using shim::Key;
  const bool down = shim::IsDown(Key::GamepadDpadDown) || shim::IsDown(Key::GamepadLStickDown) ||
                    shim::IsDown(Key::DownArrow);
  const bool up =
      shim::IsDown(Key::GamepadDpadUp) || shim::IsDown(Key::GamepadLStickUp) || shim::IsDown(Key::UpArrow);
  // SetScrollY only sets a target for the next Begin and GetScrollY still gives the old position,
  // so with both directions held the second call replaces the first and the view goes up.
  if (down) ImGui::SetScrollY(ImGui::GetScrollY() + line_height / 2);
  if (up) ImGui::SetScrollY(ImGui::GetScrollY() - line_height / 2);
}

int LeftRightStep() {
  using shim::Key;
  int step = 0;
  if (shim::IsPressed(Key::GamepadDpadLeft) || shim::IsPressed(Key::GamepadLStickLeft) ||
      shim::IsPressed(Key::LeftArrow)) {
    step = -1;
  }
  if (shim::IsPressed(Key::GamepadDpadRight) || shim::IsPressed(Key::GamepadLStickRight) ||
      shim::IsPressed(Key::RightArrow)) {
    step = 1;
  }
  return step;
}

}  // namespace ui
