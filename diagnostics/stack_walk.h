#pragma once

// Stack walks for crash and hang reports. A thread walks its own stack with the toolchain's
// unwinder from inside its signal handler (the crash handlers, or the capture signal another
// thread sends it); where that finds nothing, the saved frame pointers are followed with
// every read checked. Another thread's stack is captured by asking the thread itself
// through one real-time signal: it copies its registers and its stack and walks itself.

#include <sys/types.h>
#include <sys/ucontext.h>

#include <cstddef>
#include <cstdint>

namespace diag {

inline constexpr std::size_t kMaxWalkedFrames = 64;

// What CaptureThreadStack fills and the walks read.
struct StackCopy {
  gregset_t registers;         // the thread's general registers at the capture
  _libc_fpstate float_state;   // and its floating-point state
  uint8_t* buffer;             // caller-owned memory for the copy
  uint64_t capacity;           // its size in bytes
  uint64_t stack_bottom;       // the thread's stack bottom when known (0 unknown), set by the caller
  uint64_t copy_base;          // where on the real stack the copy begins (its stack pointer)
  uint64_t copied_size;        // bytes copied
  uint64_t frames[kMaxWalkedFrames];  // the thread's own walk from the handler
  std::size_t frame_count;
};

// The calling thread's stack from the interrupted context on (context: the signal handler's
// ucontext), first the context's instruction pointer, then return addresses; at most
// capacity. 0 when no frame matched the context (or it is null: that call only sets the
// unwinder up, which takes a lock the first time, so it is made before any handler needs it).
std::size_t WalkStack(const void* context, uint64_t* addresses, std::size_t capacity);

// The walk without unwind tables: saved frame pointers where the code keeps them, else the
// return address at the stack pointer. Reads go through the system, so a bad pointer ends
// the walk instead of faulting. low and high bound the thread's stack.
std::size_t WalkFramePointers(uint64_t rip, uint64_t rsp, uint64_t rbp, uint64_t low,
                              uint64_t high, uint64_t* addresses, std::size_t capacity);

// The same walk over a captured copy: reads outside the copied part end it.
std::size_t UnwindStack(const StackCopy& copy, uint64_t* addresses, std::size_t capacity);

// Installs the capture signal's handler, once; CaptureThreadStack does it when start-up
// hasn't.
void InstallCaptureSignal();
int CaptureSignal();

// Asks the thread (its kernel thread id) for its registers, its walk and a copy of its stack
// up to stack_top (at most the buffer's capacity). Waits at most 1 s: false when the thread
// didn't answer (it blocks the signal, say); a late answer then writes nothing.
bool CaptureThreadStack(pid_t thread, uint64_t stack_top, StackCopy& copy);
// The same with the wait given, for tests of a thread that never answers.
bool CaptureThreadStackWaiting(pid_t thread, uint64_t stack_top, StackCopy& copy,
                               uint32_t wait_ms);

}  // namespace diag
