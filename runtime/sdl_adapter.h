// The SDL calls that differ between SDL versions, kept in this one place: start-up's, and
// input's joystick ids and virtual joysticks. Everything else calls SDL directly.
//
// Joystick ids: input uses 0 for "no joystick", as SDL3 does, while SDL2's instance ids begin
// at 0. A JoystickId is SDL2's instance id + 1, made and taken apart only here.
#pragma once

#include <cstdint>

struct _SDL_Joystick;  // SDL_Joystick

namespace sdl {

inline constexpr uint32_t kMessageBoxError = 0x10;
inline constexpr uint32_t kMessageBoxInformation = 0x40;

// The application's name and version as SDL reports them to the system (sound servers,
// desktop shells).
void SetAppMetadata(const char* name, const char* version);

// A message box with no parent window; flags kMessageBoxError or kMessageBoxInformation.
// Returns 0 when it was shown and closed, a negative number when it couldn't be shown.
int ShowSimpleMessageBox(uint32_t flags, const char* title, const char* text);

// 0 means no joystick.
using JoystickId = uint32_t;

// SDL2's instance id (-1 for none) and back.
JoystickId JoystickIdFromInstance(int32_t instance_id);
int32_t InstanceFromJoystickId(JoystickId id);
// The joystick at a device index, as SDL2's device-added events carry it; 0 when none.
JoystickId JoystickIdAtDeviceIndex(int device_index);
// The current device index of a joystick, for the calls that take one; -1 when not listed.
int DeviceIndexOfJoystick(JoystickId id);

// Opens a joystick by id (SDL_OpenJoystick); null on failure, with SDL's error set.
_SDL_Joystick* OpenJoystick(JoystickId id);

enum class VirtualJoystickType : uint8_t { kGamepad, kWheel };

// A virtual joystick that SDL lists as a game controller, or as a steering wheel.
struct VirtualGamepad {
  const char* name = nullptr;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t axes = 0;
  uint16_t buttons = 0;
  uint16_t hats = 0;
  VirtualJoystickType type = VirtualJoystickType::kGamepad;
  void* userdata = nullptr;
  // SDL3's form of the rumble callback: true for success. May be null: the joystick then has
  // no rumble.
  bool (*rumble)(void* userdata, uint16_t low, uint16_t high) = nullptr;
};

// SDL_AttachVirtualJoystick: the new joystick's id, or 0 with SDL's error set.
JoystickId AttachVirtualGamepad(const VirtualGamepad& gamepad);
// SDL_DetachVirtualJoystick; false with SDL's error set when it isn't attached.
bool DetachVirtualJoystick(JoystickId id);

}  // namespace sdl
