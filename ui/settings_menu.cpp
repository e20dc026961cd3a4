/*
 * Draws the settings menu anew each frame from the settings table and the one state in Menu(). The
 * page is settled first, then stale captures are dropped and keys claimed; the tabs draw the rows,
 * and the help area follows with what the state then holds. The popups come next and the closing
 * keys last, so that one press of B or Esc ends only the innermost thing that waits. Quitting
 * moves from Idle through Asking to Quitting. ResetSettingsMenu makes the next drawing take the
 * focus as a first one.
 */
#include "ui/settings_menu.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "settings/store.h"
#include "ui/imgui_shim.h"
#include "ui/settings_page_rows.h"
#include "ui/settings_rows.h"
#include "ui/toasts.h"
#include "ui/ui_core.h"
#include "update/dialog.h"
#include "update/dialog_view.h"
#include "user/wheel.h"
#include "user/wheel_calibration.h"

namespace ui {
namespace {

using shim::Key;

constexpr uint8_t kInputPage = static_cast<uint8_t>(settings::Page::Input);
constexpr uint8_t kWheelPage = static_cast<uint8_t>(settings::Page::Wheel);
constexpr uint8_t kControlsPage = static_cast<uint8_t>(settings::Page::Controls);
constexpr uint8_t kGamePage = static_cast<uint8_t>(settings::Page::Game);
constexpr uint8_t kAdvancedPage = static_cast<uint8_t>(settings::Page::Advanced);
constexpr settings::Id kFirstController = 108;
constexpr settings::Id kLastController = 122;
constexpr double kQuitFailedSeconds = 8;
constexpr const char* kHint = "D-pad: choose, change   LB RB: page   B: close";

bool IsController(settings::Id id) { return id >= kFirstController && id <= kLastController; }
// One range covers both kinds, so no other setting may get an id between kFirstKey and
// kLastController: DrawHelpArea would show it the help for bindings.
bool IsKeyOrController(settings::Id id) { return id >= settings::ids::kFirstKey && id <= kLastController; }

// Every setting of the page, in table order.
template <typename Visit>
void ForEachOfPage(uint8_t page, Visit visit) {
  const settings::TableView table = settings::Table();
  for (size_t i = 0; i < table.count; ++i) {
    const settings::Descriptor& d = table.first[i];
    if (static_cast<uint8_t>(d.page) == page) visit(d);
  }
}

// For page changes that don't come from a click: select_tab makes DrawTabs switch ImGui's own tab,
// and clearing first_row_focused makes it send the focus to the new page's first row.
void EnterPage(SettingsMenuState& m, uint8_t page) {
  m.page = page;
  m.select_tab = true;
  m.first_row_focused = false;
}

// LB / Q and RB / E, skipping pages that aren't offered; then the fall-back to Input.
void PageKeys(SettingsMenuState& m) {
  // The page keys rest while a popup is up, while a button is being captured and until captured
  // buttons are let go, so that an LB meant for a binding doesn't also turn the page.
  const bool popup = ImGui::IsPopupOpen("reset") || ImGui::IsPopupOpen("Check for Updates") || ImGui::IsPopupOpen("quit");
  if (!popup && m.button_capture == kNoButtonCapture && m.release_mask == 0) {
    int step = shim::IsPressed(Key::GamepadL1, false) || shim::IsPressed(Key::Q, false) ? -1 : 0;
    // Left and right in the same frame add up to 0 and leave the page alone.
    if (shim::IsPressed(Key::GamepadR1, false) || shim::IsPressed(Key::E, false)) step += 1;
    if (step != 0) {
      uint8_t page = m.page;
      do {
        // Adding kPageCount keeps the remainder from going negative: from page 0 a step of -1
        // lands on the last page.
        page = static_cast<uint8_t>((page + step + kPageCount) % kPageCount);
      } while (!IsPageOffered(page));
      EnterPage(m, page);
    }
  }
  // Checked without a key press too, as the Wheel page stops being offered when the wheel is no
  // longer open, perhaps while it is showing.
  if (!IsPageOffered(m.page)) EnterPage(m, kInputPage);
}

void ClaimKeys(const SettingsMenuState& m) {
  // B and Esc are the menu's own (the closing keys): 1.86's navigation would otherwise take
  // them as leaving the rows region, and the cursor would lose its row.
  shim::ClaimKey(Key::GamepadFaceRight, "settings-menu");
  shim::ClaimKey(Key::Escape, "settings-menu");
  if (m.page == kControlsPage) shim::ClaimKey(Key::GamepadFaceLeft, "controls-x");
  // Calibration takes the keys that move the cursor or activate a row, so that navigation leaves
  // them alone meanwhile.
  if (wheel::IsCalibrating()) {
    for (Key key : {Key::GamepadDpadUp, Key::GamepadDpadDown, Key::GamepadDpadLeft, Key::GamepadDpadRight,
                    Key::UpArrow, Key::DownArrow, Key::LeftArrow, Key::RightArrow, Key::GamepadFaceDown, Key::Enter,
                    Key::KeypadEnter, Key::Space}) {
      shim::ClaimKey(key, "wheel-calibrate");
    }
  }
  // Still claimed after the capture while release_mask has bits, so the button just bound can't
  // act as navigation before it is let go. The cast relies on the gamepad keys being the first
  // kGamepadKeyCount values of Key.
  if (m.button_capture != kNoButtonCapture || m.release_mask != 0) {
    for (int i = 0; i < shim::kGamepadKeyCount; ++i) shim::ClaimKey(static_cast<Key>(i), "controller-row");
  }
}

// What a frame begins with; whether a key capture and a button capture ran at that point.
struct FrameStart {
  bool key_capture = false;
  bool button_capture = false;
};

FrameStart StartFrame(SettingsMenuState& m) {
  m.help_row = kNoRow;
  m.bug_report_help = m.update_help = m.calibrate_help = false;
  // A key capture belongs to a row; once its page is left, that row is no longer drawn, so the
  // capture is dropped. Calibration and button capture end in the same way below.
  if (m.key_capture != kNoRow && static_cast<uint8_t>(settings::Get(m.key_capture).page) != m.page) {
    m.key_capture = kNoRow;
    m.refused_key = 0;
  }
  if (m.page != kWheelPage && wheel::IsCalibrating()) wheel::StopCalibration();
  if (m.page != kControlsPage) m.button_capture = kNoButtonCapture;
  // Only clears bits: a mask of 0110 with 0010 still held becomes 0010, and reaches 0 when the
  // last button is up.
  m.release_mask &= HeldPadButtons();
  // After the lines above, as the claims depend on the captures and the mask they have just
  // updated.
  ClaimKeys(m);
  m.reset_to_default_help = false;
  // Noted before the rows are drawn. A row may end its capture on the very press that ClosingKeys
  // sees later, which would then look like a press with nothing waiting and close the menu.
  return {m.key_capture != kNoRow, m.button_capture != kNoButtonCapture};
}

// The rows of one page inside the padded, flattened child.
void DrawRowsRegion(uint8_t page) {
  const float s = Scale();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float spacing = style.ItemSpacing.y;
  // The child starts this much higher and pads its content by the same amount, so the first row
  // stays in place with unclipped room above it. Spacing 8 at scale 1 gives ceil(4 − 1) = 3.
  const float pad = std::ceil(std::max(0.0f, spacing * 0.5f - s));
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - pad);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, pad));
  // Kept free under the rows for three lines of help, the button line and the gaps; the negative
  // height passed to BeginChild measures from the bottom.
  const float below =
      3 * ImGui::GetTextLineHeightWithSpacing() + ImGui::GetFrameHeightWithSpacing() + 3 * spacing;
  // NavFlattened lets the cursor move between the rows and the buttons outside the child. Without
  // AlwaysUseWindowPadding a child with no border would ignore the padding pushed above.
  const bool visible =
      ImGui::BeginChild("rows", ImVec2(0, -below), false,
                        ImGuiWindowFlags_NavFlattened | ImGuiWindowFlags_AlwaysUseWindowPadding);
  // BeginChild has read the padding by now; popped here so that windows opened from the rows don't
  // inherit it.
  ImGui::PopStyleVar();
  if (visible) {
    const float f = page == kControlsPage ? ControlsValueWidth() : PageValueWidth(page);
    const float fh = ImGui::GetFrameHeight();
    const float fs = ImGui::GetFontSize();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(12 * s, 2 * s));
    if (ImGui::BeginTable("options", 2, ImGuiTableFlags_None)) {
      ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthStretch);
      // Two squares of frame height, the value's width and a remainder. With s = 1, fh = 24, fs =
      // 16 and f = 200 the remainder is 16 − (4 + 3.2) = 8.8 and the column 256.8 wide.
      ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthFixed,
                              2 * fh + f + std::max(0.0f, 16 * s - (0.5f * (fh - fs) + 0.2f * fs)));
      if (page == kControlsPage) {
        DrawControlsRows(f);
      } else {
        ForEachOfPage(page, [&](const settings::Descriptor& d) {
          if (d.hidden == 0) DrawOrdinaryRow(d, f);
        });
        if (page == kWheelPage) DrawCalibrateRow(f);
        if (page == kAdvancedPage) {
          DrawBugReportRow(f);
          DrawUpdateRow(f);
        }
      }
      ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    // Outside the table but still in the child, so these lines scroll with the rows.
    if (page == kAdvancedPage) DrawAboutLines();
  }
  // ImGui wants EndChild whatever BeginChild returned, unlike EndTable, which goes only with a
  // table that began.
  ImGui::EndChild();
}

