#pragma once
// The consumer of the guest's command ring: the ring the game sets up, and the thread
// "dfmnw-cp" that polls the game's write pointer (the big-endian word in the mirror of
// register 0x1C5), runs each new stretch of the ring through the packet reader, publishes how
// far it has read and pushes the renderer's submissions.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "gpu/guard/guard.h"
#include "runtime/cpu/ppc_context.h"

namespace gpu {

// Raised by the write guard while a CPU access waits for GPU work: the guard's stall-requested
// flag under the command processor's name. Each pass takes it and submits.
inline std::atomic<uint8_t>& SubmitRequest = guard::StallRequested;

// The ring; every field but the two atomics is read and written under the GPU mutex.
struct RingState {
  std::mutex mutex;           // the GPU mutex
  uint32_t base = 0;          // physical (address & 0x1FFFFFFF); the heap may hand out 0
  bool setUp = false;         // a ring was set up (work is taken only then)
  uint32_t size = 0;          // bytes, a power of two
  uint32_t readIndex = 0;     // dwords
  uint32_t generation = 0;    // raised by every set-up
  std::atomic<uint32_t> writeBackAddress{0};  // physical; 0: off
  std::atomic<bool> started{false};
};
RingState& Ring();

// VdInitializeRingBuffer: a ring of 1 << (log2Size + 3) bytes at `address`. The first set-up
// also writes the initial registers and starts "dfmnw-cp". A ring that doesn't fit in the
// 512 MB physical region is refused with a line and changes nothing.
void InitializeRingBuffer(uint32_t address, uint32_t log2Size);
// VdEnableRingBufferRPtrWriteBack: after each batch the read pointer is written to `address`
// (0 turns it off); blockLog2 isn't used.
void EnableReadPointerWriteBack(uint32_t address, uint32_t blockLog2);

// The body of "dfmnw-cp"; never returns.
void CommandProcessorThread();

// One pass of the thread's loop, without its idle wait; true when it ran a batch.
struct PollState {
  int64_t lastWorkNs = 0;
};
bool RunPollPass(PollState& state, PPCContext& context);
// The wait of a pass without work: within 2 ms of the last work it yields for the first
// kCpYieldNs and then sleeps kCpPollSleepNs at a time, later it sleeps towards a 100 us
// deadline; while the game is suspended, blocks in the suspend gate.
inline constexpr int64_t kCpYieldNs = 20'000;
inline constexpr int64_t kCpPollSleepNs = 100'000;
void IdleWait(PollState& state);

}  // namespace gpu
