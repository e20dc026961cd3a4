// One console gamepad state as the game reads it, the XInput button bits every button word of
// input uses, and the input mutex.
#pragma once

#include <cstdint>
#include <mutex>

namespace input {

// XInput button bits. 0x0400 and 0x0800 are never set.
inline constexpr uint16_t kButtonUp = 0x0001;
inline constexpr uint16_t kButtonDown = 0x0002;
inline constexpr uint16_t kButtonLeft = 0x0004;
inline constexpr uint16_t kButtonRight = 0x0008;
inline constexpr uint16_t kButtonStart = 0x0010;
inline constexpr uint16_t kButtonBack = 0x0020;
inline constexpr uint16_t kButtonLeftStick = 0x0040;
inline constexpr uint16_t kButtonRightStick = 0x0080;
inline constexpr uint16_t kButtonLB = 0x0100;
inline constexpr uint16_t kButtonRB = 0x0200;
inline constexpr uint16_t kButtonA = 0x1000;
inline constexpr uint16_t kButtonB = 0x2000;
inline constexpr uint16_t kButtonX = 0x4000;
inline constexpr uint16_t kButtonY = 0x8000;

// Packet numbers are added by the controller imports, not kept here.
struct PadState {
  uint16_t buttons = 0;
  uint8_t left_trigger = 0;  // 0-255
  uint8_t right_trigger = 0;
  int16_t lx = 0;  // Y positive is up
  int16_t ly = 0;
  int16_t rx = 0;
  int16_t ry = 0;

  bool operator==(const PadState&) const = default;
};

// Guards player 1's published state, the rumble requests, the records of XInput users 1-3,
// the player slot table and the live input file's values. Held only for short copies, never
// across SDL calls or logging.
extern std::mutex StateMutex;

}  // namespace input
