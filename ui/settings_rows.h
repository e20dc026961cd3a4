// The settings menu's rows: the ordinary row of one setting, the action row that the menu's
// other rows build on, the texts they show and the one log line of every change.
//
// A row is a table row of height FH + 10·s whose "##row" selectable spans both columns, so up
// and down move row by row; its label sits 16·s in, its value in a cell f wide (the page's
// value width) between two arrow-sized gaps. Main thread only, inside the menu's "options"
// table.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "settings/descriptor.h"
#include "settings/store.h"

namespace ui {

// What a row's start gives the rest of the row.
struct RowFrame {
  bool pressed = false;  // a click or a navigation activation
  bool focused = false;
  bool hovered = false;  // over the row, arrows included
  ImVec2 label_pos;      // screen position of the label's left edge, at the row's top
  float middle = 0;      // screen y of the row's middle
  float height = 0;
};

// The row height FH + 10·s.
float RowHeight();
// A table row of the row height, its first cell and the spanning "##row" selectable; the
// page's first drawn row takes the focus when that is due. The caller has pushed the row's id.
RowFrame BeginRow();
// Whether a help row or a help flag was already noted this frame.
bool HelpNoted();
// Label text through the window's draw list, capitals centred on the row's middle.
void DrawRowLabel(const RowFrame& row, const char* label);
// A value text centred in the f-wide space from x, in the accent colour when focused.
void DrawRowValue(float x, float f, float middle, const char* text, bool focused);

// The row of an action: true when it was activated (a click or A / Enter / Space).
bool DrawActionRow(const char* id, const char* label, const char* value, float f, bool* help_flag);

// One ordinary row of a setting: step, change and log.
void DrawOrdinaryRow(const settings::Descriptor& descriptor, float f);

// The text a row shows for a value; Internal Resolution with the size it renders at.
std::string RowValueText(const settings::Descriptor& descriptor, double value);
// The same for a picture area given (0 × 0: none yet).
std::string RowValueTextFor(const settings::Descriptor& descriptor, double value, uint32_t width, uint32_t height);
void WidenForValue(float& maximum, const settings::Descriptor& descriptor, double value);
// 24·s plus the widest value text a page other than Controls can show.
float PageValueWidth(uint8_t page);

// "[settings] menu: <section>.<key> <old> -> <new> (<outcome>)"; nothing for an unchanged value.
void LogSettingChange(const settings::Descriptor& descriptor, double old_value, settings::SetResult result);
// The outcome words of a result; empty for one that has none.
const char* OutcomeText(settings::SetResult result);

// The badges of a row, left to right.
enum class BadgeColor : uint8_t { Dimmed, Accent };
struct Badge {
  const char* word;
  BadgeColor color;
};
std::vector<Badge> RowBadges(const settings::Descriptor& descriptor, bool locked);

// The help area's note for an ordinary row: dimmed, or plain in the accent colour.
struct RowNote {
  std::string text;
  bool accent = false;
};
RowNote OrdinaryRowNote(const settings::Descriptor& descriptor);

// Fullscreen while in Game Mode: shown On and can't change.
bool IsLockedRow(const settings::Descriptor& descriptor);

}  // namespace ui
