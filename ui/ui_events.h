// The UI's door for SDL events: which events reach ImGui, the settings shortcut (F1, Back +
// Start on a controller or a wheel, a three-finger tap on a touch screen), the touch-made mouse
// events held back while a multi-finger tap may be under way, and the mouse cursor's policy.
//
// Main thread only, like the whole UI. ui::HandleEvent itself is declared in ui/ui_core.h.
#pragma once

#include <SDL2/SDL_events.h>

#include <cstdint>

#include "runtime/sdl_adapter.h"

namespace ui {

// Closes the settings menu when open, else opens it; nothing while a screen is up.
void ToggleSettings();
// Back or Start of one controller, pressed or released; true when it opened or closed the menu.
bool HandleMenuButton(sdl::JoystickId id, bool is_back, bool is_down);
void ForgetMenuButtons(sdl::JoystickId id);
// A touch-made mouse event while the menu is up: true when it is held back or swallowed.
bool HoldTouchMouse(const SDL_Event& event);
// Ends the hold: the held events reach ImGui in order unless a gesture began, then go.
void ReleaseTouchMouse();
// The frame's check: held events older than 250 ms at the frame's SDL tick time are released.
void ReleaseStaleTouchMouse(uint64_t frame_ticks_ns);
// A screen came or went, or the menu opened or closed: held events go, unless the menu is up
// with no screen.
void NoteControlsChanged();
// Shows or hides the cursor and lets ImGui shape it only while a panel has the mouse.
void UpdateCursor();

// Tests: the SDL tick clock the cursor policy reads (null puts SDL's back), and a fresh start
// of the cursor, controller and touch state.
void SetTicksClockForTesting(uint64_t (*ticks_ns)());
void ResetEventsForTesting();
uint64_t TicksNs();

}  // namespace ui