void DrawTabs(SettingsMenuState& m) {
  if (!ImGui::BeginTabBar("pages", ImGuiTabBarFlags_NoTooltip)) return;
  for (uint8_t i = 0; i < kPageCount; ++i) {
    if (!IsPageOffered(i)) continue;
    // Keeps the cursor off the tabs. Popped right after the tab item, or the rows drawn inside it
    // would be unreachable as well.
    shim::PushItemNoNav(true);
    // Forced only while a change is pending; doing it on every frame would undo clicks on other
    // tabs.
    const ImGuiTabItemFlags flags = i == m.page && m.select_tab ? ImGuiTabItemFlags_SetSelected : 0;
    const std::string name(settings::PageName(static_cast<settings::Page>(i)));
    const bool open = ImGui::BeginTabItem(name.c_str(), nullptr, flags);
    shim::PopItemFlag();
    if (!open) continue;
    // ImGui may show the old tab for another frame after SetSelected. While select_tab is set, an
    // open tab other than m.page is that old one, and taking it for a click would revert the
    // change.
    if (i != m.page && !m.select_tab) {
      // A click on this tab.
      m.page = i;
      m.first_row_focused = true;
      m.first_row_focus_due = true;
    } else if (i == m.page) {
      m.select_tab = false;
      if (!m.first_row_focused) {
        m.first_row_focused = true;
        m.first_row_focus_due = true;
      }
    }
    DrawRowsRegion(i);
    // The request lasts for one drawing of the rows; left set, it would pull the cursor back to
    // the first row every frame.
    m.first_row_focus_due = false;
    ImGui::EndTabItem();
  }
  ImGui::EndTabBar();
}

