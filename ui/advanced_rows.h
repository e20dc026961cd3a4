// The texts of the settings menu's Advanced page rows that ui/settings_page_rows.h declares
// (Save Bug Report, Check for Updates, the About lines): the bug report itself is diagnostics'
// (bug_report.h) and the update check's data update/dialog.h; these only show their state.
#pragma once

#include <string>
#include <string_view>

namespace ui {

// "Save", "Saving...", "Saved" or "Failed" for a bug-report state.
const char* BugReportValueText(int state);
// The status line cut to what matters when it doesn't fit: "Saved: " and the file's name when
// saved, else "Couldn't save the bug report: " and the error. The error is given apart from
// the status when known, since the folder in the status may hold ": " itself. A status without
// its separator (or under 2 characters) stays whole.
std::string ShortBugReportStatus(std::string_view status, int state, std::string_view error = {});

}  // namespace ui
