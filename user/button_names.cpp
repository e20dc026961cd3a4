/*
 * Maps button names to XInput bits and back through one constant table, scanned from the top in
 * both directions; what isn't in it gives 0 or an empty view.
 */
#include "user/button_names.h"

#include "user/pad_state.h"

namespace input {
namespace {

struct ButtonName {
  std::string_view name;
  uint16_t bits;
};

// The views point at string literals, so a name returned by ButtonNameForBits stays valid for the
// whole run.
constexpr ButtonName kButtonNames[] = {
    {"UP", kButtonUp},       {"DOWN", kButtonDown},       {"LEFT", kButtonLeft},
    {"RIGHT", kButtonRight}, {"START", kButtonStart},     {"BACK", kButtonBack},
    {"LS", kButtonLeftStick}, {"RS", kButtonRightStick},  {"LB", kButtonLB},
    {"RB", kButtonRB},       {"A", kButtonA},             {"B", kButtonB},
    {"X", kButtonX},         {"Y", kButtonY},
};

}  // namespace

uint16_t ButtonBitsByName(std::string_view name) {
  for (const ButtonName& button : kButtonNames) {
    if (button.name == name) return button.bits;
  }
  return 0;
}

std::string_view ButtonNameForBits(uint16_t bits) {
  for (const ButtonName& button : kButtonNames) {
    if (button.bits == bits) return button.name;
  }
  return {};
}

}  // namespace input
