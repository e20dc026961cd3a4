#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

struct PPCContext;

namespace diag {

inline constexpr int kThreadSlotCount = 256;
inline constexpr std::size_t kThreadNameSize = 32;      // 31 characters and the terminator
inline constexpr std::size_t kAltSignalStackSize = 65536;

// One registered host thread: what crash and hang reports need to name it and, from another
// thread, to capture its stack with a signal.
struct ThreadSlot {
  std::uint8_t used;            // 1 while a thread owns the slot
  pid_t tid;                    // kernel thread id (the target of tgkill); 0 when none
  pthread_t thread;             // the owner's pthread handle
  std::uint64_t stack_top;      // one past the highest address of the thread's stack; 0 unknown
  std::uint64_t stack_bottom;   // lowest address of the thread's stack; 0 unknown
  char name[kThreadNameSize];
  PPCContext* guest;            // the guest register record it runs, or null
  void* alt_stack;              // the alternate signal stack this registry made, or null
};

// Registers the calling thread under the name (cut to 31 characters), or renames it.
void RegisterThread(const char* name);

// The part of registration done under the registry lock (the caller holds it).
void ClaimThreadSlot(const char* name);

// Records (or, with null, clears) the calling thread's guest register record. An
// unregistered thread with a record is registered under its system thread name, or
// "unnamed".
void NoteGuestThread(PPCContext* guest);

// Frees the calling thread's slot; runs when a registered thread ends.
void ReleaseThreadSlot();

// Makes ReleaseThreadSlot run when the calling thread ends.
void RegisterThreadExitHook();

// The calling thread's registered name; empty when it never registered. No lock, no
// allocation: safe in a crash handler.
const char* CurrentThreadName();

// Clears every slot; run by a static initialiser.
void InitThreadRegistry();

// The registry lock and the table it guards. Readers that copy slots (the hang report)
// hold the lock while they read.
std::mutex& ThreadRegistryLock();
ThreadSlot* ThreadSlots();

}  // namespace diag
