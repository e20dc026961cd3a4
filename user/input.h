// Input as the main loop drives it: SDL's gamepads (player 1's and the split-screen
// controllers), the per-frame update that turns the gamepad or wheel, the keyboard and the
// scripted inputs into player 1's console state, its publishing under StateMutex, and rumble.
//
// Device work runs on the main thread; guest threads read what is published only through the
// controller imports, under StateMutex. To add a source of input: read it into the RawPad of
// Update's device step (input.cpp), and the conversions and the menu handling apply to it.
#pragma once

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_gamecontroller.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/sdl_adapter.h"
#include "user/pad_state.h"

namespace input {

// Called by main before the window opens; nothing to do on this platform.
void EarlyInit();
// Starts input (gamepads, virtual pads, the wheel) and marks player 1 ready. Video start-up
// calls it once, after SDL is up.
void Init();
// Stops rumble and closes every gamepad and the wheel.
void Shutdown();
// Opens player 1's gamepad when none is open.
void OpenGamepad();
// Every SDL event, after the UI: the wheel first, then gamepads added and removed.
void HandleGamepadEvent(const SDL_Event& event);
// A gamepad opened for split screen (it becomes a player once it's used).
void OpenSplitScreenController(sdl::JoystickId id);
// Closes a split-screen controller; its player, if it had one, reads as disconnected.
void DropPlayerController(sdl::JoystickId id, const char* reason);
// The per-frame update of the console controller state, once per main-loop pass.
void Update();
// Whether a UI panel holds the controls (the game then reads an idle pad); read by the next
// Update.
void SetMenuOpen(bool open);
// Rumble off while the game is suspended, and the game's last rumble sent again after it.
void StopRumble();
void ResendRumble();
// Host seconds since the last real input; 0 before any.
double IdleSeconds();
// Whether a joystick holds a split-screen player.
bool IsPlayerController(sdl::JoystickId id);
// Player 1's gamepad, or null.
SDL_GameController* CurrentGamepad();
// What the game sees of BACK, over the module's filter and the guest clock.
bool FilterBackButton(bool back, bool start);

// Player 1 as published by Update; under StateMutex.
struct PublishedState {
  PadState pad;
  uint64_t presses = 0;  // the press word (below)
  bool menu_open = false;
  uint16_t rumble_low = 0;  // the game's request
  uint16_t rumble_high = 0;
  bool resend = false;  // send the request at the next update
  bool ready = false;   // Init has finished
  uint32_t packet = 0;  // counts the changes the game's reads saw
  PadState last_returned;
};
PublishedState& Player1();
// The publishing step: the pass's state stored, the rumble request taken (its flag cleared).
struct RumbleRequest {
  uint16_t low = 0;
  uint16_t high = 0;
  bool resend = false;
};
RumbleRequest PublishPlayer1(const PadState& pad, uint64_t presses, bool menu_open);

// XInput users 1-3 (split-screen players 2-4); under StateMutex.
struct PlayerRecord {
  uint8_t connected = 0;
  PadState pad;
  uint32_t packet = 0;
  PadState last_returned;
  uint16_t rumble_low = 0;
  uint16_t rumble_high = 0;
  uint8_t resend = 0;
  uint8_t logged_connection = 0;
};
std::array<PlayerRecord, 3>& PlayerRecords();

// Player 1 answers from Init on, or before it when taps or a live input file exist.
bool IsPlayer1ReadyLocked();
// Player 1's published state with the input-script taps and the live input file over it (not
// while a menu holds the controls), as the game's state read sees it. `added`, when given,
// receives the buttons the taps and the file add: all the taps' and the file's beyond those
// already held.
PadState ScriptedPlayer1StateLocked(uint16_t* added = nullptr);

// The press word the controller imports left for this thread; 0 before its first read.
uint64_t TakeGamePresses();
void LeaveGamePresses(uint64_t presses);

// The clocks of the update: guest ns (the BACK filter, player joining) and host ns (idle
// time, the input log). Null gives the system's back.
struct InputClock {
  int64_t (*guest_ns)();
  int64_t (*host_ns)();
};
void UseClockForTesting(const InputClock* clock);
// The longest time one Update held StateMutex for publishing (player 1, and split screen's
// slots and users 1-3), in ns (benchmarks).
int64_t LongestPublishHoldNs();
// The same for the last Update alone.
int64_t LastPublishHoldNs();
// Puts the module back to how it starts, closing what it opened (tests only).
void ResetForTesting();

}  // namespace input
