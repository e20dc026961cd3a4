// Input as video output drives it: started and stopped with the window, one update a frame,
// gamepad events, rumble around a suspension, and how long the controls have been idle.
//
// Least forms until input is built: every call does nothing, and the controls are idle for
// 0 s unless a test says otherwise.
#pragma once

#include "runtime/sdl_adapter.h"

namespace input {

// Starts input (gamepads, virtual pads, the wheel). Video start-up calls it once.
void Init();
// Stops rumble and closes every gamepad and the wheel.
void Shutdown();
// Gamepad added and removed events; other events are ignored.
void HandleGamepadEvent(const sdl::Event& event);
// The per-frame update of the console controller state.
void Update();
// Whether the UI takes the controls (the game then reads neutral input).
void SetMenuOpen(bool open);
// Rumble off while the game is suspended, and sent again after it.
void StopRumble();
void ResendRumble();
// Seconds since the last input that was not idle; 0 before any.
double IdleSeconds();

// Tests: the idle time IdleSeconds answers.
void SetIdleSecondsForTesting(double seconds);

}  // namespace input
