// The hang report's capture of the other registered threads (see hang_report.h).

#include <sys/ucontext.h>

#include <cstdlib>
#include <mutex>

#include "diagnostics/hang_report.h"
#include "diagnostics/stack_walk.h"
#include "diagnostics/thread_registry.h"
#include "runtime/cpu/ppc_context.h"

namespace diag {
namespace {

// Made at the first report and kept, so nothing is allocated for a copy.
StackCopy& CaptureRecord() {
  // Built once, on the first call. If the stack buffer can't be had, the capacity stays 0 to match
  // the null pointer.
  static StackCopy* copy = [] {
    auto* record = new StackCopy{};
    record->buffer = static_cast<uint8_t*>(std::calloc(1, kHangStackCopyBytes));
    record->capacity = record->buffer != nullptr ? kHangStackCopyBytes : 0;
    return record;
  }();
  return *copy;
}

}  // namespace

std::vector<HangThreadEntry> CaptureHangThreads(int* unwound) {
  StackCopy& copy = CaptureRecord();
  std::vector<HangThreadEntry> threads;
  // Room for each slot is taken before the lock, so emplace_back never has to move entries while
  // the registry is held.
  threads.reserve(kThreadSlotCount);
  *unwound = 0;
  const pthread_t self = pthread_self();
  std::lock_guard<std::mutex> hold(ThreadRegistryLock());
  const ThreadSlot* slots = ThreadSlots();
  for (int i = 0; i < kThreadSlotCount; ++i) {
    const ThreadSlot& slot = slots[i];
    if (slot.used == 0 || pthread_equal(slot.thread, self)) continue;
    HangThreadEntry& entry = threads.emplace_back();
    entry.name = slot.name;
    // Read before the thread is captured, so lr and r1 can be slightly older than the host frames
    // beside them.
    if (slot.guest != nullptr) {
      entry.has_guest = true;
      entry.guest_lr = static_cast<uint32_t>(slot.guest->lr);
      entry.guest_r1 = slot.guest->r1.u32;
    }
    copy.stack_bottom = slot.stack_bottom;
    // The entry is already in the list, so a thread that can't be captured still appears in the
    // report, with its name and no frames.
    if (slot.tid == 0 || !CaptureThreadStack(slot.tid, slot.stack_top, copy)) continue;
    entry.captured = true;
    entry.ip = static_cast<uint64_t>(copy.registers[REG_RIP]);
    uint64_t frames[kHangFrames];
    std::size_t count = copy.frame_count < kHangFrames ? copy.frame_count : kHangFrames;
    std::copy(copy.frames, copy.frames + count, frames);
    // Counted even if this second walk also finds nothing.
    if (count == 0) {
      count = UnwindStack(copy, frames, kHangFrames);
      ++*unwound;
    }
    // Taken out of the shared copy now, because the next thread's capture reuses it.
    entry.frame_addresses.assign(frames, frames + count);
  }
  return threads;
}

}  // namespace diag
