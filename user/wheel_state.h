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
#include "user/wheel_knock_easing.h"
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

  // The knocks.
  KnockEasing easing;
  uint32_t knock_count = 0;     // started since opening
  bool knock_started = false;   // the current knock was started on the device
  int64_t knock_start_ns = 0;
  float knock_peak = 0;
  int knock_changes = 0;
  bool knock_eased = false;     // eased as a long rumble
  bool knocked_before = false;  // last_knock_ns holds a pass
  int64_t last_knock_ns = 0;
  float last_strength = 0;      // the last strength sent on the rumble paths
  uint64_t rumble_sent_ms = 0;  // when it was sent (the force clock's ticks)

  // The centring.
  int last_centring = -1;       // the percentage last said; -1 none
  int centring_said = 0;        // since opening
  int said_at_minute_line = 0;
  uint64_t minute_line_ms = 0;  // the last minute line, or the opening
  bool said_after_use = false;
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
// Hat 0 (centred without hats) and buttons 0-63 (up past the device's count) now.
uint8_t ReadHat(const WheelState& state);
std::array<uint8_t, kReadButtons> ReadButtons(const WheelState& state);

inline PedalRange& Pedal(WheelState& state, int role) { return state.pedals[role - kThrottle]; }

}  // namespace wheel::detail