void DrawHelpArea(const SettingsMenuState& m) {
  // The first match wins, so the flags of the special rows go before help_row.
  if (m.update_help) {
    update::DrawExplanation();
  } else if (m.bug_report_help) {
    DrawBugReportHelp();
  } else if (m.calibrate_help) {
    DrawCalibrateHelp();
  } else if (m.reset_to_default_help) {
    DrawResetToDefaultHelp();
  } else if (m.help_row == kNoRow) {
    ImGui::TextDisabled(" ");
  } else if (IsKeyOrController(m.help_row)) {
    DrawBindingHelp(m.help_row);
  } else {
    // Wrapped in the room the rows region leaves: a wheel's name can make a note long.
    const RowNote note = OrdinaryRowNote(settings::Get(m.help_row));
    ImGui::PushTextWrapPos(0.0f);
    if (note.accent) {
      PushTextColor();
      ImGui::TextUnformatted(note.text.c_str());
      PopTextColor();
    } else {
      ImGui::TextDisabled("%s", note.text.c_str());
    }
    ImGui::PopTextWrapPos();
  }
}

// Every setting that Reset page would put back is at its default already.
bool PageAtDefaults(uint8_t page) {
  bool at_default = true;
  ForEachOfPage(page, [&](const settings::Descriptor& d) {
    // Hidden settings count only for controller bindings on Controls and on the Wheel page, where
    // ResetPage also resets the calibration. Keep this in step with ResetPage, or "Reset page"
    // could be greyed out with something left to reset.
    const bool counted = d.hidden == 0 || page == kWheelPage || (page == kControlsPage && IsController(d.id));
    if (counted && !settings::IsAtDefault(d.id)) at_default = false;
  });
  return at_default;
}

