#include <gtest/gtest.h>

#include <cstring>

#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/page_heap.h"

namespace {

using kernel::kMemCommit;
using kernel::kMemReserve;
using kernel::PageHeap;

constexpr uint32_t kReadWrite = 0x04;
constexpr uint32_t kReadOnly = 0x02;

// Fresh books over the console's ranges (the guest memory underneath is the real one).
struct Heaps {
  PageHeap small{0x00010000, 0x3FFF0000, 0x1000};
  PageHeap large{0x40000000, 0x3F000000, 0x10000};
  PageHeap physical{0xA0000000, 0x20000000, 0x1000};
};

TEST(PageHeap, OneByteTakesOneWholePage) {
  Heaps heaps;
  uint32_t address = heaps.large.Allocate(1, 0, kMemCommit, kReadWrite, false, 0, 0);
  ASSERT_EQ(address, 0x40000000u);
  EXPECT_EQ(heaps.large.AllocationSize(address), 0x10000u);
  EXPECT_EQ(heaps.large.UsedPageCount(), 1u);
  EXPECT_EQ(heaps.large.Allocate(0, 0, kMemCommit, kReadWrite, false, 0, 0), 0u);
}

TEST(PageHeap, TopDownStepsByAlignmentBelowTheBound) {
  Heaps heaps;
  PageHeap& heap = heaps.physical;
  // The bound's own page is usable: base + 0x1FFF allows a run that ends at base + 0x2000.
  uint32_t first = heap.Allocate(0x1000, 0, kMemCommit, kReadWrite, true, 0, 0xA0001FFF);
  EXPECT_EQ(first, 0xA0001000u);
  // Without a bound the run ends at the top of the range.
  uint32_t top = heap.Allocate(0x1000, 0x10000, kMemCommit, kReadWrite, true, 0, 0);
  EXPECT_EQ(top, 0xBFFF0000u);
  // Block one page inside the highest aligned candidate: the search steps down by a whole
  // alignment unit, not to just below the blocking page.
  ASSERT_TRUE(heap.AllocateAt(0xBFFE8000, 0x1000, kMemCommit, kReadWrite));
  uint32_t next = heap.Allocate(0x10000, 0x10000, kMemCommit, kReadWrite, true, 0, 0);
  EXPECT_EQ(next, 0xBFFD0000u);
  // Bottom-up with a lowest address rounds it up to a whole page and the alignment.
  uint32_t low = heap.Allocate(0x2000, 0x4000, kMemReserve, kReadWrite, false, 0xA0002001, 0);
  EXPECT_EQ(low, 0xA0004000u);
  // A bound that leaves too little room fails.
  EXPECT_EQ(heap.Allocate(0x3000, 0, kMemCommit, kReadWrite, true, 0, 0xA0001FFF), 0u);
}

TEST(PageHeap, AllocateAtOverMixedRuns) {
  Heaps heaps;
  PageHeap& heap = heaps.small;
  uint32_t a = heap.Allocate(0x1000, 0, kMemReserve, kReadOnly, false, 0, 0);
  uint32_t b = heap.Allocate(0x1000, 0, kMemReserve, kReadOnly, false, 0, 0);
  ASSERT_EQ(b, a + 0x1000);
  bool was_committed = true;
  // One reserved page and the next free: refused, nothing changes.
  EXPECT_FALSE(heap.AllocateAt(b, 0x2000, kMemCommit, kReadWrite, &was_committed));
  EXPECT_FALSE(was_committed);
  EXPECT_EQ(heap.UsedPageCount(), 2u);
  // Two reserved pages of different allocations with commit: both committed, each keeps
  // its own allocation.
  EXPECT_TRUE(heap.AllocateAt(a, 0x2000, kMemCommit, kReadWrite, &was_committed));
  EXPECT_FALSE(was_committed);
  kernel::RegionInfo info{};
  ASSERT_TRUE(heap.Query(b, &info));
  EXPECT_EQ(info.state, kMemCommit);
  EXPECT_EQ(info.allocation_base, b);
  EXPECT_EQ(info.allocation_protect, kReadOnly);
  EXPECT_EQ(info.protect, kReadWrite);
  EXPECT_TRUE(heap.AllocateAt(a, 0x2000, kMemCommit, kReadWrite, &was_committed));
  EXPECT_TRUE(was_committed);
  // All free: a new allocation of exactly the covered pages.
  ASSERT_TRUE(heap.AllocateAt(0x00100800, 0x1000, kMemCommit, kReadWrite));
  EXPECT_EQ(heap.AllocationSize(0x00100000), 0x2000u);
  // Past the end of the heap.
  EXPECT_FALSE(heap.AllocateAt(0x3FFFF000, 0x2000, kMemCommit, kReadWrite));
}

TEST(PageHeap, ReleaseOnlyAtTheBaseAndMemoryReadsZero) {
  Heaps heaps;
  for (PageHeap* heap : {&heaps.small, &heaps.large, &heaps.physical}) {
    uint32_t size = heap->page_size() * 3;
    uint32_t address = heap->Allocate(size, 0, kMemCommit, kReadWrite, false, 0, 0);
    ASSERT_NE(address, 0u);
    std::memset(kernel::HostAddress(address), 0x5A, size);
    uint32_t released = 0;
    EXPECT_FALSE(heap->Release(address + heap->page_size(), &released));
    EXPECT_FALSE(heap->Release(address + 1, &released));
    EXPECT_EQ(heap->AllocationSize(address), size);
    // Decommitting the middle page zeroes it and leaves it reserved.
    ASSERT_TRUE(heap->Decommit(address + heap->page_size(), 1));
    const uint8_t* bytes = kernel::HostAddress(address);
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[heap->page_size()], 0);
    EXPECT_EQ(bytes[2 * heap->page_size() - 1], 0);
    EXPECT_EQ(bytes[2 * heap->page_size()], 0x5A);
    EXPECT_EQ(heap->QueryProtect(address + heap->page_size()), 0u);
    ASSERT_TRUE(heap->Release(address, &released));
    EXPECT_EQ(released, size);
    for (uint32_t i = 0; i < size; i += 512) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(heap->UsedPageCount(), 0u);
    EXPECT_FALSE(heap->Release(address, &released));
    EXPECT_FALSE(heap->Decommit(address, 1));
  }
}

