// Least stand-ins of the menu's other rows, for their own issues to replace in place: the
// Advanced page draws no action rows and no help of its own.
#include "ui/settings_page_rows.h"

#include "ui/ui_core.h"

namespace ui {

void DrawBugReportRow(float f) {}
void DrawUpdateRow(float f) {}
void DrawAboutLines() {}
void DrawBugReportHelp() {}

}  // namespace ui