void StartQuitPrompt(SettingsMenuState& m) {
  // Also refuses while Quitting, so a quit already queued isn't asked about again.
  if (m.quit != QuitState::Idle) return;
  m.quit = QuitState::Asking;
  m.quit_frames = 0;
  m.focus_cancel = true;
  std::fprintf(stderr, "[ui] Quit Game: asking\n");
  // ImGui forms a popup's id from the current id stack, so it has to be opened at the level where
  // DrawQuitConfirmation begins it: in the Settings window, outside the tabs.
  ImGui::OpenPopup("quit");
}

void DrawBottomLine(SettingsMenuState& m) {
  BottomAlign();
  const bool disabled = PageAtDefaults(m.page);
  ImGui::BeginDisabled(disabled);
  if (ImGui::Button("Reset page")) ImGui::OpenPopup("reset");
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("Close")) CloseSettings();
  ImGui::SameLine();
  if (ImGui::Button("Quit Game")) StartQuitPrompt(m);
  ImGui::SameLine();
  const char* hint = m.page == kControlsPage ? ControlsHint() : kHint;
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - ImGui::CalcTextSize(hint).x));
  ImGui::TextDisabled("%s", hint);
}

void ResetPage(uint8_t page) {
  ForEachOfPage(page, [&](const settings::Descriptor& d) {
    if (d.hidden != 0 && !(page == kControlsPage && IsController(d.id))) return;
    // Read before the reset overwrites it, so that the log can show both values.
    const double old = settings::StoredValue(d.id);
    LogSettingChange(d, old, settings::ResetToDefault(d.id));
  });
  if (page != kWheelPage) return;
  // Ended first, so that no calibration is still running when the axes go back.
  if (wheel::IsCalibrating()) wheel::StopCalibration();
  wheel::ResetCalibration();
  std::fprintf(stderr, "[settings] menu: calibrate: back to the device's own axes\n");
}

