/*
 * Holds the storage for the executor's shared state and the small accessors that diagnostics use
 * to read it. The counters are read relaxed, so they order no other data.
 */
#include "gpu/executor.h"

namespace gpu {

std::atomic<uint32_t> EventCounter{0};
std::atomic<uint32_t> GuestVblanks{0};
std::atomic<uint8_t> HoldWaits{0};
std::atomic<uint8_t> CrashAtNextSwap{0};

constinit ExecutorState g_executor;

uint64_t GetFrameCount() { return Executor().frames.load(std::memory_order_relaxed); }

int64_t WaitStartNs() { return Executor().wait.startNs.load(std::memory_order_relaxed); }

bool CompareWaitValue(uint32_t function, uint32_t maskedValue, uint32_t reference) {
  // Only three bits count, so 8 acts as 0 and never passes.
  switch (function & 7) {
    case 1: return maskedValue < reference;
    case 2: return maskedValue <= reference;
    case 3: return maskedValue == reference;
    case 4: return maskedValue != reference;
    case 5: return maskedValue >= reference;
    case 6: return maskedValue > reference;
    case 7: return true;
    default: return false;
  }
}

}  // namespace gpu
