/*
 * Shows a start-up failure and blocks until it is dismissed, with the caller's pump running the
 * window meanwhile. Frames reach DrawStartupError through the callback given to SetScreen, and it
 * answers through the closed flag of a state that lives on RunStartupError's stack.
 */
#include "ui/startup_error.h"

#include <imgui.h>

#include <cstdio>

#include "ui/panel_frame.h"
#include "ui/ui_core.h"

namespace ui {
namespace {

struct StartupError {
  std::string title;
  std::vector<std::string> lines;
  std::string note;
  // True until the panel has been drawn once, so the Quit button asks for the focus in the first
  // frame only.
  bool focus_pending = true;
  bool closed = false;
};

// A scroll bar may appear when the text is taller than the limit.
constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;

void DrawStartupError(StartupError& state) {
  const float s = Scale();
  PlaceCentredPanel(PanelWidth(760), ImGui::GetMainViewport()->WorkSize.y - 32 * s, state.focus_pending);
  ImGui::Begin("Can't start", nullptr, kFlags);
  DrawTitle(state.title.c_str(), nullptr);
  ImGui::Spacing();
  ImGui::PushTextWrapPos(0);
  for (size_t i = 0; i < state.lines.size(); ++i) {
    if (i > 0) ImGui::Dummy(ImVec2(0, 8 * s));
    ImGui::TextWrapped("%s", state.lines[i].c_str());
  }
  if (!state.note.empty()) {
    ImGui::Dummy(ImVec2(0, 12 * s));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", state.note.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 8 * s));
  // The button comes first because || stops early: asking for the key first would leave the button
  // undrawn in the frame a key closes the panel.
  if (PanelButton("Quit", state.focus_pending) || ClosingKey() != nullptr) state.closed = true;
  state.focus_pending = false;
  ImGui::End();
}

}  // namespace

void RunStartupError(const std::string& title, const std::vector<std::string>& lines, const std::string& note,
                     const Pump& pump) {
  if (!IsReady()) return;
  StartupError state{title, lines, note};
  SetScreen([&state] { DrawStartupError(state); });
  std::fprintf(stderr, "[ui] showing \"%s\" (%s)\n", title.c_str(), "until it is closed");
  while (!state.closed && pump()) {
  }
  // The callback holds a reference to the local state, so it must be gone before this function
  // returns.
  SetScreen(nullptr);
  std::fprintf(stderr, "[ui] \"%s\" closed\n", title.c_str());
}

}  // namespace ui
