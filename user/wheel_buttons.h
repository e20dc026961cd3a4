// The wheel's button map: the model's default buttons, then the wheel.button_* settings, then
// DFMNW_WHEEL_BUTTONS, each replacing what it names. Functions over plain values; the wheel
// module reads the settings and the variable and keeps the result.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "user/wheel_model.h"

namespace wheel {

// What a wheel button does: console buttons (bits 0 for "NONE") or a shift.
struct ButtonAction {
  uint16_t bits = 0;
  ActionKind kind = ActionKind::kButtons;
};

// The action names of the map: "A" ... "RIGHT", "SHIFTUP", "SHIFTDOWN", "NONE"; compared
// exactly.
std::optional<ButtonAction> ActionByName(std::string_view name);
// A mapping's action name; "?" for bits with no name.
std::string_view ActionName(const ButtonMapping& mapping);

// The actions of the twelve wheel.button_* settings, in their order (A ... SHIFTDOWN).
inline constexpr std::size_t kButtonSettingCount = 12;
const std::array<ButtonAction, kButtonSettingCount>& ButtonSettingActions();

// The model's map with each setting that names a button (>= 0) taking that button and its
// action from every other mapping; sorted by button, stably.
std::vector<ButtonMapping> BuildButtonMap(std::span<const ButtonMapping> model_map,
                                          const std::array<int32_t, kButtonSettingCount>& buttons);

// Applies "BUTTON=ACTION, ..." (button 0-255 in decimal; action names in any letter case;
// NONE unmaps) to the map, which ends sorted by button, stably. Items that can't be read are
// skipped; the first of them, trimmed, is the answer.
std::optional<std::string> ParseButtonOverrides(std::string_view text,
                                                std::vector<ButtonMapping>& map);

// "0=A 1=X ..." for the log.
std::string ButtonMapText(std::span<const ButtonMapping> map);

}  // namespace wheel
