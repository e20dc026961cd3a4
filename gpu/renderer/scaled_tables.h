#pragma once
// The CPU side of the scaled-resolve memory: which pool slot holds each 4 KB guest page's host
// samples, the write stamp the slot was made current at, the scaled texture that holds a
// page's samples instead, the clock that hands out slots with second chances, and the table of
// ranges that want scaled copies. Pure records and rules: the GPU side (scaled_memory.*) asks
// them, so that every rule runs in a unit test with stamps the test chooses.
//
// Stamps are the write guard's: a page is current while its recorded stamp is not 0 and equals
// the guard's last write stamp of the page.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "gpu/render_scale.h"

namespace gpu::renderer {

struct Texture;

inline constexpr uint32_t kScaledPageCount = 131072;  // 4 KB pages of the 512 MB physical memory
inline constexpr uint32_t kScaledLastPage = kScaledPageCount - 1;
inline constexpr uint32_t kPageTableRunEntries = 16384;  // 64 KB, vkCmdUpdateBuffer's limit
inline constexpr uint32_t kFillBatchPages = 4096;
inline constexpr uint64_t kScaledWantedFrames = 120;

// A slot to fill from its page's 1x data before a resolve writes part of it.
struct FreshSlot {
  uint32_t page = 0;
  uint32_t slot = 0;
};

struct ScaledTables {
  std::vector<uint32_t> pageSlot;          // slot + 1, 0 for none
  std::vector<uint64_t> pageStamp;         // 0: the slot holds nothing valid
  std::vector<const Texture*> pageOwner;   // the scaled texture holding the samples instead
  std::vector<uint32_t> slotPage;          // page + 1, 0 for a free slot
  std::vector<uint8_t> referenced;         // the clock's second-chance bit
  uint32_t hand = 0;
  std::vector<uint32_t> changed;  // pages whose page-table entry changed since the upload
  uint64_t assignments = 0;  // since the start: freeing the tables keeps them
  uint64_t evictions = 0;
};

// The guard's last write stamp of a 4 KB page.
using PageStampOf = std::function<uint64_t(uint32_t page)>;
// Whether an owning scaled texture is loaded with this key, base and size and unwritten since.
using OwnerHolds = std::function<bool(const Texture* owner, uint64_t key, uint32_t base, uint32_t size)>;

// Page tables of every page, slot tables of `slotCount`, all zero.
void SizeScaledTables(ScaledTables& t, uint32_t slotCount);
void FreeScaledTables(ScaledTables& t);
inline uint32_t SlotCount(const ScaledTables& t) { return static_cast<uint32_t>(t.slotPage.size()); }

// The slot at the clock's hand: free, or the first used one without its referenced bit (that
// bit is cleared on every used slot passed); its old page loses slot, stamp and owner.
uint32_t TakeSlotByClock(ScaledTables& t);

// The slot step of a resolve over pages [first, last]: every slot marked referenced, a slot
// for each page without one; `fresh` the pages to fill in page order, `held` the pages whose
// current samples an owning texture holds.
void TakeResolveSlots(ScaledTables& t, uint32_t first, uint32_t last, const PageStampOf& stamp,
                     std::vector<FreshSlot>& fresh, std::vector<FreshSlot>& held);

// The changed entries sorted, without duplicates, as runs of consecutive pages of at most
// kPageTableRunEntries; the list is emptied.
struct PageRun {
  uint32_t first = 0;
  uint32_t count = 0;
};
std::vector<PageRun> TakeChangedRuns(ScaledTables& t);

// Pairs of the fill list in batches of at most kFillBatchPages: [begin, end) indices.
std::vector<PageRun> FillBatches(size_t pairs);

// The pages sharing a host page with the range's first or last page, outside [first, last],
// whose slots are current: the resolve's write record stamps whole host pages, so they are
// stamped again afterwards.
std::vector<uint32_t> CurrentNeighbours(const ScaledTables& t, uint32_t first, uint32_t last,
                                        uint32_t pagesPerHostPage, const PageStampOf& stamp);

// After the resolve's write record: each page of the range gets `stamp(page)` when it was
// written scaled (else 0) and `owner`; the remembered neighbours are stamped again.
void StampResolvedPages(ScaledTables& t, uint32_t first, uint32_t last, bool current, const Texture* owner,
                        const std::vector<uint32_t>& neighbours, const PageStampOf& stamp);

// Whether the texture's pages [base, base + size) can be read from the pool (or, with a key,
// from the texture that owns them); marks their slots referenced when so.
bool PagesCurrent(ScaledTables& t, uint32_t base, uint32_t size, uint64_t key, const PageStampOf& stamp,
                  const OwnerHolds& holds);

// A page the capture may read at host resolution: a slot, a current stamp and no owner.
bool PageSlotCurrent(const ScaledTables& t, uint32_t page, const PageStampOf& stamp);

// The ranges that want a scaled copy (texture loading's scaled checks, and the front
// buffer's with identity 0), by (identity * 0x9E3779B97F4A7C15) ^ (length | base << 32), with
// the frame they last did so stored as frame + 1. The rules take any map of records with these
// four fields.
struct ScaledWant {
  uint32_t base = 0;
  uint32_t length = 0;
  uint64_t identity = 0;
  uint64_t frame = 0;
};
using ScaledWantTable = std::unordered_map<uint64_t, ScaledWant>;

template <typename Table>
void RecordScaledWant(Table& table, uint64_t identity, uint32_t base, uint32_t length, uint64_t frame) {
  auto& want = table[(identity * 0x9E3779B97F4A7C15ull) ^ (uint64_t{length} | uint64_t{base} << 32)];
  want.base = base;
  want.length = length;
  want.identity = identity;
  want.frame = frame;
}

// Whether an entry wanted within the last 120 frames overlaps [start, start + length); with a
// key, the entry of that key, base and size (the texture itself) is skipped.
template <typename Table>
bool WantedWithin(const Table& table, uint32_t start, uint32_t length, uint64_t currentFrame, uint64_t skipKey,
                  uint32_t skipBase, uint32_t skipSize) {
  const uint64_t end = uint64_t{start} + length;
  for (const auto& [hash, want] : table) {
    if (want.frame + kScaledWantedFrames <= currentFrame + 1) continue;
    if (skipKey != 0 && want.identity == skipKey && want.base == skipBase && want.length == skipSize) continue;
    if (want.base < end && uint64_t{want.base} + want.length > start) return true;
  }
  return false;
}

// Host pixels of a guest length on one axis, and of a width x height guest rectangle: HostSize
// per axis up to a denominator of 2, HostEdge above.
uint32_t HostAxis(uint32_t guest, uint32_t num, uint32_t den);
uint64_t HostPixelCount(const RenderScale& scale, uint32_t width, uint32_t height);

// The pool size: the rule for the device kind and slot words, DFMNW_SCALED_MB's override
// (16..4096, or null), limited by the range a storage buffer may have, aligned down to 64 KB.
uint64_t ScaledPoolBytes(bool discrete, uint32_t slotWords, const char* scaledMb, uint64_t maxStorageRange);
uint32_t ScaledSlotCount(uint64_t poolBytes, uint32_t slotWords);
// 4 bytes for every host pixel of a 1600x1600 guest surface at the scale.
uint64_t ScaledScratchBytes(const RenderScale& scale);

}  // namespace gpu::renderer
