/*
 * Draws the rows of the settings table and turns key steps, activations and arrow clicks into
 * stored changes. A row starts with BeginRow, which lays a selectable across both columns and
 * reports its focus, hover and position; label, badges and value are then painted over it through
 * the window's draw list. DrawOrdinaryRow takes the stored value, derives a step of -1, 0 or 1,
 * stores the result and logs it. Focus requests and help notes pass through the shared Menu()
 * state, so the order in which rows are drawn matters. PageValueWidth measures the same texts that
 * the rows show, which keeps the value cell wide enough for them.
 */
#include "ui/settings_rows.h"

#include <algorithm>
#include <cstdio>

#include "gpu/renderer/render_scale_choice.h"
#include "settings/environment.h"
#include "settings/value_text.h"
#include "ui/imgui_shim.h"
#include "ui/panel_frame.h"
#include "ui/settings_menu.h"
#include "ui/settings_page_rows.h"
#include "ui/ui_core.h"
#include "update/dialog.h"
#include "user/wheel.h"
#include "video/auto_frame_rate.h"
#include "video/picture_geometry.h"
#include "video/swapchain.h"
#include "video/video_output.h"

namespace ui {
namespace {

constexpr settings::Id kInternalResolution = 18;
constexpr uint8_t kWheelPage = static_cast<uint8_t>(settings::Page::Wheel);
constexpr uint8_t kAdvancedPage = static_cast<uint8_t>(settings::Page::Advanced);

// The strict comparison also keeps the divisor of the value bar, max - min, from being zero.
bool IsRanged(const settings::Descriptor& d) {
  return (d.kind == settings::Kind::Int || d.kind == settings::Kind::Float) && d.min < d.max;
}

ImU32 AccentColor() { return ImGui::GetColorU32(ImGuiCol_PlotLines); }

// The badges' rectangles and words at the badge font size, from x on.
void DrawBadges(const std::vector<Badge>& badges, float x, float middle) {
  if (badges.empty()) return;
  const float s = Scale();
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The badge font is pushed before the measuring below, because CalcTextSize works with the
  // current font.
  shim::PushFontSize(shim::kFontBadge);
  const float top = CenteredTextY(middle);
  for (const Badge& badge : badges) {
    const ImU32 color =
        badge.color == BadgeColor::Accent ? AccentColor() : ImGui::GetColorU32(ImGuiCol_TextDisabled);
    // The word's colour with its alpha replaced by 0x40, 64 of 255, so the box is about a quarter
    // opaque behind the text.
    const ImU32 fill = (color & ~IM_COL32_A_MASK) | (0x40u << IM_COL32_A_SHIFT);
    const ImVec2 size = ImGui::CalcTextSize(badge.word);
    const ImVec2 min(x, top - s);
    // Ten units of width leave five on either side of the word. At scale 1, a word 40 wide at x =
    // 100 gets a box from 100 to 150, and the next badge starts at 156.
    const ImVec2 max(x + size.x + 10 * s, top + size.y + s);
    list->AddRectFilled(min, max, fill, 3 * s);
    shim::DrawListText(list, ImVec2(x + 5 * s, top), color, badge.word);
    x = max.x + 6 * s;
  }
  shim::PopFontSize();
}

}  // namespace

float RowHeight() { return ImGui::GetFrameHeight() + 10 * Scale(); }

RowFrame BeginRow() {
  SettingsMenuState& m = Menu();
  RowFrame row;
  row.height = RowHeight();
  ImGui::TableNextRow(ImGuiTableRowFlags_None, row.height);
  ImGui::TableNextColumn();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 16 * Scale());
  row.label_pos = ImGui::GetCursorScreenPos();
  row.middle = row.label_pos.y + row.height * 0.5f;
  // Allowing overlap lets the arrow buttons, laid later on top of this selectable, still take the
  // mouse.
  row.pressed = ImGui::Selectable("##row", false, ImGuiSelectableFlags_SpanAllColumns | shim::kSelectableAllowOverlap,
                                  ImVec2(0, row.height));
  // 1.86's SetKeyboardFocusHere never reaches a selectable: the row takes the focus itself.
  if (m.first_row_focus_due) {
    // Cleared by the first row that sees it, so later rows in the frame don't take the focus as
    // well.
    m.first_row_focus_due = false;
    shim::SetFocusID(shim::GetItemID());
    shim::ScrollToItemKeepVisibleY();
  }
  // Both queries speak of the last submitted item, so they must come before the caller lays
  // anything else.
  row.focused = ImGui::IsItemFocused();
  row.hovered = ImGui::IsItemHovered(shim::kHoveredAllowWhenOverlappedByItem);
  return row;
}

