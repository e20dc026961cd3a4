/*
 * Shows release notes as a screen that is redrawn each frame until it is dismissed. ShowWhatsNew
 * parses the text once into a shared Note and installs a function that hands it to DrawNote.
 * DrawNote also writes to the Note: it measures the content in one frame to size the scrolling
 * region in the next, and drops the focus request after the first full draw. Closing removes the
 * screen.
 */
#include "ui/whats_new.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "ui/imgui_shim.h"
#include "ui/panel_frame.h"
#include "ui/ui_core.h"

namespace ui {
namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                         ImGuiWindowFlags_NoSavedSettings;

void DrawNote(Note& note) {
  const float s = Scale();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float max_height = std::min(640 * s, viewport->WorkSize.y - 32 * s);
  PlaceCentredPanel(PanelWidth(760), max_height, note.focus_pending);
  if (!ImGui::Begin("What's new", nullptr, kPanelFlags)) {
    // ImGui needs End after Begin even when Begin returns false; EndChild below follows the same
    // rule.
    ImGui::End();
    return;
  }
  DrawTitle(note.title.c_str(), nullptr);
  ImGui::Spacing();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float line = ImGui::GetTextLineHeightWithSpacing();
  // What is left under the title once the OK row, its spacing and the bottom padding are set
  // aside.
  const float room = max_height - ImGui::GetCursorPosY() -
                     (ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y) - style.WindowPadding.y;
  // The measured height is 0 in the first frame, which gives one line. The upper bound is at least
  // three lines, so it stays above the lower one, as std::clamp requires, even on a very short
  // display.
  const float height = std::clamp(note.content_height, line, std::max(3 * line, room));
  if (ImGui::BeginChild("entry", ImVec2(0, height))) {
    DrawStyledLines(note.lines);
    // The cursor ends one item spacing below the last line.
    note.content_height = ImGui::GetCursorPosY() - style.ItemSpacing.y;
    ScrollByHeldKeys(line);
  }
  ImGui::EndChild();
  ImGui::Spacing();
  const bool ok = OkRow(note.focus_pending);
  // Cleared only after both the panel's placement and the OK row have read it.
  note.focus_pending = false;
  const char* how = ok ? "OK" : ClosingKey();
  ImGui::End();
  if (how == nullptr) return;
  std::fprintf(stderr, "[ui] What's new closed (%s)\n", how);
  // Nothing may use `note` after this, since replacing the screen function can release the last
  // pointer to it.
  SetScreen(nullptr);
}

}  // namespace

void ShowWhatsNew(std::string_view version) {
  if (!IsReady()) {
    std::fprintf(stderr, "[ui] What's new: no UI to show it in\n");
    return;
  }
  auto note = std::make_shared<Note>();
  note->title = "Updated to v" + std::string(version);
  note->lines = ParseMarkdownLines(WhatsNewText());
  // Leaving before SetScreen keeps whatever screen is already up.
  if (note->lines.empty()) return;
  std::fprintf(stderr, "[ui] What's new: v%.*s (%zu lines)\n", static_cast<int>(version.size()), version.data(),
               note->lines.size());
  SetScreen([note] { DrawNote(*note); });
}

}  // namespace ui
