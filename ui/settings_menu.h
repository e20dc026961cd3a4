// The settings menu: one panel of pages, one page per settings page that is offered, each a
// table of rows. Ordinary rows show one setting's stored value between two arrows; action rows
// (ui/settings_rows.h) run something instead. Every change is stored at once and logged as one
// "[settings] menu:" line; the file is written when the menu closes (ui::CloseSettings).
//
// The Controls page, the Calibrate row, the Advanced page's actions and the update dialog draw
// through ui/settings_page_rows.h and update/dialog_view.h. To add a row kind: draw it with the
// helpers of ui/settings_rows.h from the page's row list in settings_menu.cpp.
//
// Main thread only, inside the UI frame; the state below has no lock.
#pragma once

#include <cstdint>

#include "settings/descriptor.h"

namespace ui {

inline constexpr settings::Id kNoRow = 126;
inline constexpr uint8_t kNoButtonCapture = 15;
inline constexpr uint8_t kPageCount = 8;

enum class QuitState : uint8_t { Idle = 0, Asking = 1, Quitting = 2 };

struct SettingsMenuState {
  bool drawn = false;              // a frame drawn since the last opening
  bool first_row_focused = false;  // the page's first row had the focus since the page was entered
  uint8_t page = 0;                // kept across openings
  bool select_tab = false;         // a key changed the page: the tab bar follows this frame
  // The row whose notes the help area shows; reset every frame.
  settings::Id help_row = kNoRow;
  bool bug_report_help = false;
  bool update_help = false;
  bool calibrate_help = false;
  bool reset_to_default_help = false;
  // The Controls page's bindings.
  settings::Id key_capture = kNoRow;  // the key setting waiting for a key
  int32_t refused_key = 0;            // scancode last refused during that wait
  settings::Id last_key_row = kNoRow;
  uint8_t key_column = 0;             // 0 the key, 1 the second key
  int32_t key_to_swallow = 0;         // scancode whose repeats and release are still taken
  uint8_t button_capture = kNoButtonCapture;  // controller row 0..14 waiting for a button
  uint32_t capture_baseline = 0;      // controller inputs held when that wait began
  uint32_t release_mask = 0;          // the input that ended the last wait, until released
  // Quit Game.
  QuitState quit = QuitState::Idle;
  int quit_frames = 0;  // frames drawn while asking, up to 2
  bool focus_cancel = false;
  // This frame: the page's first drawn row takes the keyboard focus.
  bool first_row_focus_due = false;
};

SettingsMenuState& Menu();

// One frame of the open menu, drawn by DrawFrame.
void DrawSettingsMenu();
// The menu panel's height in this frame's work area (inside an ImGui frame); it is centred.
float SettingsPanelHeight();
// Before the first frame of an opening: waits, captures and popups end; the page stays.
void ResetSettingsMenu();
// A Quit Game confirmation still asking is cancelled (the menu closed).
void CancelQuitPrompt();

// Whether a page has a tab now (the Wheel page with a wheel open, the Game page never).
bool IsPageOffered(uint8_t page);

}  // namespace ui
