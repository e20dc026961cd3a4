/*
 * Keeps the records that tie guest pages to pool slots and answers whether a page's scaled samples
 * still match guest memory. A resolve runs through them in order: TakeResolveSlots gives its pages
 * slots, evicting by clock where none is free, CurrentNeighbours remembers bystander pages before
 * the write is recorded, and StampResolvedPages stamps both afterwards. PagesCurrent and
 * PageSlotCurrent then compare those stamps with the guard's. pageSlot and slotPage mirror each
 * other, both stored plus one so that zero means none, and page-table changes gather in `changed`
 * until TakeChangedRuns drains them.
 */
#include "gpu/renderer/scaled_tables.h"

#include <algorithm>
#include <cstdlib>

namespace gpu::renderer {

void SizeScaledTables(ScaledTables& t, uint32_t slotCount) {
  t.pageSlot.assign(kScaledPageCount, 0);
  t.pageStamp.assign(kScaledPageCount, 0);
  t.pageOwner.assign(kScaledPageCount, nullptr);
  t.slotPage.assign(slotCount, 0);
  t.referenced.assign(slotCount, 0);
  t.hand = 0;
  t.changed.clear();
}

// Leaves the vectors empty, and the stamp queries below test pageStamp.empty() to answer that
// nothing is current while no tables exist.
void FreeScaledTables(ScaledTables& t) {
  // The counts are the run's.
  const uint64_t assignments = t.assignments, evictions = t.evictions;
  t = ScaledTables{};
  t.assignments = assignments;
  t.evictions = evictions;
}

// Ends within one turn plus one step, because each used slot passed loses its bit. With three
// slots all referenced and the hand at 1, slots 1, 2 and 0 are cleared, then slot 1 is taken and
// the hand rests at 2. slotPage still names the evicted page on return, so the caller must
// overwrite it.
uint32_t TakeSlotByClock(ScaledTables& t) {
  const uint32_t count = SlotCount(t);
  for (;;) {
    const uint32_t slot = t.hand;
    t.hand = (t.hand + 1) % count;
    const uint32_t holder = t.slotPage[slot];
    if (holder == 0) return slot;
    if (t.referenced[slot] != 0) {
      t.referenced[slot] = 0;
      continue;
    }
    const uint32_t page = holder - 1;
    t.pageSlot[page] = 0;
    t.pageStamp[page] = 0;
    t.pageOwner[page] = nullptr;
    t.changed.push_back(page);
    ++t.evictions;
    return slot;
  }
}

// Stamps are only read here. A page that just got a slot has no valid samples in it until it is
// filled or resolved and StampResolvedPages records that.
void TakeResolveSlots(ScaledTables& t, uint32_t first, uint32_t last, const PageStampOf& stamp,
                      std::vector<FreshSlot>& fresh, std::vector<FreshSlot>& held) {
  fresh.clear();
  held.clear();
  last = std::min(last, kScaledLastPage);
  for (uint32_t page = first; page <= last; ++page) {
    const uint64_t recorded = t.pageStamp[page];
    const bool current = recorded != 0 && recorded == stamp(page);
    if (t.pageSlot[page] != 0) {
      const uint32_t slot = t.pageSlot[page] - 1;
      // Marked even when the samples are stale, so that slots taken for later pages of this range
      // prefer victims outside it.
      t.referenced[slot] = 1;
      if (!current)
        fresh.push_back({page, slot});
      else if (t.pageOwner[page] != nullptr)
        held.push_back({page, slot});
      continue;
    }
    const uint32_t slot = TakeSlotByClock(t);
    t.slotPage[slot] = page + 1;
    t.referenced[slot] = 1;
    t.pageSlot[page] = slot + 1;
    t.changed.push_back(page);
    ++t.assignments;
    fresh.push_back({page, slot});
  }
  // A range of more pages than slots takes slots from its own earlier pages: only the page a
  // slot ends with may be filled, or two pages' words race into one slot.
  auto lost = [&](const FreshSlot& f) { return t.pageSlot[f.page] != f.slot + 1; };
  // With two free slots and pages 10 to 12, page 12 clears both bits and takes slot 0 back from
  // page 10. The pair (10, 0) no longer matches pageSlot and goes, leaving (11, 1) and (12, 0).
  fresh.erase(std::remove_if(fresh.begin(), fresh.end(), lost), fresh.end());
  held.erase(std::remove_if(held.begin(), held.end(), lost), held.end());
}

std::vector<PageRun> TakeChangedRuns(ScaledTables& t) {
  std::vector<uint32_t>& c = t.changed;
  std::sort(c.begin(), c.end());
  // A page can be listed twice, for instance evicted and then given another slot before the
  // upload. Pages 7, 5, 6, 5, 9 become the runs {5, 3} and {9, 1}.
  c.erase(std::unique(c.begin(), c.end()), c.end());
  std::vector<PageRun> runs;
  for (uint32_t page : c) {
    if (!runs.empty() && runs.back().first + runs.back().count == page && runs.back().count < kPageTableRunEntries)
      ++runs.back().count;
    else
      runs.push_back({page, 1});
  }
  c.clear();
  return runs;
}

// `first` is here an index into the pair list, not a page, and `count` is a length. 10000 pairs
// give {0, 4096}, {4096, 4096} and {8192, 1808}.
std::vector<PageRun> FillBatches(size_t pairs) {
  std::vector<PageRun> batches;
  for (size_t at = 0; at < pairs; at += kFillBatchPages)
    batches.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(std::min<size_t>(kFillBatchPages, pairs - at))});
  return batches;
}

