// Script time: the time base of every input script (virtual-pad steps, the key script,
// input-script taps and split screen's test ranges).
#pragma once

#include <cstdint>
#include <optional>

namespace input {

// Guest-clock seconds since the input module's time origin: frozen while the game is
// suspended, so scripts don't run ahead across a suspension.
double ScriptSeconds();

// Takes the time origin: the guest clock now. The input initialiser calls it once.
void TakeTimeOrigin();
// The origin in guest ns.
int64_t TimeOriginNs();

// Makes ScriptSeconds answer a fixed time (tests only); nullopt goes back to the clock.
void SetScriptSecondsForTesting(std::optional<double> seconds);

}  // namespace input
