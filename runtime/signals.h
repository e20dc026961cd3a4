// The quit flag and the signal word that main owns, and the handler that records the first
// interrupt or termination request.
#pragma once

#include <atomic>
#include <cstdint>

namespace app {

// 0 at start; the guest main thread sets bit 0 when the game's entry point returns, and the
// window loop sets bit 1 (kQuitting) once it has stopped and the program is quitting.
extern std::atomic<uint8_t> g_quit_flag;
inline constexpr uint8_t kEntryReturned = 1;
inline constexpr uint8_t kQuitting = 2;
// 0 at start; the number of the first caught SIGINT or SIGTERM, never replaced afterwards.
// main's loops and video output's per-frame pass read it.
extern std::atomic<uint32_t> g_signal_word;

// The handler: records the signal in the signal word when none is recorded yet. Async-signal
// safe: no printing, locking or allocation.
void OnSignal(int signal_number);

// Installs OnSignal for SIGINT and then SIGTERM. A signal that the parent process set to be
// ignored stays ignored.
void InstallSignalHandlers();

// Broken pipes become write errors instead of ending the process: the session log writes to
// pipes and to a console that may go away.
void IgnoreBrokenPipes();

// "SIGINT", "SIGTERM", or "a signal" for any other number.
const char* SignalName(uint32_t signal_number);

}  // namespace app
