#pragma once
// A constant-time block allocator over one fixed memory range (half-fit): free fragments sit
// in bins by the power of two of their size, a bit mask tells which bins hold any, so both
// allocation and freeing take a bounded number of steps whatever the fill level.
//
// Its control block lies at the start of the range; every block it gives is aligned to
// kBlockAlignment (four host pointers) and is preceded by a fragment header of that size.
// Not thread-safe: the owner serialises calls.

#include <cstddef>
#include <cstdint>

namespace kernel {

inline constexpr size_t kBlockAlignment = 4 * sizeof(void*);  // 32 on a 64-bit host

struct BlockHeap;

// Sets up an allocator over [memory, memory + size). The memory must be aligned to
// kBlockAlignment. Returns null when the range is too small for the control block and one
// fragment.
BlockHeap* InitBlockHeap(void* memory, size_t size);

// A block of at least `amount` bytes, or null when none fits (or amount is 0).
void* BlockAllocate(BlockHeap* heap, size_t amount);

// Returns a block given by BlockAllocate of this heap; null does nothing.
void BlockFree(BlockHeap* heap, void* block);

struct BlockHeapStats {
  size_t capacity = 0;       // bytes available to fragments
  size_t allocated = 0;      // bytes of fragments now in use (headers included)
  size_t peak_allocated = 0;
  size_t largest_request = 0;
  uint64_t failed_requests = 0;
};
BlockHeapStats BlockHeapStatsOf(const BlockHeap* heap);

// The largest amount that one BlockAllocate can ever give from this heap.
size_t BlockHeapMaxAllocation(const BlockHeap* heap);
// The same for a heap that InitBlockHeap would set up over a range of `size` bytes.
size_t BlockHeapMaxAllocationOfRange(size_t size);

// Walks every fragment and checks the heap's invariants (for tests); false on any breach.
bool BlockHeapCheck(const BlockHeap* heap);

}  // namespace kernel