// Returns whether the confirmation was drawn.
bool DrawResetConfirmation(const SettingsMenuState& m) {
  if (!ImGui::BeginPopupModal("reset", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize)) {
    return false;
  }
  const std::string name(settings::PageName(static_cast<settings::Page>(m.page)));
  ImGui::Text("Reset every %s setting to its default?", name.c_str());
  ImGui::Spacing();
  const bool reset = ImGui::Button("Reset");
  ImGui::SameLine();
  const bool cancel = ImGui::Button("Cancel");
  // The cursor starts on Cancel, so a hasty press of A doesn't reset the page.
  ImGui::SetItemDefaultFocus();
  if (reset) {
    ResetPage(m.page);
    ImGui::CloseCurrentPopup();
  } else if (cancel || shim::IsPressed(Key::GamepadFaceRight, false) || shim::IsPressed(Key::Escape, false)) {
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
  // True even in the frame that closes the popup, so ClosingKeys doesn't use the same B or Esc to
  // close the menu.
  return true;
}

// Changes only the state; a caller whose popup is still open closes it itself.
void CancelAsking(SettingsMenuState& m, const char* how) {
  m.quit = QuitState::Idle;
  m.focus_cancel = false;
  std::fprintf(stderr, "[ui] Quit Game: cancelled (%s)\n", how);
}

// The quit event, as closing the window sends it.
void QueueQuit(SettingsMenuState& m) {
  SDL_Event event{};
  event.type = SDL_QUIT;
  event.quit.timestamp = SDL_GetTicks();
  // 1 queued; 0 an event filter dropped it; below 0 an error.
  if (SDL_PushEvent(&event) > 0) return;
  std::fprintf(stderr, "[ui] Quit Game: couldn't queue the quit: %s\n", SDL_GetError());
  ShowToast("Couldn't quit. Close the game's window instead.", kQuitFailedSeconds);
  // Back to Idle, or StartQuitPrompt would refuse every later try.
  if (m.quit == QuitState::Quitting) m.quit = QuitState::Idle;
}

// Returns whether the confirmation was drawn (the frame then ends).
bool DrawQuitConfirmation(SettingsMenuState& m) {
  if (!ImGui::IsPopupOpen("quit")) {
    // Something other than the prompt's own buttons closed it. Without this the state would stay
    // at Asking and "Quit Game" would do nothing from then on.
    if (m.quit == QuitState::Asking) CancelAsking(m, "the prompt closed");
    return false;
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                                 viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal("quit", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize)) {
    if (m.quit == QuitState::Asking) CancelAsking(m, "the prompt closed");
    return false;
  }
  const bool asking = m.quit == QuitState::Asking;
  // Quit counts only from the second frame drawn, so a press that lands as the prompt appears
  // can't confirm it. The count stops at 2, as more makes no difference.
  if (asking && m.quit_frames < 2) ++m.quit_frames;
  ImGui::TextUnformatted("Quit Vantrel: Kelvane? Progress since your last save will be lost.");
  ImGui::Spacing();
  const bool quit = ImGui::Button("Quit");
  ImGui::SameLine();
  // Used once and then cleared; taking the focus on every frame would keep the cursor from ever
  // reaching Quit.
  const bool focus = m.focus_cancel && asking;
  m.focus_cancel = false;
  const bool cancel = ImGui::Button("Cancel");
  // 1.86's SetKeyboardFocusHere never reaches a button: Cancel takes the focus itself.
  if (focus) shim::SetFocusID(shim::GetItemID());
  ImGui::SetItemDefaultFocus();
  // Cancel is tested first and wins. The branches need `asking`, so nothing here acts once the
  // quit is under way.
  if (cancel && asking) {
    CancelAsking(m, "Cancel");
    ImGui::CloseCurrentPopup();
  } else if (!quit && asking && (shim::IsPressed(Key::GamepadFaceRight, false) || shim::IsPressed(Key::Escape, false))) {
    CancelAsking(m, "B or Escape");
    ImGui::CloseCurrentPopup();
  } else if (quit && asking && m.quit_frames >= 2) {
    // Set before QueueQuit, which returns the state to Idle on failure only if it finds Quitting.
    m.quit = QuitState::Quitting;
    std::fprintf(stderr, "[ui] Quit Game: quitting (as closing the window does)\n");
    ImGui::CloseCurrentPopup();
    QueueQuit(m);
  }
  ImGui::EndPopup();
  return true;
}

// B or Esc: ends what waits first, closes the menu only when nothing does.
void ClosingKeys(const FrameStart& start, bool reset_drawn, bool dialog_drawn) {
  if (reset_drawn || dialog_drawn) return;
  // Skipped when another window has the focus or an item is active, as the press then belongs to
  // that.
  if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) || ImGui::IsAnyItemActive()) return;
  if (!shim::IsPressed(Key::GamepadFaceRight, false) && !shim::IsPressed(Key::Escape, false)) return;
  SettingsMenuState& m = Menu();
  // Goes by the captures as the frame began. A key capture is cancelled; during a button capture
  // the press does nothing here, since B may be the very button to bind.
  if (start.key_capture) {
    m.key_capture = kNoRow;
    m.refused_key = 0;
  } else if (!start.button_capture) {
    if (wheel::IsCalibrating()) wheel::StopCalibration();
    else CloseSettings();
  }
}

}  // namespace

