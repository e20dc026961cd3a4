// The wheel module's process-wide state, one wheel at a time, shared by its source files.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/sdl_adapter.h"
#include "user/wheel.h"
#include "user/wheel_haptics.h"
#include "user/wheel_model.h"
#include "user/wheel_shaping.h"

namespace wheel::detail {

inline constexpr int kReadButtons = 64;

// Force-feedback capabilities and handles, cleared at each opening.
struct Forces {
  std::unique_ptr<HapticDevice> haptic;
  bool autocentre = false;
  bool spring = false;
  bool sine = false;
  bool sdl_rumble = false;    // the haptic rumble was initialised
  bool plain_rumble = false;  // the joystick's own rumble
  bool knocks_blocked = false;
  uint64_t opened_ms = 0;
  int knock_effect = -1;
  int spring_effect = -1;
};

struct WheelState {
  bool started = false;
  bool started_haptics = false;  // this module started SDL's haptic subsystem
  SDL_Joystick* joystick = nullptr;
  sdl::JoystickId id = 0;
  std::string name;
  const WheelModel* model = nullptr;
  int32_t rotation = 0;
  bool used = false;
  int axis_count = 0;
  std::vector<uint8_t> reported;  // one a device axis
  bool reassign = false;
  AxisAssignment axes = {-1, -1, -1, -1};
  int16_t left_end = -32767;
  int16_t right_end = 32767;
  std::array<PedalRange, 3> pedals{};  // throttle, brake, clutch
  std::vector<ButtonMapping> button_map;
  WheelReading live;
  std::array<uint8_t, kReadButtons> logged_buttons{};
  int64_t last_log_ns = 0;
  Forces forces;
};

WheelState& State();

inline bool IsReported(const WheelState& state, int32_t axis) {
  return axis >= 0 && axis < state.axis_count && state.reported[axis] != 0;
}

// A device axis's value now; 0 for an axis the device lacks.
int16_t AxisValue(const WheelState& state, int32_t axis);

inline PedalRange& Pedal(WheelState& state, int role) { return state.pedals[role - kThrottle]; }

}  // namespace wheel::detail
