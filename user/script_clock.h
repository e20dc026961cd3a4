#pragma once
// The clock that scripted input runs on: the guest clock's seconds since the input module's
// time origin, taken when the program starts. It stands still while the game is suspended.

namespace input {

// Seconds since the time origin; safe from any thread.
double ScriptSeconds();

}  // namespace input
