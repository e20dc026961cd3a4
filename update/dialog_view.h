// What the settings menu draws of the update check: the Check for Updates row's help and the
// update dialog, a modal popup "Check for Updates" over the menu. Main thread only, inside the
// menu's window.
#pragma once

namespace update {

// The row's help, when the row is the help row.
void DrawExplanation();
// The dialog for this frame; true when it was drawn.
bool DrawDialog();

}  // namespace update
