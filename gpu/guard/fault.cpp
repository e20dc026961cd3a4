// The fault path: a CPU access to a protected page of the physical region. It runs inside the
// SIGSEGV handler: no allocation, no stdio, no lock but the guard's own, errno kept by the
// caller.

#include <cstring>
#include <mutex>

#include "gpu/guard/guard_internal.h"
#include "runtime/kernel/guest_memory.h"

namespace gpu::guard {
namespace {

// The last 4 KB page of the host page that a GPU write still needs, or kNoPage.
std::uint32_t LastWritePendingSubpage(std::uint32_t hp) {
  std::uint32_t found = kNoPage;
  for (std::uint32_t page = FirstSubpage(hp); page < FirstSubpage(hp) + g.subpages; ++page) {
    if (SubpageWritePending(page)) found = page;
  }
  return found;
}

bool AnySubpage(std::uint32_t hp, bool (*pending)(std::uint32_t)) {
  for (std::uint32_t page = FirstSubpage(hp); page < FirstSubpage(hp) + g.subpages; ++page) {
    if (pending(page)) return true;
  }
  return false;
}

}  // namespace

bool HandleFault(std::uintptr_t host_address, bool is_write) {
  if (!Ready()) return false;
  const std::uint32_t offset = HostToOffset(host_address);
  if (offset == kNoPage) return false;
  const std::uint32_t hp = offset >> g.page_shift;
  const std::uint32_t page = offset >> 12;
  ThreadState& thread = CurrentThreadState();
  g.counters.faults.fetch_add(1, std::memory_order_relaxed);
  thread.last_fault_write = is_write;
  thread.last_fault_offset = offset;

  // After the opening the region is read-write: a fault that raced with it runs again.
  if (g.opened.load()) return true;
  if (g.given_up.load() && !thread.gpu_side) {
    SettleGivenUp(true);
    return true;
  }

  std::unique_lock<std::mutex> hold(g.lock, std::defer_lock);
  bool bounded_allowed = true;
  for (;;) {
    Stall(page, is_write, false);
    hold.lock();
    if (thread.gpu_side) {
      Put(g.gpu_read[page], 0);
      Put(g.gpu_write[page], 0);
    } else if (StillBusy(page, is_write)) {
      hold.unlock();  // a newer submission registered the page meanwhile
      continue;
    }
    if (g.shadow.load() != nullptr && g.held[hp].load(std::memory_order_relaxed) != 0) {
      const std::uint32_t pending = thread.gpu_side ? kNoPage : LastWritePendingSubpage(hp);
      if (pending != kNoPage) {
        hold.unlock();
        Stall(pending, false, false);
        continue;
      }
      // Copied while every view stays closed; the settling below opens it.
      CopyBackFromShadow(hp);
    }
    if (!is_write) break;
    if (g.tracking && !thread.gpu_side) {
      std::uint32_t wait_page = 0;
      const SubpageOutcome outcome = SubpageWriteFault(hp, offset, bounded_allowed, wait_page);
      if (outcome == SubpageOutcome::kStamped) break;
      if (outcome == SubpageOutcome::kWait) {
        hold.unlock();
        g.counters.bounded_waits.fetch_add(1, std::memory_order_relaxed);
        if (!Stall(wait_page, true, true)) {
          g.counters.bounded_gave_up.fetch_add(1, std::memory_order_relaxed);
          bounded_allowed = false;
        }
        continue;
      }
    }
    StampWholePage(hp, kWriterCpuFault, offset);
    break;
  }
  if (is_write) {
    g.stamped.fetch_add(1, std::memory_order_relaxed);
    Put(g.watched[hp], 0);
  }

  // Settle: the state the page must keep after this access.
  const std::uint8_t access = is_write ? kOpen : kWriteProtected;
  bool deferred = false;
  std::uint8_t keep = kOpen;
  if (g.shadow.load() != nullptr) {
    deferred = g.held[hp].load(std::memory_order_relaxed) != 0;
    keep = g.watched[hp].load(std::memory_order_relaxed) != 0 ? kWriteProtected : kOpen;
  } else {
    deferred = AnySubpage(hp, SubpageWritePending);
    keep = g.watched[hp].load(std::memory_order_relaxed) != 0 || AnySubpage(hp, SubpageReadPending)
               ? kWriteProtected
               : kOpen;
  }
  if (!deferred && keep <= access) {
    if (keep == kWriteProtected && g.slot_of[hp] != 0) RetireSlot(hp, true);
    ApplyState(hp, keep);
  } else {
    if (!is_write && g.slot_of[hp] != 0) RetireSlot(hp, true);
    ApplyState(hp, access);
    ListForRearm(hp);
    g.counters.faults_rearmed.fetch_add(1, std::memory_order_relaxed);
  }
  hold.unlock();
  SettleGivenUp(!thread.gpu_side);
  return true;
}

void OpenRegionLocked() {
  if (g.opened.load() || !Ready()) return;
  // Held pages are copied back before any view opens, so no store lands between the opening
  // and the copy (the copy would overwrite it).
  std::uint8_t* shadow = g.shadow.load();
  for (std::uint32_t hp = 0; hp < g.host_pages; ++hp) {
    if (shadow != nullptr && g.held[hp].load(std::memory_order_relaxed) != 0) {
      const std::size_t at = static_cast<std::size_t>(hp) << g.page_shift;
      std::memcpy(g.unguarded + at, shadow + at, g.page_size);
      g.counters.shadow_back_bytes.fetch_add(g.page_size, std::memory_order_relaxed);
      g.held[hp].store(0, std::memory_order_relaxed);
      g.shadow_sequence[hp] = g.write_sequence.load();
    }
  }
  for (std::uint32_t block = 0; block < kBlocks; ++block) g.held_count[block].store(0);
  for (int view = 0; view < 3; ++view) {
    std::uint8_t* start = g.views[view];
    std::size_t size = kRegionSize;
    if (view == 2) size -= g.third_view_offset;
    if (kernel::ProtectGuestMemory(start, size, 2) != 0) return;  // tried again at the next chance
    g.counters.protect_calls.fetch_add(1, std::memory_order_relaxed);
  }
  for (std::uint32_t hp = 0; hp < g.host_pages; ++hp) {
    g.state[hp].store(kOpen, std::memory_order_relaxed);
    g.listed[hp] = 0;
  }
  g.rearm_count = 0;
  g.opened.store(true);
}

void SettleGivenUp(bool may_wait) {
  if (!g.given_up.load() || g.opened.load()) return;
  const std::uint64_t after = g.open_after.load();
  if (g.completed.load() < after) {
    if (!may_wait) return;  // the completion that reaches it opens the region
    WaitForSubmission(after);
  }
  std::lock_guard<std::mutex> hold(g.lock);
  OpenRegionLocked();
}

}  // namespace gpu::guard
