#pragma once
// The writes and calls that packets queue through the renderer's RunWhenGpuDone: they run
// once the host GPU has done the work recorded before their packet (at once without a
// device), on "dfmnw-cp" or on the renderer's GPU-done thread.

#include <atomic>
#include <cstdint>

#include "runtime/cpu/ppc_context.h"

namespace gpu {

// EVENT_WRITE_EXT: six big-endian 16-bit screen extents 0, 1024, 0, 1024, 0, 1.
struct ExtentsJob {
  uint32_t address;
  void operator()() const;
};

// A Z-pass report of `samples` passed samples: eight little-endian words N, 0, 0, 0, N, 0, 0, 0.
struct FakeOcclusionJob {
  uint32_t address;
  uint32_t samples;
  void operator()() const;
};

// A Z-pass report the renderer doesn't take: 32 zero bytes.
struct ZeroOcclusionJob {
  uint32_t address;
  void operator()() const;
};

// The game's graphics interrupt callback and the data word it gets in r4; 0: none.
struct InterruptCallback {
  std::atomic<uint32_t> function{0};
  std::atomic<uint32_t> data{0};
};
InterruptCallback& Interrupt();

// VdSetGraphicsInterruptCallback: the data word first, then the callback.
void SetInterruptCallback(uint32_t callback, uint32_t data);

// Calls the callback (when set) on `context` as processor `processor` with r3 = source and
// r4 = the data word, through the function table as an indirect call.
void CallInterruptCallback(PPCContext& context, uint32_t source, uint32_t processor);

// INTERRUPT: the callback with source 1 for each processor 0-5 whose bit is set, in order, on
// the running thread's guest context, else on one kept for the thread on processor 2.
struct InterruptJob {
  uint32_t mask;
  void operator()() const;
};

}  // namespace gpu
