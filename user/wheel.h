// A USB steering wheel driving player 1: the first wheel among SDL's joysticks is opened with
// its force feedback, followed through its joystick events (first axis reports, unplugging,
// plugging in) and read once a pass into a console controller reading.
//
// Main thread only. Nothing opens or reads before Init; Close ends it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <SDL.h>

#include "runtime/sdl_adapter.h"
#include "user/wheel_model.h"

namespace wheel {

// One pass of the wheel as player 1's controls.
struct WheelReading {
  uint16_t buttons = 0;     // XInput bits: the d-pad from the hat, the rest from the map
  float steering = 0;       // -1..1, negative is left
  float left_stick_x = 0;   // the game's left stick X (÷ 32767), past its own deadzone
  float throttle = 0;       // 0..1
  float brake = 0;
  float clutch = 0;
  int16_t right_stick_y = 0;  // +32767 shift up alone, -32767 shift down alone
  uint8_t back = 0;
  uint8_t start = 0;
};

// Starts the module (and SDL's haptic subsystem), migrates the old steering response, logs the
// settings and opens a wheel.
void Init();
// Opens the first wheel among SDL's joysticks when none is open.
void Open();
// Every SDL event, after the UI.
void HandleJoystickEvent(const SDL_Event& event);
// Closes the open wheel and forgets it.
void CloseDevice();
// At exit.
void Close();

bool IsOpen();
bool IsWheelJoystick(sdl::JoystickId id);
std::string Name();
// A haptic device is open and it can centre or knock.
bool IsActive();

// The reading of this pass: false without a wheel (the reading untouched) and while
// wheel.enabled is off (the live values still follow the wheel).
bool Update(WheelReading& reading);
// One value a device axis: the initial state when asked for and known, else the value now.
std::vector<int16_t> ReadAxes(bool initial);
// Chooses the steering and pedal axes and their ranges.
void AssignAxes(bool initial);
// Rebuilds the button map from the model, the wheel.button_* settings and
// DFMNW_WHEEL_BUTTONS (read each time).
void ReadButtonOverrides();

AxisAssignment AssignedAxes();
WheelReading LiveValues();
// The console bits the wheel holds now; 0 without a wheel or while calibrating.
uint16_t PressedButtons();
// The console bits of a wheel button of that joystick; 0 when it isn't the open wheel's.
uint16_t MappedButton(sdl::JoystickId id, int32_t button);

}  // namespace wheel