// Hover asks this first, focus doesn't. With the mouse over the second row and the focus on the
// fifth, both ordinary rows, the second notes itself and the fifth then replaces it in help_row.
// The other way round, the hovered fifth row finds help already noted and leaves it alone.
bool HelpNoted() {
  const SettingsMenuState& m = Menu();
  return m.help_row != kNoRow || m.bug_report_help || m.update_help || m.calibrate_help || m.reset_to_default_help;
}

void DrawRowLabel(const RowFrame& row, const char* label) {
  shim::DrawListText(ImGui::GetWindowDrawList(), ImVec2(row.label_pos.x, CenteredTextY(row.middle)),
                     ImGui::GetColorU32(ImGuiCol_Text), label);
}

void DrawRowValue(float x, float f, float middle, const char* text, bool focused) {
  // With f = 100 and a text 40 wide, the text starts 30 from x. A text wider than f would stick
  // out equally on both sides.
  const float width = ImGui::CalcTextSize(text).x;
  shim::DrawListText(ImGui::GetWindowDrawList(), ImVec2(x + (f - width) * 0.5f, CenteredTextY(middle)),
                     focused ? AccentColor() : ImGui::GetColorU32(ImGuiCol_Text), text);
}

// Lays out the value cell as an ordinary row does, with empty space where the arrows would be, so
// the values line up down the page. It only reports the activation; the caller runs the action.
// help_flag may be null for a row without help.
bool DrawActionRow(const char* id, const char* label, const char* value, float f, bool* help_flag) {
  ImGui::PushID(id);
  const RowFrame row = BeginRow();
  if (help_flag != nullptr && (row.focused || (row.hovered && !HelpNoted()))) *help_flag = true;
  DrawRowLabel(row, label);
  ImGui::TableNextColumn();
  const float fh = ImGui::GetFrameHeight();
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row.middle - fh * 0.5f));
  const float x = ImGui::GetCursorScreenPos().x;
  // Reserves the value width plus one frame height at each end, the room an arrow button takes.
  ImGui::Dummy(ImVec2(f + 2 * fh, fh));
  DrawRowValue(x + fh, f, row.middle, value, row.focused);
  ImGui::PopID();
  return row.pressed;
}

bool IsLockedRow(const settings::Descriptor& d) { return d.id == settings::ids::kFullscreen && video::InGameMode(); }

