// The Controls page's rows inside the menu's table, their help and the page's hint.
#include <SDL2/SDL_gamecontroller.h>
#include <imgui.h>

#include <algorithm>
#include <string>

#include "settings/store.h"
#include "ui/controls_page.h"
#include "ui/imgui_shim.h"
#include "ui/settings_menu.h"
#include "ui/settings_page_rows.h"
#include "ui/settings_rows.h"
#include "ui/ui_core.h"
#include "user/input.h"
#include "user/input_steps.h"

namespace ui {
namespace {

using shim::Key;

// Setting id of the first controller row. Row j shows setting 108 + j, so these ids must run
// without a gap in the order of the layout's actions, and the key settings' ids must stay below
// 108: DrawBindingHelp tells the two kinds apart by this bound alone.
constexpr settings::Id kFirstPadSetting = 108;

ImU32 AccentColor() { return ImGui::GetColorU32(ImGuiCol_PlotLines); }

// The value space of f + 2·FH on the row's middle line; returns its left edge.
float ReserveValueSpace(const RowFrame& row, float f) {
  ImGui::TableNextColumn();
  const float fh = ImGui::GetFrameHeight();
  // Moves the cursor up or down so that an item one frame height tall sits centred on the row's
  // middle.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row.middle - fh * 0.5f));
  const float x = ImGui::GetCursorScreenPos().x;
  // The cells are painted through the draw list, which takes no layout space, so this dummy claims
  // it: f for the value and one frame height of margin on either side.
  ImGui::Dummy(ImVec2(f + 2 * fh, fh));
  return x;
}

// Centres the text in its cell: a 60 wide text in a 100 wide cell starts at x + 20. A text wider
// than the cell spills over both sides equally, nothing clips it here.
void DrawKeyCell(const char* text, float x, float width, float middle, ImU32 color, bool underline) {
  const float s = Scale();
  const ImVec2 size = ImGui::CalcTextSize(text);
  const ImVec2 at(x + (width - size.x) * 0.5f, CenteredTextY(middle));
  ImDrawList* list = ImGui::GetWindowDrawList();
  shim::DrawListText(list, at, color, text);
  if (underline) {
    const float y = at.y + size.y + 2 * s;
    list->AddLine(ImVec2(at.x, y), ImVec2(at.x + size.x, y), color, s);
  }
}

// Gathers the frame's input, hands it to StepKeyRow and then draws both cells from the menu state
// and the stored values, so what the step changed already shows in the same frame.
void DrawKeyRow(int index, float f) {
  const SettingsMenuState& m = Menu();
  const input::KeyAction& action = input::kKeyActions[index];
  const settings::Id ids[2] = {action.first_key, action.second_key};
  ImGui::PushID(action.first_key);
  const RowFrame row = BeginRow();
  if (row.focused || (row.hovered && !HelpNoted())) Menu().help_row = action.first_key;
  DrawRowLabel(row, settings::Get(action.first_key).label);
  const float s = Scale();
  const float fh = ImGui::GetFrameHeight();
  // Two equal cells with a gap of 12 scaled pixels: with f = 212 and a scale of 1 each cell is 100
  // wide and the second starts at x + 112. ControlsValueWidth counts the same gap, so change both
  // together.
  const float cell = (f - 12 * s) / 2;
  const float x = ReserveValueSpace(row, f) + fh;
  const float cell_x[2] = {x, x + cell + 12 * s};

  KeyRowInput input;
  input.focused = row.focused;
  input.pressed = row.pressed;
  input.clicked = row.pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  if (input.clicked) {
    const float mouse = ImGui::GetIO().MousePos.x;
    // A click in the gap or the margins matches neither cell and leaves clicked_cell at -1.
    for (int c = 0; c < 2; ++c) {
      if (mouse >= cell_x[c] && mouse < cell_x[c] + cell) input.clicked_cell = c;
    }
  }
  // These keys are read for the whole window and not for this row; input.focused is what ties them
  // to it.
  input.left = shim::IsPressed(Key::GamepadDpadLeft) || shim::IsPressed(Key::GamepadLStickLeft) ||
               shim::IsPressed(Key::LeftArrow);
  input.right = shim::IsPressed(Key::GamepadDpadRight) || shim::IsPressed(Key::GamepadLStickRight) ||
                shim::IsPressed(Key::RightArrow);
  input.clear = shim::IsPressed(Key::GamepadFaceUp, false) || shim::IsPressed(Key::Backspace, false);
  input.restore = shim::IsPressed(Key::GamepadFaceLeft, false) || shim::IsPressed(Key::Delete, false);
  StepKeyRow(index, input);

  for (int c = 0; c < 2; ++c) {
    const bool waiting = m.key_capture == ids[c];
    const bool chosen = row.focused && m.key_column == c;
    const double value = settings::StoredValue(ids[c]);
    const std::string text = waiting ? "Press a key" : KeyNameText(value);
    // Waiting or chosen wins over the dimmed colour, so a chosen cell with a stored 0 is still
    // drawn in the accent colour.
    const ImU32 color = waiting || chosen ? AccentColor()
                        : value == 0      ? ImGui::GetColorU32(ImGuiCol_TextDisabled)
                                          : ImGui::GetColorU32(ImGuiCol_Text);
    DrawKeyCell(text.c_str(), cell_x[c], cell, row.middle, color, chosen);
  }
  ImGui::PopID();
}

// Calls no BeginRow, so the heading has no focus, press or help of its own.
void DrawHeadingRow() {
  const float s = Scale();
  ImGui::TableNextRow(ImGuiTableRowFlags_None, RowHeight());
  ImGui::TableNextColumn();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  shim::DrawListText(ImGui::GetWindowDrawList(), ImVec2(top.x + 16 * s, CenteredTextY(top.y + RowHeight() * 0.5f)),
                     AccentColor(), "Controller");
}

void DrawPadRow(int row_index, float f) {
  const settings::Descriptor& d = settings::Get(static_cast<settings::Id>(kFirstPadSetting + row_index));
  ImGui::PushID(d.id);
  const RowFrame row = BeginRow();
  if (row.focused || (row.hovered && !HelpNoted())) Menu().help_row = d.id;
  DrawRowLabel(row, d.label);
  PadRowInput input;
  input.focused = row.focused;
  input.pressed = row.pressed;
  input.clicked = row.pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  // Start and Escape are passed on only to the row that waits for a button; for the others both
  // stay false.
  if (Menu().button_capture == row_index) {
    SDL_GameController* pad = input::CurrentGamepad();
    input.start_held = pad != nullptr && SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_START) != 0;
    input.escape = shim::IsPressed(Key::Escape, false);
  }
  input.restore = shim::IsPressed(Key::GamepadFaceLeft, false) || shim::IsPressed(Key::Delete, false);
  input.held = HeldPadButtons();
  StepPadRow(row_index, input);

