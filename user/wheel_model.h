// The steering wheels this system knows by USB id, and how any other joystick is recognised as
// a wheel. A known wheel brings its preferred axes, its pedals' raw range, its rotation and its
// default buttons; every other wheel gets the generic row. To add a model: one row in
// kKnownWheels (wheel_model.cpp); FindModel's product window grows with it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace wheel {

// Indices of the four axes wherever they travel together.
enum AxisRole : int { kSteering = 0, kThrottle = 1, kBrake = 2, kClutch = 3 };
// Axis numbers by role; -1 is none.
using AxisAssignment = std::array<int32_t, 4>;

enum class ActionKind : uint8_t { kButtons = 0, kShiftUp = 1, kShiftDown = 2 };

// One wheel button and what it does.
struct ButtonMapping {
  int32_t button = 0;  // as SDL numbers it, 0-255
  uint16_t bits = 0;   // XInput bits when kind is kButtons
  ActionKind kind = ActionKind::kButtons;

  bool operator==(const ButtonMapping&) const = default;
};

struct WheelModel {
  const char* name;
  uint16_t vendor;
  uint16_t product;
  AxisAssignment axes;  // preferred
  int16_t pedal_rest;   // raw values of every pedal up and pressed; both 0: unknown
  int16_t pedal_full;
  int32_t rotation;     // degrees lock to lock; 0: unknown
  std::span<const ButtonMapping> buttons;
};

// The row of a USB id: a known Logitech wheel's, else the generic row.
const WheelModel& FindModel(uint16_t vendor, uint16_t product);
const WheelModel& GenericModel();
inline bool IsGeneric(const WheelModel& model) { return &model == &GenericModel(); }

// Whether a joystick is a wheel: never with fewer than 2 axes or no button; else by SDL's type,
// a known USB id, or a wheel maker's or model's word in its name.
bool IsWheelByName(bool sdl_says_wheel, uint16_t vendor, uint16_t product, std::string_view name,
                   int axes, int buttons);

}  // namespace wheel
