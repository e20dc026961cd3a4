#pragma once
// The runtime's two heaps inside guest memory: the user heap (256 MB from the 64 KB-page
// virtual space: guest thread blocks, buffers of other subsystems) and the physical heap
// (64 MB of the physical region: every kernel object, so every handle has bit 31 set). Each
// is a constant-time block allocator under its own lock, taken innermost.

#include <cstddef>
#include <cstdint>

namespace kernel {

inline constexpr uint32_t kUserHeapSize = 0x10000000;
inline constexpr uint32_t kPhysicalHeapSize = 0x4000000;

struct RuntimeHeaps {
  // A block of the user heap, or null when the heap is exhausted (size 0 is taken as 1).
  static void* Allocate(size_t size);
  // A block of the physical heap aligned to max(alignment, 16) (alignment 0 means 4096), or
  // null when the heap is exhausted.
  static void* AllocateAligned(size_t size, size_t alignment);
  // Returns a block of either heap; null does nothing.
  static void Free(void* pointer);
};

// The largest block the user heap can ever give (what bounds a guest thread's stack).
size_t LargestUserHeapBlock();

// Sets up both heaps once, printing "[heap] user ..., physical ..."; aborts after
// "[heap] could not reserve runtime heaps" when the page heaps have no room. Later calls do
// nothing.
void InitRuntimeHeaps();

// Guest ranges [begin, end) of the two heaps; both zero before InitRuntimeHeaps.
struct RuntimeHeapRanges {
  uint32_t user_begin, user_end, physical_begin, physical_end;
};
RuntimeHeapRanges RuntimeHeapRangesOf();

// Bytes now allocated in each heap (block headers included), for reports and tests.
struct RuntimeHeapUse {
  size_t user_bytes, physical_bytes;
};
RuntimeHeapUse RuntimeHeapUseOf();

}  // namespace kernel
