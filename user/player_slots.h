// Which split-screen controller plays as which XInput user, and the keystrokes of player 1
// that the game's menus read.
//
// A controller gets a player only once it has been used while split screen is on, and takes
// the lowest free one. Keystrokes come one per call: the first of the 24 keys whose held state
// changed, else the first held key whose repeat has come.
//
// Both live under StateMutex; the *In forms take the state and the time as arguments for
// tables of cases.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "runtime/sdl_adapter.h"
#include "user/pad_state.h"

namespace input {

struct PlayerSlot {
  sdl::JoystickId joystick = 0;
  uint8_t used = 0;    // a button or a trigger since it arrived
  uint8_t player = 0;  // 0 none yet; 1-3 the XInput user
  uint64_t taken_at_ns = 0;  // guest ns
  uint16_t taking_buttons = 0;
};

struct PlayerSlotTable {
  std::vector<PlayerSlot> slots;  // in arrival order
  uint8_t on = 0;                 // split screen's input side is on
  uint8_t changed = 0;            // the table was turned on or off
  uint32_t lost = 0;              // bit n: player n's controller went away in split screen
};

// The process-wide table; under StateMutex.
PlayerSlotTable& PlayerSlots();

uint8_t FindOrAddPlayerSlotIn(PlayerSlotTable& table, sdl::JoystickId id, uint16_t buttons,
                              bool trigger_pressed, uint64_t now_guest_ns);
// Takes StateMutex; the guest clock's time. Called each pass for every split-screen
// controller.
uint8_t FindOrAddPlayerSlot(sdl::JoystickId id, uint16_t buttons, bool trigger_pressed,
                            uint64_t now_guest_ns);
// The slot of a joystick, or null.
PlayerSlot* FindPlayerSlot(PlayerSlotTable& table, sdl::JoystickId id);
// Removes a joystick's slot; its player (0 for none or no slot).
uint8_t RemovePlayerSlot(PlayerSlotTable& table, sdl::JoystickId id);

// Keystroke answers.
inline constexpr uint32_t kKeystrokeWritten = 0;
inline constexpr uint32_t kKeystrokeBadArguments = 160;
inline constexpr uint32_t kKeystrokeNotConnected = 1167;
inline constexpr uint32_t kKeystrokeNoneWaiting = 4306;

inline constexpr uint16_t kKeyDown = 0x0001;
inline constexpr uint16_t kKeyUp = 0x0002;
inline constexpr uint16_t kKeyRepeat = 0x0004;

struct KeystrokeKey {
  uint16_t code;
  bool repeats;
};
extern const std::array<KeystrokeKey, 24> kKeystrokeMap;
// Whether key `index` of the map is held in the state.
bool IsKeystrokeKeyHeld(int index, const PadState& state);

struct KeystrokeState {
  std::array<bool, 24> held{};
  std::array<int64_t, 24> repeat_at_ns{};
};
// The process-wide generator state; under StateMutex.
KeystrokeState& Keystrokes();

struct Keystroke {
  uint16_t virtual_key = 0;
  uint16_t unicode = 0;
  uint16_t flags = 0;
  uint8_t user_index = 0;
  uint8_t hid_code = 0;
};
// The next keystroke from the state at guest ns `now`; false when none is waiting.
bool NextKeystroke(KeystrokeState& keys, const PadState& state, int64_t now_guest_ns,
                   Keystroke& out);

// XamInputGetKeystrokeEx's work: `user` is the guest's big-endian u32 user index (or null),
// `out` its 8-byte big-endian record. 0, 160, 1167 or 4306.
uint32_t GenerateKeystroke(uint8_t* user, uint32_t flags, uint8_t* out);

}  // namespace input
