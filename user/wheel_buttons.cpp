/*
 * Turns button and action names into wheel button mappings and back. A map is a plain vector:
 * BuildButtonMap copies the model's list and lays the numbered settings over it,
 * ParseButtonOverrides edits such a vector in place from text, and ButtonMapText prints one. The
 * two sources replace differently: a setting also takes its action away from other buttons, while
 * an override changes only what its own button does. Both leave the map sorted by button.
 */
#include "user/wheel_buttons.h"

#include <algorithm>
#include <cctype>

#include "user/button_names.h"
#include "user/pad_state.h"
#include "user/script_text.h"

namespace wheel {
namespace {

// The names beyond the console buttons' own.
struct NamedAction {
  std::string_view name;
  ButtonAction action;
};

// NONE is a console-button action with no bits, which is how ParseButtonOverrides recognises it.
constexpr NamedAction kOtherActions[] = {
    {"SHIFTUP", {0, ActionKind::kShiftUp}},
    {"SHIFTDOWN", {0, ActionKind::kShiftDown}},
    {"NONE", {0}},
};

// Bits are compared for console buttons only; two shift mappings of the same kind match whatever
// their bits hold.
bool SameAction(const ButtonMapping& mapping, ButtonAction action) {
  return mapping.kind == action.kind &&
         (action.kind != ActionKind::kButtons || mapping.bits == action.bits);
}

void SortByButton(std::vector<ButtonMapping>& map) {
  // Stable, so several mappings of one button keep the order they had.
  std::stable_sort(map.begin(), map.end(), [](const ButtonMapping& a, const ButtonMapping& b) {
    return a.button < b.button;
  });
}

void Unmap(std::vector<ButtonMapping>& map, int32_t button) {
  std::erase_if(map, [button](const ButtonMapping& m) { return m.button == button; });
}

std::string_view Trim(std::string_view text) {
  // isspace is undefined for negative char values, hence the cast.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Decimal digits only, up to 255.
std::optional<int32_t> ReadButtonNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked at each digit, so value stays at or below 2559 (255 * 10 + 9) and a long run of
    // digits can't overflow.
    if (value > 255) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<ButtonAction> ActionByName(std::string_view name) {
  // Zero bits mean the name is no console button, and the search goes on to the shifts and NONE.
  if (const uint16_t bits = input::ButtonBitsByName(name)) return ButtonAction{bits};
  for (const NamedAction& named : kOtherActions) {
    if (named.name == name) return named.action;
  }
  return std::nullopt;
}

std::string_view ActionName(const ButtonMapping& mapping) {
  if (mapping.kind == ActionKind::kButtons && mapping.bits != 0) {
    const std::string_view name = input::ButtonNameForBits(mapping.bits);
    return name.empty() ? "?" : name;
  }
  for (const NamedAction& named : kOtherActions) {
    if (SameAction(mapping, named.action)) return named.name;
  }
  return "?";
}

const std::array<ButtonAction, kButtonSettingCount>& ButtonSettingActions() {
  // The order is the settings' order: BuildButtonMap pairs entry i with buttons[i].
  static constexpr std::array<ButtonAction, kButtonSettingCount> kSettingActions = {{
      {input::kButtonA},
      {input::kButtonB},
      {input::kButtonX},
      {input::kButtonY},
      {input::kButtonLB},
      {input::kButtonRB},
      {input::kButtonBack},
      {input::kButtonStart},
      {input::kButtonLeftStick},
      {input::kButtonRightStick},
      {0, ActionKind::kShiftUp},
      {0, ActionKind::kShiftDown},
  }};
  return kSettingActions;
}

std::vector<ButtonMapping> BuildButtonMap(std::span<const ButtonMapping> model_map,
                                          const std::array<int32_t, kButtonSettingCount>& buttons) {
  std::vector<ButtonMapping> map(model_map.begin(), model_map.end());
  for (std::size_t i = 0; i < kButtonSettingCount; ++i) {
    const int32_t button = buttons[i];
    // A negative setting names no button and leaves the model's mapping alone.
    if (button < 0) continue;
    const ButtonAction action = ButtonSettingActions()[i];
    // Clears both what this button did and the other buttons that did this action. Later settings
    // win: with A and B both set to 3, B's turn removes 3=A, and A ends with no button.
    std::erase_if(map, [&](const ButtonMapping& m) {
      return m.button == button || SameAction(m, action);
    });
    map.push_back({button, action.bits, action.kind});
  }
  SortByButton(map);
  return map;
}

std::optional<std::string> ParseButtonOverrides(std::string_view text,
                                                std::vector<ButtonMapping>& map) {
  std::optional<std::string> unreadable;
  for (std::string_view raw : input::SplitItems(text)) {
    const std::string_view item = Trim(raw);
    if (item.empty()) continue;
    const std::size_t equals = item.find('=');
    std::optional<int32_t> button;
    std::optional<ButtonAction> action;
    // Without an equals sign both parts stay empty, and the item counts as unreadable below.
    if (equals != std::string_view::npos) {
      button = ReadButtonNumber(item.substr(0, equals));
      std::string name(item.substr(equals + 1));
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      action = ActionByName(name);
    }
    if (!button || !action) {
      if (!unreadable) unreadable = std::string(item);
      continue;
    }
    // Only this button's mappings go, so "5=A" added to a map holding 0=A leaves both buttons on
    // A. Items apply in order: after "5=A, 5=B" button 5 does B.
    Unmap(map, *button);
    // For NONE the unmapping above is the whole effect.
    const bool none = action->kind == ActionKind::kButtons && action->bits == 0;
    if (!none) map.push_back({*button, action->bits, action->kind});
  }
  SortByButton(map);
  return unreadable;
}

std::string ButtonMapText(std::span<const ButtonMapping> map) {
  std::string text;
  for (const ButtonMapping& mapping : map) {
    if (!text.empty()) text += ' ';
    text += std::to_string(mapping.button);
    text += '=';
    text += ActionName(mapping);
  }
  return text;
}

}  // namespace wheel
