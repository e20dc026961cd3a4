// The wheel's forces: knocks from the game's rumble and the centring pull. Knocks play, best
// first, as this system's own sine on the haptic device, as SDL's haptic rumble, or as the
// joystick's plain rumble; the centring is the device's autocentre, else a spring. Opening
// finds what the wheel can take; input's update drives both every pass.
//
// Main thread only. Only the knock road and the spring can change after opening, and only
// by falling back when the device fails them.
#pragma once

#include <cstdint>

#include "user/wheel_knock_easing.h"

namespace wheel {

// Every pass: the game's motor speeds for player 1 and the Vibration setting.
void PlayKnock(uint16_t low, uint16_t high, bool vibration);
// Every pass, after PlayKnock: the centring, and its once-a-minute line.
void UpdateCentring();
// Says the centring force when it changed, and once more after the wheel's first use; also at
// the end of opening.
void ApplyCentring();
// A UI panel took or gave back the controls: only a line.
void SetMenuOpen(bool open);
// Ends knocks and rumble (not the centring), as when the game is suspended.
void StopForces();
// Stops the knock effect and logs its summary.
void EndKnock(const char* reason);
// Stops and destroys the centring spring effect.
void StopCentringEffect();

// The clocks of the forces: host ns for the knocks, SDL's ms ticks for the centring's minute
// line and the opening time. Null gives the system's back.
struct ForceClock {
  int64_t (*now_ns)();
  uint64_t (*ticks_ms)();
};
void UseForceClockForTesting(const ForceClock* clock);

namespace detail {
uint64_t ForceTicksMs();
}  // namespace detail

}  // namespace wheel