  const float fh = ImGui::GetFrameHeight();
  const float x = ReserveValueSpace(row, f) + fh;
  // Read again after StepPadRow, which may have begun or ended the wait; a value taken before it
  // would show the old text for one frame.
  const bool waiting = Menu().button_capture == row_index;
  const char* text = waiting ? "Press a button" : patches::kLayoutInputs[CurrentPadLayout()[row_index]].label;
  DrawRowValue(x, f, row.middle, text, waiting || row.focused);
  ImGui::PopID();
}

// An empty second line is drawn as a space, so the help keeps its height when the line comes and
// goes.
void DrawHelpLines(const HelpLines& lines, bool wrap_second) {
  if (lines.accent) {
    PushTextColor();
    ImGui::TextWrapped("%s", lines.first.c_str());
    PopTextColor();
  } else {
    ImGui::TextWrapped("%s", lines.first.c_str());
  }
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  if (wrap_second) {
    ImGui::TextWrapped("%s", lines.second.empty() ? " " : lines.second.c_str());
  } else {
    ImGui::TextUnformatted(lines.second.empty() ? " " : lines.second.c_str());
  }
  ImGui::PopStyleColor();
}

}  // namespace

// One width for both columns, measured over the stored keys and the two fixed texts, so that
// starting a capture or clearing a key does not make the column jump.
float KeyColumnWidth() {
  float widest = std::max(ImGui::CalcTextSize("none").x, ImGui::CalcTextSize("Press a key").x);
  for (settings::Id id = settings::ids::kFirstKey; id <= settings::ids::kLastKey; ++id) {
    widest = std::max(widest, ImGui::CalcTextSize(KeyNameText(settings::StoredValue(id)).c_str()).x);
  }
  return widest;
}

// The widest thing the value column can show, plus 24 scaled pixels. With key columns of 90 and a
// scale of 1 the keys need 192 and the result is at least 216; passed on as f, that gives
// DrawKeyRow cells of 102.
float ControlsValueWidth() {
  const float s = Scale();
  float widest = 2 * KeyColumnWidth() + 12 * s;
  for (const char* text : {"Press a button", "Default", "Reset"}) widest = std::max(widest, ImGui::CalcTextSize(text).x);
  for (const patches::LayoutInput& input : patches::kLayoutInputs) {
    widest = std::max(widest, ImGui::CalcTextSize(input.label).x);
  }
  return 24 * s + widest;
}

void DrawControlsRows(float f) {
  for (int i = 0; i < static_cast<int>(input::kKeyActions.size()); ++i) DrawKeyRow(i, f);
  DrawHeadingRow();
  for (int j = 0; j < patches::kLayoutActionCount; ++j) DrawPadRow(j, f);
  // The reset runs after the controller rows were drawn, so they show the default layout from the
  // next frame on.
  if (DrawActionRow("pad-reset", "Reset to Default", PadResetValue(), f, &Menu().reset_to_default_help)) {
    ResetPadLayout();
  }
}

const char* ControlsHint() { return ControlsHintFor(Menu().reset_to_default_help, Menu().help_row); }

void DrawResetToDefaultHelp() { DrawHelpLines(PadResetHelp(), false); }

void DrawBindingHelp(settings::Id help_row) {
  // Id 110, for example, is controller row 2.
  if (help_row >= kFirstPadSetting) {
    DrawHelpLines(PadRowHelp(help_row - kFirstPadSetting), true);
  } else {
    DrawHelpLines(KeyRowHelp(help_row), false);
  }
}

}  // namespace ui
