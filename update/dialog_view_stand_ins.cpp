// Least stand-ins of the update dialog's drawing, for its own issue to replace in place: no
// help and no dialog.
#include "update/dialog_view.h"

namespace update {

void DrawExplanation() {}
bool DrawDialog() { return false; }

}  // namespace update
