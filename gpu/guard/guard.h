#pragma once
// The GPU write guard as the command processor and the renderer use it: the writes they make
// into guest memory, the thread flag of the GPU's own threads, the stall-requested flag and
// the guard's counters.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace gpu::guard {

// Sets the guard up before any guest thread runs.
void Init();

// The crash handlers' entry for a protection fault: keeps the instruction as the calling
// thread's last fault instruction, then hands the fault to the guard. True when the guard
// took it and the access may run again.
bool OnHostFault(std::uintptr_t address, bool is_write, std::uintptr_t instruction);

// Per host thread.
struct ThreadState {
  bool gpuSide = false;  // the guard never makes such a thread wait
  bool lastFaultWrite = false;
  uint32_t lastFaultOffset = 0;
  const void* lastFaultInstruction = nullptr;
};
ThreadState& CurrentThreadState();

// Raised while a CPU access waits for GPU work; the command processor takes it (exchange with
// 0) on each pass and submits.
extern std::atomic<uint8_t> StallRequested;

// Copies bytes into guest memory with watched pages opened and stamped around the write.
void WriteGuestMemory(void* destination, const void* source, size_t length);

// Runs the writer over the guest range with the guard handled around it.
using Writer = void (*)(void* host, size_t length, void* context);
void GuardedWrite(void* host, size_t length, Writer writer, void* context);

// A snapshot of the guard's counters, each only growing.
struct Stats {
  uint64_t stalls = 0;
  uint64_t stalledUs = 0;
  uint64_t faults = 0;
  uint64_t faultsRearmed = 0;
  uint64_t shadowBytesIn = 0;
  uint64_t shadowBytesBack = 0;
  uint64_t protectCalls = 0;
  uint64_t protectNs = 0;
  uint64_t hostWriteBytes = 0;
  uint64_t shadowFirstBytes = 0;
  uint64_t shadowCopyNs = 0;
  uint64_t subpageActive = 0;  // bool
  uint64_t subpageSlotsOpened = 0;
  uint64_t slotsRetiredClean = 0;
  uint64_t slotsRetiredChanged = 0;
  uint64_t slotsDropped = 0;
  uint64_t slotsEvicted = 0;
  uint64_t wholePageFaults = 0;
  uint64_t subpagesPendingRead = 0;
  uint64_t boundedWaits = 0;
  uint64_t boundedWaitsGivenUp = 0;
};
Stats Statistics();

}  // namespace gpu::guard
