// The settings menu's Controls page: two key cells per keyboard action with key capture from
// the event stream, the controller layout's rows with button capture on player 1's gamepad,
// and Reset to Default for the layout. The capture state is the menu's (ui::Menu()); the
// rows draw through ui/settings_page_rows.h.
//
// Main thread only: the event handling that offers keys runs in the same loop as the menu's
// frame, so the state needs no lock. To add a key action: a row in input::kKeyActions and its
// two key settings; the page lists it in that order.
#pragma once

#include <SDL2/SDL_events.h>

#include <cstdint>
#include <string>

#include "patches/controller_layout.h"
#include "settings/descriptor.h"
#include "ui/settings_menu.h"
#include "ui/settings_page_rows.h"

namespace ui {

// --- Keys -----------------------------------------------------------------------------------

// A key event while the menu is open: true when the menu took it (ImGui must not see it).
bool CaptureBindingKey(const SDL_Event& event);
// A key setting's value as the player reads it: the name in the keyboard layout, "none", "?".
std::string KeyNameText(double value);
// The same, with "That key" for a key that has no name.
std::string RefusedKeyName(int32_t scancode);
// The labels of the other key actions sharing a stored key with action `index`, ", " apart.
std::string SharedKeyList(int index);
// Ends a wait for a key without a line.
void EndKeyCapture();

// --- Controller layout ------------------------------------------------------------------------

// The stored layout made distinct.
patches::Layout CurrentPadLayout();
// Stores the actions that differ from the layout in use or from their stored value, each
// logged as a menu change.
void StorePadLayout(const patches::Layout& layout);
bool IsCapturingButton();
// Reset to Default's value, "Default" while the layout in use is the default one, else
// "Reset"; and its action, nothing on the default layout.
const char* PadResetValue();
void ResetPadLayout();
// X on a row: the action's default input back, swapped with the action that had it.
void RestorePadRow(int row);

// What the frame gave a controller row; a wait's own keys come before the row's others.
struct PadRowInput {
  bool focused = false;
  bool pressed = false;     // the selectable reported a press
  bool clicked = false;     // ...by the mouse
  bool start_held = false;  // Start on player 1's gamepad
  bool escape = false;
  bool restore = false;  // X or Delete
  uint32_t held = 0;     // HeldPadButtons
};
void StepPadRow(int row, const PadRowInput& input);

// What the frame gave a key row.
struct KeyRowInput {
  bool focused = false;
  bool pressed = false;
  bool clicked = false;
  int clicked_cell = -1;  // the cell under the pointer: 0, 1 or -1 for neither
  bool left = false;
  bool right = false;
  bool clear = false;    // Y or Backspace
  bool restore = false;  // X or Delete
};
void StepKeyRow(int index, const KeyRowInput& input);

// --- The page's texts -------------------------------------------------------------------------

// The bottom line's hint: by whether a button capture runs and which kind of row the help row
// is (kNoRow for none).
const char* ControlsHintFor(bool reset_row_help, settings::Id help_row);
// Help for a key row (first setting id), two lines: the prompt or help text, and the dimmed line.
struct HelpLines {
  std::string first;
  std::string second;
  bool accent = false;  // the first line in the accent colour, else wrapped plain text
};
HelpLines KeyRowHelp(settings::Id first_key);
HelpLines PadRowHelp(int row);
HelpLines PadResetHelp();

}  // namespace ui
