#pragma once
// Guest threads: guest contexts with their kernel blocks, thread ids, the game's threads
// and the kernel object of the calling thread.
//
// Every host thread that reaches the kernel gets a guest thread id from one process-wide
// counter (from 1, never reused) and, when it needs one, a thread object: the
// GuestThreadHandle of a thread the game started, else a ForeignThreadObject made on first
// use and kept for the thread's life.

#include <cstdint>

#include "runtime/cpu/ppc_context.h"
#include "runtime/kernel/xdm.h"

class GuestThreadHandle;

struct GuestThread {
  // The calling thread's id, taken from the counter on first use.
  static uint32_t GetCurrentThreadId();
};

namespace cpu {

// The start record of a guest thread.
struct GuestThreadStart {
  uint32_t entry;
  uint32_t argument1;        // r3
  uint32_t creation_flags;   // bit 0: start suspended; bits 24-31: processor affinity
  uint32_t argument2;        // r4
  // The guest stack the thread asked for; it gets the process-wide size when that is larger.
  uint32_t stack_size = 0;
};

// The guest stack size of every context made from now on (0x40000 bytes until set).
void SetGuestStackSize(uint32_t bytes);
uint32_t GuestStackSize();
// The guest stack of a context whose thread asked for `requested` bytes: the request rounded
// up to whole 4 KB pages, or the process-wide size when that is larger.
uint32_t StackSizeFor(uint32_t requested);

// Layout of a guest kernel block (offsets from its start; its guest address is r13).
inline constexpr uint32_t kKernelBlockHeader = 0xE90;   // the guest stack follows
inline constexpr uint32_t kPcrTlsPointer = 0x000;
inline constexpr uint32_t kPcrThreadPointer = 0x100;
inline constexpr uint32_t kPcrProcessorNumber = 0x10C;
inline constexpr uint32_t kPcrLastErrorLock = 0x150;    // non-zero: last-error stores are dropped
inline constexpr uint32_t kTlsArea = 0xAB0;
inline constexpr uint32_t kThreadBlock = 0xBB0;
inline constexpr uint32_t kThreadIdOffset = 0xCFC;
inline constexpr uint32_t kLastErrorOffset = 0xD10;

// The guest context of a host thread: its register record and its guest kernel block
// (control region, TLS area, kernel thread block and guest stack) in guest memory. It lives
// on the stack of the thread that runs guest code; one at a time per thread.
struct GuestContext {
  // `stack_size`: the bytes the thread asked for (StackSizeFor gives what it gets).
  explicit GuestContext(uint8_t processor, uint32_t stack_size = 0);
  ~GuestContext();
  GuestContext(const GuestContext&) = delete;
  GuestContext& operator=(const GuestContext&) = delete;

  PPCContext ppc;
  uint8_t* kernel_block = nullptr;  // host address of the kernel block
  // The record GetPPCContext answers: ppc, or the fresh record of a completion routine
  // running on this thread.
  PPCContext* current = &ppc;
};

// The calling thread's context, or null.
GuestContext* CurrentGuestContext();

// Gives the calling host thread a name for the debugger, /proc and the crash and hang
// reports.
void NameCurrentThread(const char* name);

// An empty function each renderer thread calls right after naming itself.
void NoOpHook();

// Runs the entry of the start record on a fresh context of the calling thread and returns
// the final r3. An entry without a host function ends the run as an indirect call to a
// missing function does.
uint32_t RunGuestFunction(const GuestThreadStart& start);

// Starts a game thread; null (nothing left behind) when its object can't be made or its
// host thread can't be started.
GuestThreadHandle* StartGuestThread(const GuestThreadStart& start);
// StartGuestThread, and the new thread's id stored at `thread_id` when it isn't null.
GuestThreadHandle* CreateGuestThread(const GuestThreadStart& start, uint32_t* thread_id);

// Returns once every game thread started so far has finished its body and left the kernel
// (for tests, which end the threads they start before the process exits).
void WaitForGuestThreadsToEnd();

// Stores a console error code as the calling guest thread's last error, unless its control
// region's word at +0x150 is non-zero.
void SetLastGuestError(uint32_t code);

// The next id of the counter (for thread objects made before their thread runs).
uint32_t TakeThreadId();

// Gives the calling thread an id it was handed (a game thread takes its handle's id).
void SetCurrentThreadId(uint32_t id);

// The calling thread's kernel object (never released); null only when the physical
// runtime heap is exhausted.
Waitable* CurrentThreadObject();

// Makes `object` the calling thread's kernel object (a game thread's own handle).
void SetCurrentThreadObject(Waitable* object);

}  // namespace cpu

// The calling thread's guest register record, or null when it has no context.
PPCContext* GetPPCContext();

// Thrown to end the calling guest thread with an exit code (the thread-termination import);
// RunGuestFunction catches it.
struct GuestThreadExit {
  uint32_t exit_code;
};

// The kernel object of a game thread: signalled once its guest function has returned.
class GuestThreadHandle : public Waitable {
 public:
  GuestThreadHandle(const cpu::GuestThreadStart& start, uint32_t thread_id)
      : start(start), thread_id(thread_id), suspended(start.creation_flags & 1) {}
  bool IsSignaled() override { return exited != 0; }
  void Acquire() override {}
  uint32_t GetThreadId() const { return thread_id; }

  cpu::GuestThreadStart start;
  uint32_t thread_id;
  std::atomic<uint8_t> suspended;
  uint8_t exited = 0;  // written under the dispatcher mutex
};

// The kernel object of a host thread that the game did not start: never signalled.
class ForeignThreadObject : public Waitable {
 public:
  bool IsSignaled() override { return false; }
  void Acquire() override {}
};
