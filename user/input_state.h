// Input's process-wide state, shared by its source files: the gamepads (main thread only) and
// the update's memory from pass to pass.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/sdl_adapter.h"
#include "user/input_steps.h"

namespace input {

// A gamepad opened for split screen, in opening order.
struct SplitScreenController {
  sdl::JoystickId joystick = 0;
  SDL_GameController* gamepad = nullptr;
  uint16_t mask = 0;  // buttons masked since a menu closed
  uint32_t user = 0;  // XInput user; 0 not a player yet
};

namespace detail {

// Kept for the gamepad opened last as player 1's; the update drops it (not shown here).
struct RumbleNote {
  SDL_GameController* gamepad = nullptr;  // null: no note
  char driver = '0';
  uint8_t connection = 0;  // 1 wired, 2 wireless, 0 unknown
  uint16_t vendor = 0;
  std::string name;
};

struct Gamepads {
  SDL_GameController* player1 = nullptr;
  sdl::JoystickId player1_id = 0;
  std::vector<SplitScreenController> split;
  bool virtual_pads_in_use = false;
  bool player1_lost = false;  // went away in split screen with none to take its place
  bool subsystem_started = false;
  RumbleNote note;
};
Gamepads& Pads();

// Split screen's memory from pass to pass (players 2-4 and the notices).
struct SplitMemory {
  int64_t wanted_ns = 0;  // guest ns split screen was last wanted
  uint32_t notices_shown = 0;  // bit n: player n + 1's lost-controller notice
  // Per XInput user 1-3: the rumble log key last logged.
  std::array<uint64_t, 3> rumble_keys{~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
};

struct UpdateMemory {
  std::atomic<bool> menu_flag{false};  // SetMenuOpen's, for the next update
  bool last_menu = false;
  BackFilter back;
  MenuMask menu;
  bool any_input = false;
  int64_t last_input_ns = 0;  // host
  bool last_vibration = true;
  uint64_t last_rumble_key = ~uint64_t{0};  // RumbleLogKey's 33 bits: kept in 64
  bool refusal_logged = false;
  float steering_reference = 0;
  bool steering_reference_set = false;
  float x_min = 1, x_max = -1, y_min = 1, y_max = -1;
  bool log_started = false;
  int64_t last_log_ns = 0;
  bool keys_logged = false;
  KeyboardState logged_keys;
  SplitMemory split;
  int64_t pass_hold_ns = 0;  // StateMutex held for publishing in this pass so far
};
UpdateMemory& Memory();

int64_t GuestNs();
int64_t HostNs();
const char* GamepadName(SDL_GameController* gamepad);

// What the rumble lines compare: (low << 17) | (high << 1) | vibration, 33 bits.
inline uint64_t RumbleLogKey(uint16_t low, uint16_t high, bool vibration) {
  return (uint64_t{low} << 17) | (uint64_t{high} << 1) | (vibration ? 1u : 0u);
}

// A gamepad's 13 buttons other than BACK, and its six axes before any deadzone (sticks -1..1
// with Y up, triggers 0..1).
RawPad ReadGamepad(SDL_GameController* gamepad);
// Adds a hold of StateMutex by the update's publishing to this pass's, and keeps the longest
// pass.
void NotePublishHold(int64_t held_ns);

// What the last stage of Update, split screen, takes from the pass before it.
struct SplitPass {
  double now = 0;  // script seconds
  bool menu = false;
  bool was_menu = false;
  double stick_deadzone = 0;
  double trigger_deadzone = 0;
  bool vibration = true;
  bool vibration_changed = false;
  const std::array<std::string, 4>* texts = nullptr;  // the virtual pads' step texts
};
// Split screen on and off, the lost-controller notices, and players 2-4 read, published and
// rumbled.
void UpdateSplitScreen(const SplitPass& pass);

}  // namespace detail

std::vector<SplitScreenController>& SplitScreenControllers();

}  // namespace input
