// The wheel's forces: knocks from the game's rumble and the centring pull. Opening finds what
// the wheel can take; the knocks and the centring aren't driven yet, so ApplyCentring and
// EndKnock do nothing.
#pragma once

namespace wheel {

// The knock: this system's own sine, also named by the opening's force-feedback line.
inline constexpr int kKnockPeriodMs = 150;
inline constexpr float kKnockMostShare = 0.6f;  // of the wheel's force (magnitude 32767)
inline constexpr int kKnockRiseMs = 33;
inline constexpr int kKnockReleaseMs = 200;
// A rumble asked for longer than this is eased to kLongRumbleShare of its strength until it
// has paused for kLongRumblePauseMs.
inline constexpr int kLongRumbleMs = 300;
inline constexpr float kLongRumbleShare = 0.15f;
inline constexpr int kLongRumblePauseMs = 100;

// Says the centring force when it changed; also at the end of opening.
void ApplyCentring();
// Stops the knock effect and logs its summary.
void EndKnock(const char* reason);
// Stops and destroys the centring spring effect.
void StopCentringEffect();

}  // namespace wheel
