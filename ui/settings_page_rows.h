// The settings menu's rows that are not ordinary setting rows: the Controls page's key and
// controller rows, the Wheel page's Calibrate row, and the Advanced page's Save Bug Report and
// Check for Updates rows with the About lines; their help and the Controls page's hint. The
// menu (ui/settings_menu.cpp) calls each where it belongs. Main thread only, inside the menu.
#pragma once

#include <cstdint>

#include "settings/descriptor.h"

namespace ui {

// --- Controls page and Calibrate row ----------------------------------------------------------

// The Controls page's value width f, and its rows inside the menu's table.
float ControlsValueWidth();
void DrawControlsRows(float f);
// The bottom line's hint on the Controls page.
const char* ControlsHint();
// Help area: the Reset to Default row, and a key or controller row (the help row).
void DrawResetToDefaultHelp();
void DrawBindingHelp(settings::Id help_row);
// The set of controller inputs held now on player 1's gamepad; 0 without one.
uint32_t HeldPadButtons();
// The widest key cell text.
float KeyColumnWidth();
// The Wheel page's Calibrate row, below its ordinary rows, and its help.
void DrawCalibrateRow(float f);
void DrawCalibrateHelp();

// --- Advanced page ----------------------------------------------------------------------------

// Below the ordinary rows: Save Bug Report, then Check for Updates; below the table the About
// lines.
void DrawBugReportRow(float f);
void DrawUpdateRow(float f);
void DrawAboutLines();
void DrawBugReportHelp();

}  // namespace ui