// The value is read once and serves the text, the bar and the step alike, so a change made here is
// first shown in the next frame.
void DrawOrdinaryRow(const settings::Descriptor& d, float f) {
  SettingsMenuState& m = Menu();
  // 1.
  const bool locked = IsLockedRow(d);
  // A locked row shows On whatever is stored, and the stored choice stays as it is for later.
  const double v = locked ? 1.0 : settings::StoredValue(d.id);
  // 2-4.
  ImGui::PushID(d.id);
  const RowFrame row = BeginRow();
  if (row.focused || (row.hovered && !HelpNoted())) m.help_row = d.id;
  // 5-6.
  DrawRowLabel(row, d.label);
  const float s = Scale();
  DrawBadges(RowBadges(d, locked), row.label_pos.x + ImGui::CalcTextSize(d.label).x + 10 * s, row.middle);
  // 7-8.
  int step = row.focused ? LeftRightStep() : 0;
  // A selectable reports a mouse click on the button's release, so a press in a frame without a
  // left release came from keyboard or gamepad navigation. Clicking the row itself therefore
  // changes nothing, and numbers and keys ignore activation here.
  const bool activated = row.pressed && !ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                         (d.kind == settings::Kind::Bool || d.kind == settings::Kind::Choice);
  if (activated) step = 1;
  // 9-10. The arrows are the mouse's.
  ImGui::TableNextColumn();
  const float fh = ImGui::GetFrameHeight();
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row.middle - fh * 0.5f));
  // If navigation could land on an arrow, the row's selectable would lose the focus that
  // LeftRightStep depends on above.
  shim::PushItemNoNav(true);
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  const bool less = ImGui::ArrowButton("##less", ImGuiDir_Left);
  // Zero spacing puts the value cell directly against the arrows, so x is the exact left edge for
  // both the text and the bar.
  ImGui::SameLine(0, 0);
  const float x = ImGui::GetCursorScreenPos().x;
  ImGui::Dummy(ImVec2(f, fh));
  ImGui::SameLine(0, 0);
  const bool more = ImGui::ArrowButton("##more", ImGuiDir_Right);
  ImGui::PopStyleColor();
  shim::PopItemFlag();
  if (more) step = 1;
  else if (less) step = -1;
  // 11.
  DrawRowValue(x, f, row.middle, RowValueText(d, v).c_str(), row.focused);
  // 12.
  if (IsRanged(d)) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float bottom = row.label_pos.y + row.height - s;
    list->AddRectFilled(ImVec2(x, bottom - 2 * s), ImVec2(x + f, bottom), ImGui::GetColorU32(ImGuiCol_FrameBg));
    // With min 0, max 200 and a value of 50 the share is 0.25, which fills 30 of a cell 120 wide.
    // The clamp keeps the bar inside the cell when a stored value lies outside the range.
    const double share = std::clamp((v - d.min) / (d.max - d.min), 0.0, 1.0);
    if (share > 0) {
      list->AddRectFilled(ImVec2(x, bottom - 2 * s), ImVec2(x + f * static_cast<float>(share), bottom),
                          ImGui::GetColorU32(ImGuiCol_SliderGrab));
    }
  }
  // 13. A on the last choice wraps to the first.
  if (step != 0 && !locked) {
    double n = settings::StepValue(d.id, v, step);
    // Only an activation wraps. With choices 0, 1 and 2 standing at 2, a step that gives 2 again
    // becomes 0 here, while Right or the right arrow leaves it at 2.
    if (n == v && activated && d.kind == settings::Kind::Choice && d.choice_count > 0) n = d.choices[0].value;
    // Set runs while the arguments are evaluated, so the log function already finds the new value
    // in the store.
    if (n != v) LogSettingChange(d, v, settings::Set(d.id, n));
  }
  // 14.
  ImGui::PopID();
}

std::string RowValueTextFor(const settings::Descriptor& d, double value, uint32_t width, uint32_t height) {
  std::string text = settings::ValueText(d.id, value);
  // An unknown value or a picture area with a zero side keeps the plain text, so no scale is
  // worked out from an empty picture.
  if (d.id != kInternalResolution || text == "?" || width == 0 || height == 0) return text;
  const gpu::renderer::RenderScale scale =
      gpu::renderer::AutoRenderScaleFor(static_cast<int32_t>(value), width, height);
  return video::ResolutionLabel(text, scale);
}

std::string RowValueText(const settings::Descriptor& d, double value) {
  if (d.id != kInternalResolution) return settings::ValueText(d.id, value);
  const auto [width, height] = video::PictureArea();
  return RowValueTextFor(d, value, width, height);
}

void WidenForValue(float& maximum, const settings::Descriptor& d, double value) {
  maximum = std::max(maximum, ImGui::CalcTextSize(RowValueText(d, value).c_str()).x);
}

float PageValueWidth(uint8_t page) {
  const float s = Scale();
  float widest = 0;
  const settings::TableView table = settings::Table();
  for (size_t i = 0; i < table.count; ++i) {
    const settings::Descriptor& d = table.first[i];
    if (static_cast<uint8_t>(d.page) != page || d.hidden != 0) continue;
    switch (d.kind) {
      case settings::Kind::Choice:
        for (uint64_t c = 0; c < d.choice_count; ++c) WidenForValue(widest, d, d.choices[c].value);
        break;
      case settings::Kind::Int:
      case settings::Kind::Float:
        WidenForValue(widest, d, d.min);
        WidenForValue(widest, d, d.max);
        // The stored value is measured besides both ends, since a number between them can have a
        // wider text than either.
        WidenForValue(widest, d, settings::StoredValue(d.id));
        break;
      case settings::Kind::Bool:
        WidenForValue(widest, d, 0);
        WidenForValue(widest, d, 1);
        break;
      case settings::Kind::Key:
        // Two key cells with a gap of 12 between them: cells 80 wide at scale 1 give 172.
        widest = std::max(widest, 2 * KeyColumnWidth() + 12 * s);
        break;
    }
  }
  const auto widen = [&](const char* text) { widest = std::max(widest, ImGui::CalcTextSize(text).x); };
  // The action rows show texts that belong to no setting. Measuring them in advance keeps the
  // column from changing width when one of these appears.
  if (page == kWheelPage) {
    widen("Start");
    widen("17/17");
  }
  if (page == kAdvancedPage) {
    widen("Saving...");
    widen("Checking...");
    widen(update::DrawStatus());
  }
  return 24 * s + widest;
}

