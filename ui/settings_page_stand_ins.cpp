// Least stand-ins of the menu's other rows, for their own issues to replace in place: the
// Controls page draws no rows, the Wheel page no action row, and neither any help of its own.
#include "ui/settings_page_rows.h"

#include "ui/ui_core.h"

namespace ui {

float ControlsValueWidth() { return 24 * Scale(); }
void DrawControlsRows(float f) {}
const char* ControlsHint() { return "D-pad: choose, change   LB RB: page   B: close"; }
void DrawResetToDefaultHelp() {}
void DrawBindingHelp(settings::Id help_row) {}
uint32_t HeldPadButtons() { return 0; }
float KeyColumnWidth() { return 0; }
void DrawCalibrateRow(float f) {}
void DrawCalibrateHelp() {}

}  // namespace ui
