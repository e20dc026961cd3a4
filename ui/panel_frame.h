// What the modal panels (notices, What's new, the start-up error) share: their place in the
// middle of the work area, their focus, the "OK" row and the keys that close them.
#pragma once

namespace ui {

// The smaller of `points` × scale and the work width − 32 × scale.
float PanelWidth(float points);
// For the next Begin: centred in the work area, `width` wide, up to `max_height` high, and
// focused when focus is pending or no window has focus.
void PlaceCentredPanel(float width, float max_height, bool focus_pending);
// The natural-size button; with focus pending it takes the navigation focus. True when
// activated (a click, Enter, Space or the gamepad's A).
bool PanelButton(const char* label, bool focus_pending);
// "OK" with the right-aligned hint "A or B: close"; true when "OK" was activated.
bool OkRow(bool focus_pending);
// "B or Esc" or "Start" when such a key was pressed this frame (no repeat), else null.
const char* ClosingKey();

}  // namespace ui
