// MmAllocatePhysicalMemoryEx: pages of the 512 MB physical region, top-down inside the bounds
// the caller gives, in 4 KB, 64 KB or 16 MB pages as its protect asks.

#include <cstdio>

#include "runtime/kernel/import.h"
#include "runtime/kernel/page_heap.h"

namespace kernel {
namespace {

constexpr uint32_t kPageReadOnly = 0x02;
constexpr uint32_t kPageReadWrite = 0x04;
// This flag and the next only choose the page size. The mask 0xFFFF strips them before the
// protection reaches the heap's records.
constexpr uint32_t kLargePages = 0x20000000;
constexpr uint32_t k16MbPages = 0x80000000;
constexpr uint32_t kHighestPhysical = 0x1FFFFFFF;

// The sum is 64-bit but the result is cut to 32: 0xFFFFF001 rounded to 4 KB units becomes 0.
uint32_t RoundUp(uint64_t value, uint32_t unit) {
  return static_cast<uint32_t>((value + unit - 1) / unit * unit);
}

}  // namespace

// The bounds are offsets into the physical region. Each is capped at 0x1FFFFFFF and moved up by
// the heap's base, so a highest of 0xFFFFFFFF becomes 0xBFFFFFFF.
uint32_t MmAllocatePhysicalMemoryEx(uint32_t, uint32_t size, uint32_t protect, uint32_t lowest, uint32_t highest,
                                    uint32_t alignment) {
  if ((protect & (kPageReadOnly | kPageReadWrite)) == 0) return 0;
  // The 64 KB flag wins when both are set.
  const uint32_t page = (protect & kLargePages) ? 0x10000 : (protect & k16MbPages) ? 0x1000000 : 0x1000;
  const uint32_t rounded = RoundUp(size, page);
  uint32_t aligned = RoundUp(alignment, page);
  if (aligned < page) aligned = page;
  PageHeap& heap = PhysicalHeap();
  const uint32_t low = heap.base() + (lowest < kHighestPhysical ? lowest : kHighestPhysical);
  const uint32_t high = heap.base() + (highest < kHighestPhysical ? highest : kHighestPhysical);
  // A rounded size of 0, from an empty or an overflowing request, counts as a failure and is
  // logged like a full heap.
  const uint32_t address =
      rounded == 0 ? 0 : heap.Allocate(rounded, aligned, kMemCommit | kMemReserve, protect & 0xFFFF, true, low, high);
  if (address == 0) {
    std::fprintf(stderr, "[vmem] MmAllocatePhysicalMemoryEx failed: size %08X align %08X range %08X-%08X\n", rounded,
                 aligned, lowest, highest);
  }
  return address;
}

}  // namespace kernel

DFMNW_IMPORT(MmAllocatePhysicalMemoryEx, kernel::MmAllocatePhysicalMemoryEx)
