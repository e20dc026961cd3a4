// What the modal panels (notices, What's new, the start-up error, the update dialog) share:
// their place in the middle of the work area, their focus, the "OK" row, the keys that close
// them, and Markdown lines with the held keys that scroll them.
#pragma once

#include <vector>

#include "ui/styled_line.h"

namespace ui {

// The smaller of `points` × scale and the work width − 32 × scale.
float PanelWidth(float points);
// For the next Begin: centred in the work area, `width` wide, up to `max_height` high, and
// focused when focus is pending or no window has focus.
void PlaceCentredPanel(float width, float max_height, bool focus_pending);
// The natural-size button; with focus pending it takes the navigation focus. True when
// activated (a click, Enter, Space or the gamepad's A).
bool PanelButton(const char* label, bool focus_pending);
// On the same line as the last item: the dimmed hint at the content's right edge, never left
// of where the line has reached.
void RightAlignedHint(const char* hint);
// "OK" with the right-aligned hint "A or B: close"; true when "OK" was activated.
bool OkRow(bool focus_pending);
// "B or Esc" or "Start" when such a key was pressed this frame (no repeat), else null.
const char* ClosingKey();
// A row's step from left and right (the d-pad, the left stick, the arrow keys), with key
// repeat: -1, +1 (right wins when both) or 0.
int LeftRightStep();
// Each line by its style: a paragraph wrapped, a bullet item, a heading in the accent colour,
// a spacer.
void DrawStyledLines(const std::vector<StyledLine>& lines);
// In a scrolling region: held down or up (D-pad, left stick, arrows) scrolls by half a line a
// frame.
void ScrollByHeldKeys(float line_height);

}  // namespace ui
