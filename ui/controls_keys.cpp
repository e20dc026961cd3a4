// The Controls page's key cells: the wait for a key taken from the event stream, the key
// names shown, and the rows' own keys.
#include <SDL2/SDL_keyboard.h>

#include <cstdio>

#include "settings/store.h"
#include "ui/controls_page.h"
#include "ui/settings_rows.h"
#include "user/input_steps.h"
#include "user/key_names.h"

namespace ui {

// Leaves key_to_swallow alone: the key that ended the wait may still be down, with its repeats and
// release yet to be taken.
void EndKeyCapture() {
  SettingsMenuState& c = Menu();
  c.key_capture = kNoRow;
  c.refused_key = 0;
}

// True means the event was used up here. The swallowing comes before the wait is looked at,
// because it must go on after the wait has ended.
bool CaptureBindingKey(const SDL_Event& event) {
  if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return false;
  SettingsMenuState& c = Menu();
  const int32_t scancode = event.key.keysym.scancode;
  const bool down = event.type == SDL_KEYDOWN;
  const bool repeat = event.key.repeat != 0;
  // The key that ended a wait must not also act on the menu when it repeats or is let go.
  if (c.key_to_swallow != 0 && c.key_to_swallow == scancode) {
    if (!down) {
      c.key_to_swallow = 0;
      return true;
    }
    if (repeat) return true;
    // A fresh press of the swallowed key means its release wasn't seen, so it is handled as a new
    // key from here.
    c.key_to_swallow = 0;
  }
  // Repeats don't answer a wait, so a key still held from opening it isn't bound by accident.
  if (c.key_capture == kNoRow || !down || repeat) return false;
  // Set before the key is judged, so that Esc, an accepted key and a refused one all have their
  // repeats and release taken.
  c.key_to_swallow = scancode;
  const settings::Descriptor& descriptor = settings::Get(c.key_capture);
  if (scancode == SDL_SCANCODE_ESCAPE) {
    std::fprintf(stderr, "[settings] menu: %s.%s: no new key (Esc)\n", descriptor.section, descriptor.key);
    EndKeyCapture();
    return true;
  }
  const bool named = scancode > 0 && scancode < 512 &&
                     input::KeyNameForScancode(static_cast<uint16_t>(scancode)) != nullptr;
  if (named && (event.key.keysym.mod & KMOD_GUI) == 0) {
    const double old = settings::StoredValue(descriptor.id);
    const settings::SetResult result = settings::Set(descriptor.id, scancode);
    LogSettingChange(descriptor, old, result);
    EndKeyCapture();
    return true;
  }
  // A refusal leaves the wait open; KeyRowHelp names the key and asks for another.
  c.refused_key = scancode;
  std::fprintf(stderr, "[settings] menu: %s.%s: %s can't be used\n", descriptor.section, descriptor.key,
               RefusedKeyName(scancode).c_str());
  return true;
}

std::string KeyNameText(double value) {
  if (value == 0) return "none";
  // Written as a negation so that NaN, which fails both comparisons, is also turned away before
  // the cast.
  if (!(value >= 1 && value < 512)) return "?";
  const auto scancode = static_cast<SDL_Scancode>(static_cast<int>(value));
  // SDL's names live in its own buffers until the next call: copied at once.
  if (const char* name = SDL_GetKeyName(SDL_GetKeyFromScancode(scancode)); name != nullptr && name[0] != '\0') {
    return name;
  }
  // The name tried above follows the keyboard layout: the key at US Q shows as A on a French one.
  // From here on come fallbacks for keys without such a name.
  if (const char* name = SDL_GetScancodeName(scancode); name != nullptr && name[0] != '\0') return name;
  if (const char* name = input::KeyNameForScancode(static_cast<uint16_t>(scancode)); name != nullptr && name[0] != '\0') {
    return name;
  }
  return "?";
}

std::string RefusedKeyName(int32_t scancode) {
  std::string name = KeyNameText(scancode);
  if (name == "none" || name == "?") return "That key";
  return name;
}

std::string SharedKeyList(int index) {
  const input::KeyAction& a = input::kKeyActions[index];
  const double key = settings::StoredValue(a.first_key);
  const double second = settings::StoredValue(a.second_key);
  std::string list;
  for (int other = 0; other < static_cast<int>(input::kKeyActions.size()); ++other) {
    if (other == index) continue;
    const input::KeyAction& b = input::kKeyActions[other];
    const double b_key = settings::StoredValue(b.first_key);
    const double b_second = settings::StoredValue(b.second_key);
    // Zero is an empty cell, so two unset cells don't count as shared. Either cell of one action
    // can match either cell of the other, and an action that matches twice is listed once.
    const bool shared = (key != 0 && (key == b_key || key == b_second)) ||
                        (second != 0 && (second == b_key || second == b_second));
    if (!shared) continue;
    if (!list.empty()) list += ", ";
    list += settings::Get(b.first_key).label;
  }
  return list;
}

namespace {

void SetLogged(settings::Id id, double value) {
  // Read before the change, or the log would show the new value as the old one.
  const double old = settings::StoredValue(id);
  LogSettingChange(settings::Get(id), old, settings::Set(id, value));
}

void ResetLogged(settings::Id id) {
  const double old = settings::StoredValue(id);
  LogSettingChange(settings::Get(id), old, settings::ResetToDefault(id));
}

}  // namespace

void StepKeyRow(int index, const KeyRowInput& input) {
  SettingsMenuState& c = Menu();
  const settings::Id key = input::kKeyActions[index].first_key;
  const settings::Id second = input::kKeyActions[index].second_key;
  // A row is entered on its first cell.
  if (input.focused && c.last_key_row != key) {
    c.key_column = 0;
    c.last_key_row = key;
  }
  // A wait belongs to one row, whichever of its cells opened it: losing the focus ends it without
  // a change.
  if ((c.key_capture == key || c.key_capture == second) && !input.focused) EndKeyCapture();
  if (input.pressed && input.clicked) {
    // A click picks the cell but doesn't open a wait; a click outside both cells leaves the column
    // as it was.
    if (input.clicked_cell == 0 || input.clicked_cell == 1) c.key_column = static_cast<uint8_t>(input.clicked_cell);
  } else if (input.pressed) {
    c.key_capture = c.key_column == 0 ? key : second;
    c.refused_key = 0;
  } else if (c.key_capture == kNoRow && input.focused) {
    if (input.left) c.key_column = 0;
    if (input.right) c.key_column = 1;
    if (input.clear) SetLogged(c.key_column == 0 ? key : second, 0);
    if (input.restore) {
      ResetLogged(key);
      ResetLogged(second);
    }
  }
}

HelpLines KeyRowHelp(settings::Id first_key) {
  const SettingsMenuState& c = Menu();
  int index = 0;
  // Stops on the last action at the latest, so an id that isn't in the table gives that action's
  // help and the index stays in range.
  while (index < static_cast<int>(input::kKeyActions.size()) - 1 && input::kKeyActions[index].first_key != first_key) {
    ++index;
  }
  const input::KeyAction& action = input::kKeyActions[index];
  const settings::Descriptor& descriptor = settings::Get(action.first_key);
  HelpLines lines;
  if (c.key_capture == action.first_key || c.key_capture == action.second_key) {
    lines.accent = true;
    lines.first = c.refused_key != 0
                      ? RefusedKeyName(c.refused_key) + " can't be used here. Press another key; Esc or B cancels."
                      : std::string("Press the key for ") + descriptor.label + ". Esc or B cancels.";
    return lines;
  }
  lines.first = descriptor.help;
  lines.second = "Enter sets the key, Backspace clears it, Delete restores the row.";
  if (std::string shared = SharedKeyList(index); !shared.empty()) lines.second += "  Also: " + shared + ".";
  return lines;
}

}  // namespace ui