const char* OutcomeText(settings::SetResult result) {
  switch (result) {
    case settings::SetResult::Applied: return "applied now";
    case settings::SetResult::NextLaunch: return "at the next launch";
    case settings::SetResult::Overridden: return "saved; the environment keeps this run's value";
    case settings::SetResult::Invalid: return "invalid";
    default: return "";
  }
}

// Call this after the change: the new value is read back from the store, so the line shows what is
// held there and not what was asked for.
void LogSettingChange(const settings::Descriptor& d, double old_value, settings::SetResult result) {
  if (result == settings::SetResult::Unchanged) return;
  std::fprintf(stderr, "[settings] menu: %s.%s %s -> %s (%s)\n", d.section, d.key,
               settings::ValueText(d.id, old_value).c_str(),
               settings::ValueText(d.id, settings::StoredValue(d.id)).c_str(), OutcomeText(result));
}

// Badge keeps a bare pointer, so its word must outlive the list, as string literals do.
std::vector<Badge> RowBadges(const settings::Descriptor& d, bool locked) {
  std::vector<Badge> badges;
  if (settings::OverrideVariable(d.id) != nullptr) badges.push_back({"ENV", BadgeColor::Dimmed});
  if (settings::NeedsRestart(d.id)) badges.push_back({"RESTART", BadgeColor::Accent});
  if (d.id == settings::ids::kFullscreen && !locked && video::FullscreenDiffersFromSetting()) {
    badges.push_back({video::IsFullscreen() ? "NOW FULLSCREEN" : "NOW WINDOWED", BadgeColor::Dimmed});
  }
  return badges;
}

// The first matching case wins, so the order sets the priority. A setting with both an override
// variable and a pending restart gets both badges, but only the override's note.
RowNote OrdinaryRowNote(const settings::Descriptor& d) {
  const settings::Id id = d.id;
  const char* variable = settings::OverrideVariable(id);
  // snprintf cuts a longer note at 511 characters. The text is copied into the returned string
  // before this buffer goes away.
  char text[512];
  if (id == settings::ids::kFullscreen && video::InGameMode()) {
    return {"Always on in Game Mode: Steam sets the resolution (Properties > Game Resolution)."};
  }
  if (id == settings::ids::kFullscreen && video::FullscreenDiffersFromSetting() && variable == nullptr) {
    std::snprintf(text, sizeof text, "The window is %s for now. The game starts %s, as set here.",
                  video::IsFullscreen() ? "fullscreen" : "windowed",
                  settings::GetValue(id) != 0 ? "fullscreen" : "windowed");
    return {text};
  }
  if (variable != nullptr) {
    std::snprintf(text, sizeof text, "%s sets this for this run: %s. The choice here is saved for later runs.",
                  variable, RowValueText(d, settings::GetValue(id)).c_str());
    return {text};
  }
  if (settings::NeedsRestart(id)) return {"Takes effect the next time the game starts.", true};
  // This range test relies on the HDR settings having consecutive ids from kHdr to kHdrPaperWhite.
  if (id >= settings::ids::kHdr && id <= settings::ids::kHdrPaperWhite) {
    std::snprintf(text, sizeof text, "In use: %s.", video::HdrModeText().c_str());
    return {text};
  }
  // Told in advance for a setting marked as needing a restart; a change already waiting for one
  // was handled above.
  if (d.restart != 0) return {"Changes take effect the next time the game starts."};
  if (id == settings::ids::kFrameRate) {
    std::string note = video::AutoFrameRateNote();
    if (!note.empty()) return {std::move(note)};
  }
  if ((id == settings::ids::kForceFeedback || id == settings::ids::kCenteringForce) && !wheel::IsActive()) {
    const std::string name = wheel::Name();
    std::snprintf(text, sizeof text,
                  "%s: this system can't drive its motors, so this does nothing. Steering, the pedals and the "
                  "buttons all work.",
                  name.empty() ? "This wheel" : name.c_str());
    return {text};
  }
  if (d.page == settings::Page::Wheel) {
    const std::string name = wheel::Name();
    if (!name.empty()) return {name + " is connected."};
  }
  return {" "};
}

}  // namespace ui
