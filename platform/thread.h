#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace platform {

using ThreadHandle = pthread_t;
using ThreadFunction = void (*)(void* argument);

// Linux keeps at most 15 bytes of a thread name (16 with the terminator). Longer names are
// never cut: SetThreadName leaves such a thread with the name it inherited from its creator.
inline constexpr std::size_t kThreadNameMaxBytes = 15;

// Starts a thread running function(argument) with stack_reservation bytes of stack address
// space (only touched pages use memory; 0 takes the system default). Returns 0 and stores the
// handle, the system's error code, or -1 when the failure has no code.
int StartThread(ThreadHandle* thread, std::uint32_t stack_reservation, ThreadFunction function,
                void* argument);

// Waits without a time limit for the thread to end and releases it.
void JoinThread(ThreadHandle thread);

// Releases the handle without waiting; the thread goes on running.
void DetachThread(ThreadHandle thread);

// Names the calling thread (UTF-8) for debuggers, /proc and the system's tools. A name longer
// than kThreadNameMaxBytes bytes, or one that the system refuses, leaves the name unchanged.
void SetThreadName(const char* name);

// The name the calling thread gave itself through SetThreadName; empty when it never did (a
// Linux thread otherwise carries the name it inherited from its creator, not one of its own).
const char* OwnThreadName();

// Gives the calling thread the highest scheduling the system grants an audio thread and
// returns a text describing what it obtained (it ends the "[audio] pacing" line), such as
// "SCHED_FIFO real-time priority 10", "nice -10 (no real-time scheduling)" or "normal thread
// priority (no real-time scheduling)". The text stays valid on the calling thread until its
// next call. Threads and processes that this thread starts get normal scheduling.
const char* RaiseAudioThreadPriority();

}  // namespace platform
