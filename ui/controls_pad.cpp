// The Controls page's controller rows: the layout in use, the wait for a button on player 1's
// gamepad, and Reset to Default.
#include <SDL2/SDL_gamecontroller.h>

#include <bit>
#include <cstdio>

#include "settings/store.h"
#include "ui/controls_page.h"
#include "ui/settings_rows.h"
#include "user/input.h"

namespace ui {
namespace {

// Rows map to consecutive setting ids: row 3 is setting 111. The ids must stay unbroken and in row
// order, as reading, storing and the hint's range test all rely on it.
constexpr settings::Id kFirstPadSetting = 108;

// The controller inputs that are plain buttons, by input number.
constexpr struct {
  // Also the bit number in HeldPadButtons and the value stored for an action. 6, 7 and 10 to 13
  // are absent since they come from axes; Start isn't listed, so it can't be chosen and is free to
  // cancel.
  int input;
  SDL_GameControllerButton button;
} kPadButtons[] = {
    {0, SDL_CONTROLLER_BUTTON_A},           {1, SDL_CONTROLLER_BUTTON_B},
    {2, SDL_CONTROLLER_BUTTON_X},           {3, SDL_CONTROLLER_BUTTON_Y},
    {4, SDL_CONTROLLER_BUTTON_LEFTSHOULDER}, {5, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
    {8, SDL_CONTROLLER_BUTTON_LEFTSTICK},   {9, SDL_CONTROLLER_BUTTON_RIGHTSTICK},
    {14, SDL_CONTROLLER_BUTTON_DPAD_UP},    {15, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
    {16, SDL_CONTROLLER_BUTTON_DPAD_LEFT},  {17, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
    {18, SDL_CONTROLLER_BUTTON_BACK},
};

const char* InputLabel(int input) { return patches::kLayoutInputs[input].label; }

const settings::Descriptor& RowSetting(int row) {
  return settings::Get(static_cast<settings::Id>(kFirstPadSetting + row));
}

}  // namespace

uint32_t HeldPadButtons() {
  SDL_GameController* pad = input::CurrentGamepad();
  if (pad == nullptr) return 0;
  uint32_t held = 0;
  for (const auto& b : kPadButtons) {
    if (SDL_GameControllerGetButton(pad, b.button) != 0) held |= 1u << b.input;
  }
  // Scaled so that a full push is 1. A trigger counts as pressed just past half way: 16,384 /
  // 32,767 is over 0.5, 16,383 / 32,767 is not.
  const auto axis = [pad](SDL_GameControllerAxis a) { return SDL_GameControllerGetAxis(pad, a) / 32767.0; };
  if (axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT) > 0.5) held |= 1u << 6;
  if (axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 0.5) held |= 1u << 7;
  const double ry = axis(SDL_CONTROLLER_AXIS_RIGHTY);
  const double rx = axis(SDL_CONTROLLER_AXIS_RIGHTX);
  // SDL's Y axis is negative upwards, so input 10 is up and 11 down. A diagonal push past 0.6 on
  // both axes sets two bits.
  if (ry < -0.6) held |= 1u << 10;
  if (ry > 0.6) held |= 1u << 11;
  if (rx < -0.6) held |= 1u << 12;
  if (rx > 0.6) held |= 1u << 13;
  return held;
}

patches::Layout CurrentPadLayout() {
  patches::Layout stored{};
  for (int row = 0; row < patches::kLayoutActionCount; ++row) {
    const double value = settings::StoredValue(static_cast<settings::Id>(kFirstPadSetting + row));
    // Anything outside a byte is out of range, which the resolution repairs.
    stored[row] = value >= 0 && value < 256 ? static_cast<uint8_t>(value) : 0xFF;
  }
  return patches::ResolveLayout(stored);
}

void StorePadLayout(const patches::Layout& layout) {
  // Taken before the loop, because a Set in it can change what CurrentPadLayout returns.
  const patches::Layout in_use = CurrentPadLayout();
  for (int row = 0; row < patches::kLayoutActionCount; ++row) {
    const settings::Descriptor& descriptor = RowSetting(row);
    const double old = settings::StoredValue(descriptor.id);
    // A row is skipped only when the stored and the resolved value both match. If 300 is stored
    // and 4 is in use, storing 4 still writes and replaces the out-of-range value.
    if (layout[row] == in_use[row] && layout[row] == old) continue;
    LogSettingChange(descriptor, old, settings::Set(descriptor.id, layout[row]));
  }
}

bool IsCapturingButton() { return Menu().button_capture != kNoButtonCapture; }

const char* PadResetValue() { return CurrentPadLayout() == patches::kDefaultLayout ? "Default" : "Reset"; }

void ResetPadLayout() {
  if (CurrentPadLayout() == patches::kDefaultLayout) return;
  std::fprintf(stderr, "[settings] menu: controller: reset to the default layout\n");
  StorePadLayout(patches::kDefaultLayout);
}

// Gives the row its default back by exchange: if it holds 5, its default is 0 and another row
// holds 0, that row gets 5. The loop must run before the row itself is overwritten, or the old
// value is lost.
void RestorePadRow(int row) {
  patches::Layout layout = CurrentPadLayout();
  const uint8_t home = patches::kLayoutActions[row].default_choice;
  for (int other = 0; other < patches::kLayoutActionCount; ++other) {
    if (other != row && layout[other] == home) layout[other] = layout[row];
  }
  layout[row] = home;
  StorePadLayout(layout);
}

// Moves a row's wait along by one step. The state is in Menu(), where button_capture names the
// waiting row, so one wait at most is open.
void StepPadRow(int row, const PadRowInput& input) {
  SettingsMenuState& c = Menu();
  const settings::Descriptor& descriptor = RowSetting(row);
  if (c.button_capture == row && input.focused) {
    // An input held when the wait began counts only once it was let go and pressed again.
    const uint32_t fresh = input.held & ~c.capture_baseline;
    // Letting go removes an input from the baseline. If A opened the wait, the baseline is 1; once
    // held drops to 0 so does the baseline, and the next press of A is fresh.
    c.capture_baseline &= input.held;
    // Tested before the fresh inputs, so cancelling wins over a button pressed in the same step.
    if (input.start_held || input.escape) {
      std::fprintf(stderr, "[settings] menu: %s.%s: no new button (cancelled)\n", descriptor.section,
                   descriptor.key);
      c.button_capture = kNoButtonCapture;
    } else if (fresh != 0) {
      const patches::Layout layout = CurrentPadLayout();
      // Several new inputs at once resolve to the lowest number: 0x84 gives 2.
      const int pressed = std::countr_zero(fresh);
      int owner = -1;
      for (int other = 0; other < patches::kLayoutActionCount && owner < 0; ++other) {
        if (layout[other] == pressed) owner = other;
      }
      const bool swap = owner >= 0 && owner != row;
      std::fprintf(stderr, "[settings] menu: %s.%s: %s pressed%s%s%s\n", descriptor.section, descriptor.key,
                   InputLabel(pressed), swap ? " (" : "", swap ? RowSetting(owner).label : "",
                   swap ? " takes this row's old one)" : "");
      patches::Layout changed = layout;
      // Both writes read the untouched copy. With 2 on this row and 7 on the owner, pressing 7
      // leaves 7 here and 2 there, so the exchange loses neither input.
      if (swap) changed[owner] = layout[row];
      changed[row] = static_cast<uint8_t>(pressed);
      StorePadLayout(changed);
      c.release_mask = 1u << pressed;
      c.button_capture = kNoButtonCapture;
    }
  } else if (c.button_capture == row) {
    std::fprintf(stderr, "[settings] menu: %s.%s: no new button (the cursor moved on)\n", descriptor.section,
                 descriptor.key);
    c.button_capture = kNoButtonCapture;
  } else if (input.pressed) {
    // A click only focuses the row.
    if (!input.clicked && c.button_capture == kNoButtonCapture) {
      c.button_capture = static_cast<uint8_t>(row);
      // Includes the button that opened the wait if it is still down, which would otherwise be
      // taken as the answer in the next step.
      c.capture_baseline = input.held;
      std::fprintf(stderr, "[settings] menu: %s.%s: waiting for a button\n", descriptor.section, descriptor.key);
    }
  } else if (c.button_capture == kNoButtonCapture && input.focused && input.restore) {
    RestorePadRow(row);
  }
}

HelpLines PadRowHelp(int row) {
  const settings::Descriptor& descriptor = RowSetting(row);
  HelpLines lines;
  if (Menu().button_capture == row) {
    lines.accent = true;
    lines.first = std::string("Press the button for ") + descriptor.label + " on the controller. Start or Esc cancels.";
    return lines;
  }
  lines.first = descriptor.help;
  lines.second = std::string("While driving; the menus keep A and B. A: choose its button (the action on it takes "
                             "this one's). X: back to ") +
                 InputLabel(patches::kLayoutActions[row].default_choice) + ".";
  return lines;
}

HelpLines PadResetHelp() {
  HelpLines lines;
  lines.first = "Puts every controller action back on the game's own buttons (Configuration 1 in the game's Options > "
                "Controls).";
  lines.second = CurrentPadLayout() == patches::kDefaultLayout
                     ? "The game's own controls are in use."
                     : "This layout is in use, whichever Configuration the game's options have.";
  return lines;
}

const char* ControlsHintFor(bool reset_row_help, settings::Id help_row) {
  // Comes first because during a wait the buttons named in the other hints would be taken as the
  // answer.
  if (IsCapturingButton()) return "Any button: set   Start: cancel";
  if (reset_row_help) return "A: reset   LB RB: page   B: close";
  // Controller rows are told by their ids; an id outside the range gets the key rows' hint.
  if (help_row >= kFirstPadSetting && help_row < kFirstPadSetting + patches::kLayoutActionCount) {
    return "A: set button   X: default   LB RB: page   B: close";
  }
  return "A: set key   Y: clear   X: default   LB RB: page   B: close";
}

}  // namespace ui