SettingsMenuState& Menu() {
  static SettingsMenuState state;
  return state;
}

// The Wheel page needs an open wheel, and the Game page is offered only while the language setting
// isn't hidden. The other pages only have to be in range, which is why PageKeys can fall back to
// Input.
bool IsPageOffered(uint8_t page) {
  if (page == kWheelPage) return wheel::IsOpen();
  if (page == kGamePage) return settings::Get(settings::ids::kLanguage).hidden == 0;
  return page < kPageCount;
}

// At scale 1.25 in a work area 720 high, 750 is wanted but 720 − 40 = 680 is used.
float SettingsPanelHeight() {
  return std::min(600 * Scale(), ImGui::GetMainViewport()->WorkSize.y - 32 * Scale());
}

void DrawSettingsMenu() {
  SettingsMenuState& m = Menu();
  const float s = Scale();
  // 1.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                                 viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(std::min(860 * s, viewport->WorkSize.x - 32 * s), SettingsPanelHeight()),
                           ImGuiCond_Always);
  // 2.
  if (!m.drawn || !ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow)) ImGui::SetNextWindowFocus();
  if (!m.drawn) {
    m.drawn = true;
    m.first_row_focused = false;
  }
  // 3.
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  if (!ImGui::Begin("Settings", nullptr, kFlags)) {
    // ImGui wants End even when Begin returned false.
    ImGui::End();
    return;
  }
  // 4-6.
  DrawTitle("Settings", "F1 / Back + Start");
  // Before StartFrame, so that a page change made here drops the old page's captures in the same
  // frame, before any row is drawn.
  PageKeys(m);
  const FrameStart start = StartFrame(m);
  // 7-9.
  DrawTabs(m);
  ImGui::Separator();
  DrawHelpArea(m);
  DrawBottomLine(m);
  // 10-12.
  const bool reset_drawn = DrawResetConfirmation(m);
  const bool dialog_drawn = update::DrawDialog();
  // Ends the frame before ClosingKeys, or the B or Esc that cancels the prompt would close the
  // menu too.
  if (DrawQuitConfirmation(m)) {
    ImGui::End();
    return;
  }
  // 13.
  ClosingKeys(start, reset_drawn, dialog_drawn);
  ImGui::End();
}

// Drops what must not outlive the menu: captures, calibration and popups. The page is kept, so the
// menu opens where it was left, and the quit state is left to CancelQuitPrompt.
void ResetSettingsMenu() {
  SettingsMenuState& m = Menu();
  m.drawn = false;
  m.key_capture = kNoRow;
  m.refused_key = 0;
  m.button_capture = kNoButtonCapture;
  if (wheel::IsCalibrating()) wheel::StopCalibration();
  m.key_to_swallow = 0;
  m.last_key_row = kNoRow;
  m.key_column = 0;
  // May run while ImGui has no context, and IsPopupOpen needs one. The two flags together match
  // any popup at any depth.
  if (ImGui::GetCurrentContext() != nullptr && ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
    shim::CloseAllPopups();
  }
  update::CloseDialog();
}

void CancelQuitPrompt() {
  SettingsMenuState& m = Menu();
  // Only a question still open is withdrawn; a quit already queued goes ahead.
  if (m.quit == QuitState::Asking) CancelAsking(m, "the menu closed");
}

}  // namespace ui
