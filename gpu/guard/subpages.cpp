// Sub-page tracking for host pages larger than 4 KB: a write fault stamps the 4 KB sub-page
// that faulted, keeps a copy of the host page in one of 128 slots and leaves the page open;
// the other sub-pages are compared with the copy later, and only those that changed are
// stamped.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "gpu/guard/guard_internal.h"

namespace gpu::guard {
namespace {

std::uint8_t* SlotCopy(int slot) {
  return g.slot_copies + static_cast<std::size_t>(slot) * g.page_size;
}

// This goes through the guest view, where page protection applies. Reading a no-access page here
// would fault while the lock is held, so callers make the page readable first.
std::uint8_t* HostPageBytes(std::uint32_t hp) {
  return g.views[0] + (static_cast<std::size_t>(hp) << g.page_shift);
}

// A new stamp into the sub-pages of the mask; kind 6 records each sub-page's own offset.
void StampMask(std::uint32_t hp, std::uint32_t mask, unsigned kind, std::uint32_t address) {
  // One sequence number is drawn for the whole mask, so sub-pages stamped together carry equal
  // stamps.
  const std::uint64_t sequence = NewStamp(hp);
  const std::uint32_t extra = kind == kWriterCpuFault ? FaultExtraWord() : 0;
  for (std::uint32_t i = 0; i < g.subpages; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const std::uint32_t page = FirstSubpage(hp) + i;
    Put(g.stamp[page], sequence);
    RecordWriter(page, kind, kind == kWriterCompared ? page << 12 : address, extra);
  }
}

// The caller must ensure that a slot is free, as the free list is popped without a check. The copy
// is taken before the faulting store is retried, so it holds the contents from before the write,
// which later comparisons need as their baseline.
void OpenSlot(std::uint32_t hp, std::uint32_t clean, std::uint32_t fault_offset) {
  const int w = g.free_slots[--g.free_count];
  std::memcpy(SlotCopy(w), HostPageBytes(hp), g.page_size);
  SubpageSlot& slot = g.slots[w];
  slot.host_page = hp;
  slot.compare_mask = clean;
  slot.fault_offset = fault_offset;
  slot.pass = g.pass;
  slot.serial = ++g.next_serial;
  g.slot_of[hp] = static_cast<std::uint8_t>(w + 1);
  ++g.slot_count[BlockOfHostPage(hp)];
  g.active_slots.fetch_add(1);
  g.counters.slots_opened.fetch_add(1, std::memory_order_relaxed);
}

// Frees the slot with the lowest serial, the one opened longest ago. Nothing is compared: the
// sub-pages still in its mask all count as written, which may cost extra copying but loses no
// write.
void EvictOldestSlot() {
  int oldest = -1;
  for (int w = 0; w < kSlotCount; ++w) {
    if (g.slots[w].host_page == kNoPage) continue;
    if (oldest < 0 || g.slots[w].serial < g.slots[oldest].serial) oldest = w;
  }
  if (oldest < 0) return;
  RetireSlot(g.slots[oldest].host_page, false);
  g.counters.slots_evicted.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Advances g.stamped once per call, however many sub-pages the mask holds. SubpageWriteFault calls
// StampMask directly and leaves that counter alone.
void StampSubpages(std::uint32_t hp, std::uint32_t mask, unsigned kind, std::uint32_t address) {
  StampMask(hp, mask, kind, address);
  g.stamped.fetch_add(1, std::memory_order_relaxed);
}

SubpageOutcome SubpageWriteFault(std::uint32_t hp, std::uint32_t offset, bool& bounded_allowed,
                                 std::uint32_t& wait_page) {
  // With four sub-pages, offset 0x6000 is 4 KB page 6, and 6 & 3 = 2 gives bit 0100. The masking
  // relies on the sub-page count being a power of two.
  const std::uint32_t bit = 1u << ((offset >> 12) & (g.subpages - 1));
  if (const std::uint8_t slot = g.slot_of[hp]) {
    // This sub-page is stamped right here, so a later comparison has nothing left to find out
    // about it. The others stay in the mask.
    g.slots[slot - 1].compare_mask &= ~bit;
    StampMask(hp, bit, kWriterCpuFault, offset);
    return SubpageOutcome::kStamped;
  }
  if (g.watched[hp].load(std::memory_order_relaxed) == 0) return SubpageOutcome::kWholePage;
  const bool shadow = g.shadow.load() != nullptr;
  bool write_pending = false;
  std::uint32_t read_pending = 0;
  std::uint32_t chosen = kNoPage;
  std::uint64_t chosen_submission = 0;
  for (std::uint32_t i = 0; i < g.subpages; ++i) {
    const std::uint32_t page = FirstSubpage(hp) + i;
    write_pending = write_pending || SubpageWritePending(page);
    // With a shadow the GPU reads the copy, so a pending read doesn't stand in the way of a CPU
    // write.
    if (shadow || !SubpageReadPending(page)) continue;
    read_pending |= 1u << i;
    const std::uint64_t reading = g.gpu_read[page].load(std::memory_order_relaxed);
    if (bounded_allowed && reading == g.bounded_read[page].load(std::memory_order_relaxed) &&
        reading > chosen_submission) {
      chosen = page;
      chosen_submission = reading;
    }
  }
  const std::uint8_t state = g.state[hp].load(std::memory_order_relaxed);
  // An open page can be changing under other threads, so a copy of it would be no baseline. Pages
  // with a pending GPU write, or held in the shadow, also need the whole-page path.
  if (state == kOpen || write_pending || (shadow && state == kNoAccess)) {
    g.counters.whole_page_faults.fetch_add(1, std::memory_order_relaxed);
    return SubpageOutcome::kWholePage;
  }
  // Returned before any slot or stamp changes, so the caller can wait on the page with the newest
  // such read and take the fault again from the start.
  if (chosen != kNoPage) {
    wait_page = chosen;
    return SubpageOutcome::kWait;
  }
  // Sub-pages the GPU still reads are stamped along with the faulting one instead of being
  // compared later. With a full mask of 1111, a fault on sub-page 2 and a read pending on 0 give
  // written = 0101 and clean = 1010.
  const std::uint32_t written = bit | read_pending;
  const std::uint32_t clean = g.full_mask & ~written;
  if (clean == 0) {
    g.counters.whole_page_faults.fetch_add(1, std::memory_order_relaxed);
    return SubpageOutcome::kWholePage;
  }
  if (g.free_count == 0) EvictOldestSlot();
  // The copy reads the page: it must be readable first.
  if (state == kNoAccess && !ApplyState(hp, kWriteProtected)) return SubpageOutcome::kWholePage;
  OpenSlot(hp, clean, offset);
  g.counters.subpages_read_pending.fetch_add(static_cast<std::uint64_t>(__builtin_popcount(read_pending)),
                                             std::memory_order_relaxed);
  StampMask(hp, written, kWriterCpuFault, offset);
  return SubpageOutcome::kStamped;
}

// Without compare, each sub-page left in the mask is stamped as if written. With compare, only
// those that differ from the slot's copy are.
void RetireSlot(std::uint32_t hp, bool compare) {
  const int w = g.slot_of[hp] - 1;
  if (w < 0) return;
  SubpageSlot& slot = g.slots[w];
  // No write may land while the sub-pages are compared.
  if (compare && g.state[hp].load(std::memory_order_relaxed) == kOpen) ApplyState(hp, kWriteProtected);
  std::uint32_t mask = slot.compare_mask;
  const std::uint32_t compared = mask;
  if (compare) {
    for (std::uint32_t i = 0; i < g.subpages; ++i) {
      if ((mask & (1u << i)) == 0) continue;
      if (std::memcmp(HostPageBytes(hp) + i * 4096, SlotCopy(w) + i * 4096, 4096) == 0) mask &= ~(1u << i);
    }
  }
  if (mask != 0) StampSubpages(hp, mask, compare ? kWriterCompared : kWriterUnverified, slot.fault_offset);
  // At least one sub-page proved unchanged and keeps its old stamp, so the page must be watched
  // again for that stamp to stay meaningful. If mask 1010 shrinks to 1000, sub-page 1 was
  // unchanged; if it stays 1010, watched is left as it is.
  if (compare && mask != compared) Put(g.watched[hp], 1);
  g.slot_of[hp] = 0;
  --g.slot_count[BlockOfHostPage(hp)];
  g.active_slots.fetch_sub(1);
  slot.host_page = kNoPage;
  g.free_slots[g.free_count++] = static_cast<std::uint8_t>(w);
  if (!compare) {
    g.counters.slots_dropped.fetch_add(1, std::memory_order_relaxed);
  } else if (mask != 0) {
    g.counters.slots_changed.fetch_add(1, std::memory_order_relaxed);
  } else {
    g.counters.slots_clean.fetch_add(1, std::memory_order_relaxed);
  }
}

// Called with the lock held. The end is exclusive and 64 bits wide, and is cut to the region's
// end.
void CompareSlotsInRange(std::uint32_t first_offset, std::uint64_t end_offset) {
  if (!g.tracking || end_offset <= first_offset) return;
  end_offset = std::min<std::uint64_t>(end_offset, kRegionSize);
  const std::uint32_t first_hp = first_offset >> g.page_shift;
  const std::uint32_t last_hp = static_cast<std::uint32_t>((end_offset - 1) >> g.page_shift);
  ProtectBatch batch;
  for (std::uint32_t hp = first_hp; hp <= last_hp; ++hp) {
    if (g.slot_count[BlockOfHostPage(hp)] == 0 || g.slot_of[hp] == 0) continue;
    if (g.state[hp].load(std::memory_order_relaxed) == kWriteProtected) {
      // The batch has room for 32 slots, so a full one is flushed before the next page is added.
      if (batch.slot_count == kBatchSlots) FlushProtectBatch(batch);
      batch.slots[batch.slot_count++] = hp;
    } else {
      // Read-only in a run, compared after the run is applied.
      SetPageState(hp, kWriteProtected, &batch);
    }
  }
  FlushProtectBatch(batch);
}

// Takes the lock itself, and the mutex isn't recursive, so neither this nor RefreshForQuery may be
// called with it held. SettleGivenUp runs after the release because it may wait for the GPU.
void RefreshSubpages(std::uint32_t address, std::uint32_t size) {
  const Range range = MakeRange(address, size);
  if (range.empty || !g.tracking) return;
  {
    std::lock_guard<std::mutex> hold(g.lock);
    CompareSlotsInRange(range.first, static_cast<std::uint64_t>(range.last) + 1);
  }
  SettleGivenUp(!CurrentThreadState().gpu_side);
}

void RefreshForQuery(const Range& range) {
  // The atomic count lets queries skip the lock altogether while no slot is in use.
  if (!g.tracking || g.active_slots.load() == 0) return;
  RefreshSubpages(range.first, range.last - range.first + 1);
}

void AgeSlots() {
  for (int w = 0; w < kSlotCount; ++w) {
    const SubpageSlot& slot = g.slots[w];
    // A slot opened in pass 10 is dropped in pass 43, its uncompared sub-pages stamped as written.
    if (slot.host_page != kNoPage && g.pass - slot.pass >= 33) RetireSlot(slot.host_page, false);
  }
}

}  // namespace gpu::guard