bool FailingRecommit(void*, size_t) { return false; }

TEST(PageHeap, FailedRecommitStillZeroes) {
  Heaps heaps;
  heaps.large.SetRecommitHook(&FailingRecommit);
  uint32_t address = heaps.large.Allocate(0x20000, 0, kMemCommit, kReadWrite, false, 0, 0);
  std::memset(kernel::HostAddress(address), 0x77, 0x20000);
  ASSERT_TRUE(heaps.large.Release(address));
  EXPECT_EQ(kernel::HostAddress(address)[0x12345], 0);
}

TEST(PageHeap, QueryAndProtect) {
  Heaps heaps;
  PageHeap& heap = heaps.small;
  kernel::RegionInfo info{};
  // A free page at the end: the region runs to the end of the heap.
  ASSERT_TRUE(heap.Query(0x3FFFF000, &info));
  EXPECT_EQ(info.state, kernel::kMemFree);
  EXPECT_EQ(info.region_size, 0x1000u);
  EXPECT_EQ(info.allocation_base, 0u);
  EXPECT_EQ(info.protect, 0u);
  EXPECT_FALSE(heap.Query(0x40000000, &info));
  EXPECT_FALSE(heap.Query(0x0000F000, &info));
  uint32_t committed = heap.Allocate(0x2000, 0, kMemCommit, kReadWrite, false, 0, 0);
  uint32_t reserved = heap.Allocate(0x1000, 0, kMemReserve, kReadWrite, false, 0, 0);
  ASSERT_EQ(reserved, committed + 0x2000);
  ASSERT_TRUE(heap.Query(committed, &info));
  EXPECT_EQ(info.region_size, 0x2000u);
  EXPECT_EQ(info.state, kMemCommit);
  // An address inside a page answers for the page: its base is the page's address.
  ASSERT_TRUE(heap.Query(committed + 0x1234, &info));
  EXPECT_EQ(info.base_address, committed + 0x1000);
  EXPECT_EQ(info.allocation_base, committed);
  EXPECT_EQ(info.region_size, 0x1000u);
  // Protect across the reserved page fails and changes nothing.
  uint32_t old = 0;
  EXPECT_FALSE(heap.Protect(committed, 0x3000, kReadOnly, &old));
  EXPECT_EQ(heap.QueryProtect(committed), kReadWrite);
  EXPECT_TRUE(heap.Protect(committed + 0x1000, 0, kReadOnly, &old));
  EXPECT_EQ(old, kReadWrite);
  EXPECT_EQ(heap.QueryProtect(committed + 0x1000), kReadOnly);
  EXPECT_EQ(heap.QueryProtect(committed), kReadWrite);
  ASSERT_TRUE(heap.Query(committed, &info));
  EXPECT_EQ(info.region_size, 0x1000u);
}

TEST(PageHeap, GlobalHeapsCoverTheirRanges) {
  EXPECT_EQ(kernel::HeapForAddress(0x00010000), &kernel::VirtualHeap4K());
  EXPECT_EQ(kernel::HeapForAddress(0x3FFFFFFF), &kernel::VirtualHeap4K());
  EXPECT_EQ(kernel::HeapForAddress(0x40000000), &kernel::VirtualHeap64K());
  EXPECT_EQ(kernel::HeapForAddress(0x7EFFFFFF), &kernel::VirtualHeap64K());
  EXPECT_EQ(kernel::HeapForAddress(0xA0000000), &kernel::PhysicalHeap());
  EXPECT_EQ(kernel::HeapForAddress(0xBFFFFFFF), &kernel::PhysicalHeap());
  for (uint32_t outside : {0x0000FFFFu, 0x7F000000u, 0x9FFFFFFFu, 0xC0000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(kernel::HeapForAddress(outside), nullptr) << std::hex << outside;
  }
}

}  // namespace
