/*
 * Overwrites ImGui's current style in place: the stock dark colours first, then this UI's sizes
 * and its own colours on top. Sizes are assigned outright rather than multiplied, so another call
 * puts these fields back to their unscaled values. Colour slots not named here keep the dark
 * theme's values.
 */
#include "ui/ui_style.h"

#include <imgui.h>

#include <initializer_list>

#include "ui/imgui_shim.h"

namespace ui {

void ApplyStyle() {
  // This must come first, because it writes the colour table and would undo the assignments below.
  // It leaves sizes alone, so a size field not set here keeps what it had.
  ImGui::StyleColorsDark();
  ImGuiStyle& s = ImGui::GetStyle();
  s.WindowPadding = ImVec2(18, 16);
  s.WindowRounding = 6;
  s.WindowBorderSize = 1;
  s.WindowTitleAlign = ImVec2(0.5f, 0.5f);
  s.ChildRounding = 4;
  s.PopupRounding = 4;
  s.FramePadding = ImVec2(16, 7);
  s.FrameRounding = 4;
  s.FrameBorderSize = 0;
  s.ItemSpacing = ImVec2(10, 8);
  s.ItemInnerSpacing = ImVec2(8, 6);
  s.ScrollbarSize = 12;
  s.ScrollbarRounding = 4;
  s.GrabRounding = 3;
  s.TabRounding = 4;
  s.SelectableTextAlign = ImVec2(0.0f, 0.5f);

  // Both helpers fix the hue and leave only the opacity to the caller, so states of one control
  // differ in strength, not in colour.
  const auto accent = [](float a) { return ImVec4(kAccent[0], kAccent[1], kAccent[2], a); };
  const auto tint = [](float a) { return ImVec4(128 / 255.0f, 208 / 255.0f, 224 / 255.0f, a); };
  ImVec4* c = s.Colors;
  c[ImGuiCol_Text] = ImVec4(0.93f, 0.94f, 0.96f, 1);
  c[ImGuiCol_TextDisabled] = ImVec4(0.56f, 0.59f, 0.64f, 1);
  // The title bar shares the window's colour in all its states, so it doesn't change when focus
  // moves.
  for (ImGuiCol slot : std::initializer_list<ImGuiCol>{ImGuiCol_WindowBg, ImGuiCol_TitleBg, ImGuiCol_TitleBgActive, ImGuiCol_TitleBgCollapsed})
    c[slot] = ImVec4(0.055f, 0.065f, 0.085f, 0.95f);
  // Zero alpha lets the window's background show through child regions and unselected tabs.
  for (ImGuiCol slot : std::initializer_list<ImGuiCol>{ImGuiCol_ChildBg, ImGuiCol_BorderShadow, ImGuiCol_Tab, shim::kColTabDimmed})
    c[slot] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = ImVec4(0.07f, 0.08f, 0.10f, 0.98f);
  c[ImGuiCol_Border] = ImVec4(1, 1, 1, 0.08f);
  // Buttons and input frames look alike at rest; they part below, where frames turn a lighter grey
  // and buttons take the tint.
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = ImVec4(0.11f, 0.125f, 0.15f, 1);
  c[ImGuiCol_FrameBgHovered] = ImVec4(0.16f, 0.18f, 0.21f, 1);
  c[ImGuiCol_FrameBgActive] = ImVec4(0.20f, 0.22f, 0.26f, 1);
  c[ImGuiCol_ScrollbarBg] = ImVec4(1, 1, 1, 0.06f);
  c[ImGuiCol_ScrollbarGrab] = ImVec4(1, 1, 1, 0.35f);
  c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(1, 1, 1, 0.50f);
  c[ImGuiCol_ScrollbarGrabActive] = accent(0.80f);
  c[ImGuiCol_SliderGrab] = accent(0.85f);
  // The tab's selected overline has no slot in this ImGui.
  for (ImGuiCol slot : std::initializer_list<ImGuiCol>{ImGuiCol_CheckMark, ImGuiCol_SliderGrabActive, ImGuiCol_PlotLines,
                        ImGuiCol_PlotHistogram, shim::kColNavCursor})
    c[slot] = accent(1);
  c[ImGuiCol_ButtonHovered] = tint(0.30f);
  c[ImGuiCol_ButtonActive] = tint(0.55f);
  c[ImGuiCol_Header] = tint(0.22f);
  c[ImGuiCol_HeaderHovered] = tint(0.16f);
  c[ImGuiCol_HeaderActive] = tint(0.32f);
  c[ImGuiCol_TabHovered] = tint(0.25f);
  c[shim::kColTabSelected] = tint(0.22f);
  c[shim::kColTabDimmedSelected] = tint(0.15f);
  c[ImGuiCol_TextSelectedBg] = tint(0.35f);
  c[ImGuiCol_Separator] = ImVec4(1, 1, 1, 0.10f);
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.55f);
}

}  // namespace ui
