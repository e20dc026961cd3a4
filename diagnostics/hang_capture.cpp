// Stand-in until the capture of other threads' stacks exists: every thread is listed with
// its name and guest registers, none captured.

#include <mutex>

#include "diagnostics/hang_report.h"
#include "diagnostics/thread_registry.h"
#include "runtime/cpu/ppc_context.h"

namespace diag {

std::vector<HangThreadEntry> CaptureHangThreads(int* unwound) {
  std::vector<HangThreadEntry> threads;
  *unwound = 0;
  const pthread_t self = pthread_self();
  std::lock_guard<std::mutex> hold(ThreadRegistryLock());
  const ThreadSlot* slots = ThreadSlots();
  for (int i = 0; i < kThreadSlotCount; ++i) {
    const ThreadSlot& slot = slots[i];
    if (slot.used == 0 || pthread_equal(slot.thread, self)) continue;
    HangThreadEntry& entry = threads.emplace_back();
    entry.name = slot.name;
    if (slot.guest != nullptr) {
      entry.has_guest = true;
      entry.guest_lr = static_cast<uint32_t>(slot.guest->lr);
      entry.guest_r1 = slot.guest->r1.u32;
    }
  }
  return threads;
}

}  // namespace diag
