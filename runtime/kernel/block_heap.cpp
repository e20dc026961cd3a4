/*
 * Splits one memory range into a chain of address-ordered fragments and hands out their payloads.
 * The free fragments are also linked into per-size bins, with a bit mask mirroring which bins hold
 * any. BlockAllocate uses the mask to pick a bin, takes its head and puts the unused tail back;
 * BlockFree merges the fragment with its free neighbours and bins the result. Both rely on Unbin
 * and Rebin working out the bin from the fragment's size, so a fragment must leave its bin before
 * its size changes.
 */
#include "runtime/kernel/block_heap.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <new>

namespace kernel {
namespace {

// Every fragment starts with this header; a free fragment keeps its free-list links in the
// bytes right after it. Fragments are a whole power-of-two multiple of kMinFragment when
// allocated; free ones are any multiple of kMinFragment.
struct Fragment {
  Fragment* next;  // the fragment at the next higher address, or null at the arena's end
  Fragment* prev;  // the fragment at the next lower address, or null at the start
  size_t size;     // bytes, header included
  size_t used;     // 1 while allocated
};
// The payload starts right after the header, so this equality is what keeps payloads aligned to
// kBlockAlignment.
static_assert(sizeof(Fragment) == kBlockAlignment);

// These links share their bytes with the caller's payload, so they hold meaning just while the
// fragment is free.
struct FreeLinks {
  Fragment* next_free;
  Fragment* prev_free;
};

// Room for the header and at least as many payload bytes, which is enough for FreeLinks once the
// fragment is free.
constexpr size_t kMinFragment = 2 * kBlockAlignment;
constexpr int kBinCount = 64;

FreeLinks* LinksOf(Fragment* fragment) {
  return reinterpret_cast<FreeLinks*>(reinterpret_cast<uint8_t*>(fragment) + sizeof(Fragment));
}

// Bin of a free fragment: floor(log2(size / kMinFragment)).
int BinOf(size_t size) { return std::bit_width(size / kMinFragment) - 1; }

}  // namespace

struct alignas(kBlockAlignment) BlockHeap {
  Fragment* bins[kBinCount];
  // Bit b is set exactly when bins[b] is not null; Unbin and Rebin keep the two in step.
  uint64_t nonempty_bins;
  uint8_t* arena_begin;
  uint8_t* arena_end;
  BlockHeapStats stats;
};

namespace {

// Finds the bin from the current size, which must still be the size the fragment had when Rebin
// linked it.
void Unbin(BlockHeap* heap, Fragment* fragment) {
  FreeLinks* links = LinksOf(fragment);
  int bin = BinOf(fragment->size);
  if (links->prev_free != nullptr) {
    LinksOf(links->prev_free)->next_free = links->next_free;
  } else {
    assert(heap->bins[bin] == fragment);
    heap->bins[bin] = links->next_free;
    // A bit left set for an emptied bin would make BlockAllocate pick it and take a null fragment.
    if (heap->bins[bin] == nullptr) heap->nonempty_bins &= ~(uint64_t{1} << bin);
  }
  if (links->next_free != nullptr) LinksOf(links->next_free)->prev_free = links->prev_free;
}

// Pushes the fragment at the head of its bin and overwrites both links, so it must not be in a
// list already and its size must be final.
void Rebin(BlockHeap* heap, Fragment* fragment) {
  int bin = BinOf(fragment->size);
  FreeLinks* links = LinksOf(fragment);
  links->prev_free = nullptr;
  links->next_free = heap->bins[bin];
  if (heap->bins[bin] != nullptr) LinksOf(heap->bins[bin])->prev_free = fragment;
  heap->bins[bin] = fragment;
  heap->nonempty_bins |= uint64_t{1} << bin;
}

}  // namespace

namespace {

// The size of the control block rounded up to kBlockAlignment, so that the first fragment header
// after it is aligned too.
constexpr size_t kControl =
    (sizeof(BlockHeap) + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;

// Bytes available to fragments in a range of `size` bytes (its control block taken off).
size_t CapacityOfRange(size_t size) { return (size - kControl) / kMinFragment * kMinFragment; }

// Requests are rounded up to a power of two with the header included, so the limit is the largest
// power of two in the capacity. On a 64-bit host a capacity of 960 gives 512 - 32 = 480 bytes.
size_t MaxAllocationOfCapacity(size_t capacity) {
  return std::bit_floor(capacity) - sizeof(Fragment);
}

}  // namespace

BlockHeap* InitBlockHeap(void* memory, size_t size) {
  auto address = reinterpret_cast<uintptr_t>(memory);
  if (memory == nullptr || address % kBlockAlignment != 0) return nullptr;
  // This also keeps the subtraction in CapacityOfRange from wrapping below zero.
  if (size < kControl + kMinFragment) return nullptr;
  auto* heap = new (memory) BlockHeap{};
  size_t capacity = CapacityOfRange(size);
  // The largest fragment the bins can name is 2^63 × kMinFragment: far beyond any range.
  heap->arena_begin = static_cast<uint8_t*>(memory) + kControl;
  heap->arena_end = heap->arena_begin + capacity;
  heap->stats.capacity = capacity;
  auto* first = reinterpret_cast<Fragment*>(heap->arena_begin);
  *first = Fragment{nullptr, nullptr, capacity, 0};
  // The whole arena starts as a single free fragment, whatever its size; later allocations carve
  // it up.
  Rebin(heap, first);
  return heap;
}

void* BlockAllocate(BlockHeap* heap, size_t amount) {
  // Recorded before any check, so requests that fail count here as well.
  if (amount > heap->stats.largest_request) heap->stats.largest_request = amount;
  // Turning away amounts above the capacity first keeps the header addition below from
  // overflowing. A request for 0 bytes returns null but isn't counted as a failure.
  if (amount == 0 || amount > heap->stats.capacity) {
    if (amount != 0) ++heap->stats.failed_requests;
    return nullptr;
  }
  // On a 64-bit host a request for 100 bytes needs 132 with its header and takes a 256-byte
  // fragment, which belongs to bin 2.
  size_t fragment_size = std::bit_ceil(amount + sizeof(Fragment));
  if (fragment_size < kMinFragment) fragment_size = kMinFragment;
  // An amount within the capacity can still outgrow it by rounding: with a capacity of 960, a
  // request for 500 becomes 1024.
  if (fragment_size > heap->stats.capacity) {
    ++heap->stats.failed_requests;
    return nullptr;
  }
  // Every fragment in bin >= the wanted one is at least fragment_size bytes.
  int wanted = BinOf(fragment_size);
  // Clears the bits of the bins below the wanted one; for bin 2 that drops bits 0 and 1.
  uint64_t candidates = heap->nonempty_bins & ~((uint64_t{1} << wanted) - 1);
  if (candidates == 0) {
    ++heap->stats.failed_requests;
    return nullptr;
  }
  // The lowest bit left names the smallest bin that is sure to fit, so its head can be taken
  // without searching the list.
  int bin = std::countr_zero(candidates);
  Fragment* fragment = heap->bins[bin];
  assert(fragment != nullptr && fragment->size >= fragment_size && fragment->used == 0);
  Unbin(heap, fragment);
  // Both sizes are multiples of kMinFragment, so the leftover is either 0 or large enough to be a
  // fragment. Taking 256 from 960 leaves 704, which goes to bin 3.
  size_t leftover = fragment->size - fragment_size;
  if (leftover >= kMinFragment) {
    auto* rest = reinterpret_cast<Fragment*>(reinterpret_cast<uint8_t*>(fragment) +
                                             fragment_size);
    *rest = Fragment{fragment->next, fragment, leftover, 0};
    // Must come before the next line, which replaces the pointer to the old neighbour.
    if (fragment->next != nullptr) fragment->next->prev = rest;
    fragment->next = rest;
    fragment->size = fragment_size;
    Rebin(heap, rest);
  }
  fragment->used = 1;
  heap->stats.allocated += fragment->size;
  if (heap->stats.allocated > heap->stats.peak_allocated) {
    heap->stats.peak_allocated = heap->stats.allocated;
  }
  return reinterpret_cast<uint8_t*>(fragment) + sizeof(Fragment);
}

void BlockFree(BlockHeap* heap, void* block) {
  if (block == nullptr) return;
  auto* fragment = reinterpret_cast<Fragment*>(static_cast<uint8_t*>(block) - sizeof(Fragment));
  assert(reinterpret_cast<uint8_t*>(fragment) >= heap->arena_begin &&
         reinterpret_cast<uint8_t*>(fragment) < heap->arena_end && fragment->used == 1 &&
         "block freed twice or not from this heap");
  // Two free fragments never stay side by side, so one merge on each side is enough to restore
  // that rule.
  fragment->used = 0;
  heap->stats.allocated -= fragment->size;
  // Merge with free neighbours on either side.
  Fragment* prev = fragment->prev;
  Fragment* next = fragment->next;
  if (prev != nullptr && prev->used == 0) {
    // Unbinned before it grows, since the larger size may name another bin.
    Unbin(heap, prev);
    prev->size += fragment->size;
    prev->next = next;
    if (next != nullptr) next->prev = prev;
    // The lower fragment's header now stands for both, so the step below extends that one.
    fragment = prev;
  }
  if (next != nullptr && next->used == 0) {
    Unbin(heap, next);
    fragment->size += next->size;
    fragment->next = next->next;
    if (next->next != nullptr) next->next->prev = fragment;
  }
  Rebin(heap, fragment);
}

BlockHeapStats BlockHeapStatsOf(const BlockHeap* heap) { return heap->stats; }

size_t BlockHeapMaxAllocation(const BlockHeap* heap) {
  return MaxAllocationOfCapacity(heap->stats.capacity);
}

size_t BlockHeapMaxAllocationOfRange(size_t size) {
  // The same lower limit as InitBlockHeap, where no heap could be set up at all.
  if (size < kControl + kMinFragment) return 0;
  return MaxAllocationOfCapacity(CapacityOfRange(size));
}

bool BlockHeapCheck(const BlockHeap* heap) {
  size_t total = 0;
  size_t used = 0;
  size_t free_count = 0;
  const Fragment* prev = nullptr;
  for (auto* f = reinterpret_cast<const Fragment*>(heap->arena_begin); f != nullptr; f = f->next) {
    auto* bytes = reinterpret_cast<const uint8_t*>(f);
    if (bytes < heap->arena_begin || bytes >= heap->arena_end) return false;
    if (f->prev != prev || f->size < kMinFragment || f->size % kMinFragment != 0) return false;
    // Each fragment must end where the next begins, so the walk moves strictly upwards and can't
    // loop.
    if (f->next != nullptr && reinterpret_cast<const uint8_t*>(f->next) != bytes + f->size) {
      return false;
    }
    if (f->next == nullptr && bytes + f->size != heap->arena_end) return false;
    if (f->used > 1) return false;
    if (f->used == 0) {
      ++free_count;
      if (prev != nullptr && prev->used == 0) return false;  // unmerged neighbours
    } else {
      used += f->size;
    }
    total += f->size;
    prev = f;
  }
  if (total != heap->stats.capacity || used != heap->stats.allocated) return false;
  size_t binned = 0;
  for (int bin = 0; bin < kBinCount; ++bin) {
    bool nonempty = (heap->nonempty_bins >> bin) & 1;
    if (nonempty != (heap->bins[bin] != nullptr)) return false;
    const Fragment* before = nullptr;
    for (Fragment* f = heap->bins[bin]; f != nullptr; f = LinksOf(f)->next_free) {
      if (f->used != 0 || BinOf(f->size) != bin || LinksOf(f)->prev_free != before) return false;
      before = f;
      // Counting against the free fragments found in the walk also ends the loop when a damaged
      // list runs in a circle.
      if (++binned > free_count) return false;
    }
  }
  return binned == free_count;
}

}  // namespace kernel