// Has to run before the write is recorded: afterwards the guard's stamps have moved on and no
// neighbour would compare equal. With 4 guest pages per host page and a range of 5 to 9, the
// candidates are 4, 10 and 11.
std::vector<uint32_t> CurrentNeighbours(const ScaledTables& t, uint32_t first, uint32_t last,
                                        uint32_t pagesPerHostPage, const PageStampOf& stamp) {
  std::vector<uint32_t> out;
  if (pagesPerHostPage <= 1 || t.pageStamp.empty()) return out;
  last = std::min(last, kScaledLastPage);
  for (uint32_t end : {first, last}) {
    const uint32_t lo = end / pagesPerHostPage * pagesPerHostPage;
    const uint32_t hi = std::min(lo + pagesPerHostPage - 1, kScaledLastPage);
    for (uint32_t page = lo; page <= hi; ++page) {
      if (page >= first && page <= last) continue;
      if (t.pageSlot[page] == 0 || t.pageStamp[page] == 0 || t.pageStamp[page] != stamp(page)) continue;
      // Both ends can lie in the same host page, which would list its pages twice.
      if (std::find(out.begin(), out.end(), page) == out.end()) out.push_back(page);
    }
  }
  return out;
}

void StampResolvedPages(ScaledTables& t, uint32_t first, uint32_t last, bool current, const Texture* owner,
                        const std::vector<uint32_t>& neighbours, const PageStampOf& stamp) {
  if (t.pageStamp.empty()) return;
  last = std::min(last, kScaledLastPage);
  for (uint32_t page = first; page <= last; ++page) {
    t.pageStamp[page] = current ? stamp(page) : 0;
    t.pageOwner[page] = current ? owner : nullptr;
  }
  // Only the stamp is renewed. A neighbour whose samples an owning texture holds keeps that owner.
  for (uint32_t page : neighbours) t.pageStamp[page] = stamp(page);
}

// Each page passes in one of two ways: its slot holds current samples itself, or its owner vouches
// for them under a nonzero key. One range may mix both.
bool PagesCurrent(ScaledTables& t, uint32_t base, uint32_t size, uint64_t key, const PageStampOf& stamp,
                  const OwnerHolds& holds) {
  if (size == 0 || t.pageStamp.empty()) return false;
  const uint32_t first = base >> 12;
  // The last byte decides the last page: base 0x1800 with size 0x1000 ends at 0x27FF, so pages 1
  // and 2 are tested.
  const uint32_t last = std::min((base + size - 1) >> 12, kScaledLastPage);
  if (last < first) return true;
  const Texture* checked = nullptr;
  for (uint32_t page = first; page <= last; ++page) {
    const uint64_t recorded = t.pageStamp[page];
    if (recorded == 0) return false;
    const bool current = recorded == stamp(page);
    const Texture* owner = t.pageOwner[page];
    if (t.pageSlot[page] != 0 && owner == nullptr && current) continue;
    if (key == 0 || t.pageSlot[page] == 0 || owner == nullptr || !current) return false;
    // `holds` judges the whole range, so neighbouring pages with the same owner need only one
    // call.
    if (owner != checked) {
      if (!holds(owner, key, base, size)) return false;
      checked = owner;
    }
  }
  // Runs only after the whole range passed, so a failed query protects no slot from the clock. The
  // loop above rejected pages without a slot, so the subtraction can't wrap.
  for (uint32_t page = first; page <= last; ++page) t.referenced[t.pageSlot[page] - 1] = 1;
  return true;
}

// Unlike PagesCurrent, this leaves the referenced bit alone, so asking doesn't prolong a slot's
// stay.
bool PageSlotCurrent(const ScaledTables& t, uint32_t page, const PageStampOf& stamp) {
  if (t.pageStamp.empty() || page > kScaledLastPage) return false;
  const uint64_t recorded = t.pageStamp[page];
  return t.pageSlot[page] != 0 && recorded != 0 && t.pageOwner[page] == nullptr && recorded == stamp(page);
}

uint32_t HostAxis(uint32_t guest, uint32_t num, uint32_t den) {
  return den > 2 ? HostEdge(guest, num, den) : HostSize(guest, num, den);
}

uint64_t HostPixelCount(const RenderScale& s, uint32_t width, uint32_t height) {
  return uint64_t{HostAxis(width, s.xNum, s.xDen)} * HostAxis(height, s.yNum, s.yDen);
}

uint64_t ScaledPoolBytes(bool discrete, uint32_t slotWords, const char* scaledMb, uint64_t maxStorageRange) {
  // One MB per 16 slot words, rounded up, gives at least 16384 slots before the limits below: 4096
  // words give 256 MB. The rule reaches 512 at 8177 words, where the fixed size takes over.
  uint64_t mb = discrete || slotWords >= 8177 ? 512 : (slotWords + 15) / 16;
  // Text without leading digits parses as 0 and is raised to 16 MB.
  if (scaledMb != nullptr && *scaledMb != '\0')
    mb = std::clamp<uint64_t>(std::strtoull(scaledMb, nullptr, 10), 16, 4096);
  const uint64_t bytes = std::min(mb << 20, maxStorageRange);
  return bytes & ~uint64_t{0xFFFF};
}

// A page holds at most one slot, so slots beyond the page count would stay unused. Zero slot words
// give no slots instead of a division by zero.
uint32_t ScaledSlotCount(uint64_t poolBytes, uint32_t slotWords) {
  if (slotWords == 0) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(poolBytes / (uint64_t{4} * slotWords), kScaledPageCount));
}

uint64_t ScaledScratchBytes(const RenderScale& s) { return 4 * HostPixelCount(s, 1600, 1600); }

}  // namespace gpu::renderer
