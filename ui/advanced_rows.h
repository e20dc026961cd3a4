// The Advanced page's own lines of the settings menu: the Save Bug Report row's value and help,
// and the About lines under the rows. The bug report itself is diagnostics' (bug_report.h);
// this only shows its state. Main thread, inside the menu's window.
#pragma once

#include <string>
#include <string_view>

namespace ui {

// "Save", "Saving...", "Saved" or "Failed" for a bug-report state.
const char* BugReportValueText(int state);
// The status line cut to what matters when it doesn't fit: "Saved: " and the file's name when
// saved, else "Couldn't save the bug report: " and the error. A status without its separator
// (or under 2 characters) stays whole.
std::string ShortBugReportStatus(std::string_view status, int state);
// The help area while Save Bug Report is the help row: what the report holds, then its status.
void DrawBugReportHelp();
// The dimmed build line and legal notice after the rows' table.
void DrawAboutLines();

}  // namespace ui
