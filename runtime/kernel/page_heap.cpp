/*
 * Keeps one PageRecord for each page of an address range and answers allocation, protection and
 * query calls from that array. The public calls that read or change records hold mutex_
 * throughout; the private helpers rely on that and don't lock, as std::mutex can't be taken twice
 * by one thread. Allocate and AllocateAt make free pages reserved or committed, Decommit takes
 * them back to reserved and Release to free, and the last two also clear the guest bytes through
 * ZeroPages. Each used page names its allocation's base, whose first record holds the page count.
 */
#include "runtime/kernel/page_heap.h"

#include <cstring>

#include "platform/clock.h"
#include "runtime/kernel/guest_memory.h"

namespace kernel {

// The trailing () zeroes the records, and since kFree is 0 the whole heap starts out free.
// ZeroPages builds masks from host_page_size_, so that has to be a power of two.
PageHeap::PageHeap(uint32_t base, uint32_t size, uint32_t page_size)
    : base_(base),
      size_(size),
      page_size_(page_size),
      host_page_size_(static_cast<uint64_t>(platform::PageSize(30))),
      recommit_hook_(&RecommitGuestMemory),
      page_count_(size / page_size),
      pages_(new PageRecord[size / page_size]()) {}

// The sums are 64-bit, so a range running past 4 GB is refused instead of wrapping round. Both
// ends are inclusive: with base 0x10000 and 4 KB pages, address 0x11800 and size 0x1000 give
// offsets 0x1800 to 0x27FF, hence pages 1 to 2. On false, first and last are left unset.
bool PageHeap::RangePages(uint32_t address, uint32_t size, uint32_t& first,
                          uint32_t& last) const {
  if (size == 0 || address < base_) return false;
  uint64_t offset = address - base_;
  uint64_t end = offset + size - 1;
  if (end / page_size_ >= page_count_) return false;
  first = static_cast<uint32_t>(offset / page_size_);
  last = static_cast<uint32_t>(end / page_size_);
  return true;
}

// The caller holds mutex_ and has found the pages free; old records are overwritten without a
// check. Each page gets the allocation's base, but only the first gets the page count, which
// Release and AllocationSize look up there.
void PageHeap::MakeAllocation(uint32_t first, uint32_t pages, uint32_t allocation_type,
                              uint32_t protect) {
  PageState state = (allocation_type & kMemCommit) ? PageState::kCommitted : PageState::kReserved;
  uint32_t address = base_ + first * page_size_;
  for (uint32_t i = first; i < first + pages; ++i) {
    pages_[i] = PageRecord{state, protect, address, 0, protect};
  }
  pages_[first].allocation_pages = pages;
}

// Turns the address bounds into page indexes, lower inclusive and upper exclusive, then tries
// aligned starts one by one until a run of free pages fits. Search and marking happen under one
// lock, so two threads can't be given the same run.
uint32_t PageHeap::Allocate(uint32_t size, uint32_t alignment, uint32_t allocation_type,
                            uint32_t protect, bool top_down, uint32_t lowest_address,
                            uint32_t highest_address) {
  if (size == 0) return 0;
  std::lock_guard lock(mutex_);
  // Widened before adding, so a size close to 4 GB doesn't wrap to a tiny page count. With 4 KB
  // pages, 0x1001 bytes take 2 pages.
  uint64_t pages = (uint64_t{size} + page_size_ - 1) / page_size_;
  uint64_t align = (uint64_t{alignment} + page_size_ - 1) / page_size_;
  if (align == 0) align = 1;
  uint64_t end_address = uint64_t{base_} + size_;
  uint64_t lower = 0;
  // Rounded up, because a page that begins below the bound must not be used: with base 0xA0000000,
  // a lowest address of 0xA0000001 gives page 1. A bound past the heap is cut to its end.
  if (lowest_address > base_) {
    uint64_t low = std::min<uint64_t>(lowest_address, end_address) - base_;
    lower = (low + page_size_ - 1) / page_size_;
  }
  uint64_t upper = page_count_;
  if (highest_address != 0 && highest_address < end_address) {
    // A bound below the base leaves no page at all.
    upper = highest_address < base_ ? 0 : (highest_address - base_) / page_size_ + 1;
  }
  // Also keeps upper - pages below from going under zero.
  if (upper < lower + pages) return 0;
  auto run_is_free = [&](uint64_t start) {
    for (uint64_t i = start; i < start + pages; ++i) {
      if (pages_[i].state != PageState::kFree) return false;
    }
    return true;
  };
  int64_t found = -1;
  if (top_down) {
    // The index is signed so that stepping below page 0 ends the loop; an unsigned one would wrap
    // to a huge start. With upper 0x100, 3 pages and an align of 0x10, the first try is 0xFD
    // rounded down to 0xF0.
    for (int64_t start = static_cast<int64_t>((upper - pages) / align * align);
         start >= static_cast<int64_t>(lower); start -= static_cast<int64_t>(align)) {
      if (run_is_free(start)) {
        found = start;
        break;
      }
    }
  } else {
    for (uint64_t start = (lower + align - 1) / align * align; start + pages <= upper;
         start += align) {
      if (run_is_free(start)) {
        found = static_cast<int64_t>(start);
        break;
      }
    }
  }
  if (found < 0) return 0;
  MakeAllocation(static_cast<uint32_t>(found), static_cast<uint32_t>(pages), allocation_type,
                 protect);
  return base_ + static_cast<uint32_t>(found) * page_size_;
}

// The range must be wholly free or wholly in use. Free pages become a new allocation; used ones
// can be committed in place and keep their allocation base, page count and original protection. A
// mixture is refused with no record changed.
bool PageHeap::AllocateAt(uint32_t address, uint32_t size, uint32_t allocation_type,
                          uint32_t protect, bool* was_committed) {
  std::lock_guard lock(mutex_);
  uint32_t first, last;
  if (!RangePages(address, size, first, last)) return false;
  bool any_free = false, any_used = false, all_committed = true;
  for (uint32_t i = first; i <= last; ++i) {
    PageState state = pages_[i].state;
    any_free |= state == PageState::kFree;
    any_used |= state != PageState::kFree;
    all_committed &= state == PageState::kCommitted;
  }
  // Written before the mixture test, so the caller gets it even when that test fails, but not when
  // the range lies outside the heap.
  if (was_committed != nullptr) *was_committed = all_committed;
  if (any_free && any_used) return false;
  if (any_free) {
    MakeAllocation(first, last - first + 1, allocation_type, protect);
    return true;
  }
  if (allocation_type & kMemCommit) {
    for (uint32_t i = first; i <= last; ++i) {
      pages_[i].state = PageState::kCommitted;
      pages_[i].protect = protect;
    }
  }
  return true;
}

// Clears large ranges by handing whole host pages to the recommit hook and writing zeros only to
// the edges. It runs under the caller's lock, so no other thread can be given the pages before
// they are clear.
void PageHeap::ZeroPages(uint32_t first, uint32_t pages) {
  uint8_t* begin = HostAddress(base_ + first * page_size_);
  size_t length = size_t{pages} * page_size_;
  uint8_t* end = begin + length;
  // A heap based at 0xA0000000 or above doesn't use the hook, and a range shorter than one host
  // page can't contain a whole one.
  if (base_ >= 0xA0000000 || length < host_page_size_) {
    std::memset(begin, 0, length);
    return;
  }
  // Rounded inwards, since a host page at the edge may also hold guest pages of a neighbouring
  // allocation. With 16 KB host pages, a range from 0x1000 to 0x9000 has the whole part 0x4000 to
  // 0x8000; the 0x3000 bytes before it and the 0x1000 after it are cleared by hand.
  auto whole_begin = reinterpret_cast<uint8_t*>(
      (reinterpret_cast<uintptr_t>(begin) + host_page_size_ - 1) & ~(host_page_size_ - 1));
  auto whole_end = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(end) &
                                              ~(host_page_size_ - 1));
  if (whole_end <= whole_begin) {
    std::memset(begin, 0, length);
    return;
  }
  std::memset(begin, 0, static_cast<size_t>(whole_begin - begin));
  std::memset(whole_end, 0, static_cast<size_t>(end - whole_end));
  size_t whole = static_cast<size_t>(whole_end - whole_begin);
  // A missing or failing hook falls back to writing zeros, so the pages read as zero either way.
  if (recommit_hook_ == nullptr || !recommit_hook_(whole_begin, whole)) {
    std::memset(whole_begin, 0, whole);
  }
}

// All pages are checked before the first one changes, so a free page in the range makes the call
// fail without effect. Pages that are only reserved are accepted and cleared too.
bool PageHeap::Decommit(uint32_t address, uint32_t size) {
  std::lock_guard lock(mutex_);
  uint32_t first, last;
  if (!RangePages(address, size, first, last)) return false;
  for (uint32_t i = first; i <= last; ++i) {
    if (pages_[i].state == PageState::kFree) return false;
  }
  for (uint32_t i = first; i <= last; ++i) pages_[i].state = PageState::kReserved;
  ZeroPages(first, last - first + 1);
  return true;
}

// Takes only the exact start of an allocation. The division rounds down, but the comparison with
// allocation_base then rejects an address inside the first page or on a later one.
bool PageHeap::Release(uint32_t allocation_base, uint32_t* released_size) {
  std::lock_guard lock(mutex_);
  if (!Contains(allocation_base)) return false;
  uint32_t first = (allocation_base - base_) / page_size_;
  const PageRecord& record = pages_[first];
  if (record.state == PageState::kFree || record.allocation_base != allocation_base) return false;
  // Copied out because record refers to an entry that the loop below resets.
  uint32_t pages = record.allocation_pages;
  for (uint32_t i = first; i < first + pages; ++i) pages_[i] = PageRecord{};
  ZeroPages(first, pages);
  if (released_size != nullptr) *released_size = pages * page_size_;
  return true;
}

// The region starts at the page holding the address, not at the start of the run, so pages before
// it don't count towards region_size.
bool PageHeap::Query(uint32_t address, RegionInfo* info) {
  std::lock_guard lock(mutex_);
  if (!Contains(address) || (address - base_) / page_size_ >= page_count_) return false;
  uint32_t first = (address - base_) / page_size_;
  const PageRecord& record = pages_[first];
  uint32_t end = first + 1;
  // Comparing allocation_base keeps adjoining allocations apart even when state and protection
  // agree. Free records are all zero, so neighbouring free pages join into one region.
  while (end < page_count_ && pages_[end].state == record.state &&
         pages_[end].protect == record.protect &&
         pages_[end].allocation_base == record.allocation_base) {
    ++end;
  }
  info->base_address = base_ + first * page_size_;
  info->allocation_base = record.allocation_base;
  info->allocation_protect = record.allocation_protect;
  info->region_size = (end - first) * page_size_;
  info->state = record.state == PageState::kCommitted  ? kMemCommit
                : record.state == PageState::kReserved ? kMemReserve
                                                       : kMemFree;
  // A reserved page may still hold a protection in its record, for instance after Decommit, but it
  // is reported as 0.
  info->protect = record.state == PageState::kCommitted ? record.protect : 0;
  return true;
}

// Any address inside the allocation will do. The result is in whole pages, so it can exceed the
// size first asked for.
uint32_t PageHeap::AllocationSize(uint32_t address) {
  std::lock_guard lock(mutex_);
  if (!Contains(address) || (address - base_) / page_size_ >= page_count_) return 0;
  const PageRecord& record = pages_[(address - base_) / page_size_];
  if (record.state == PageState::kFree) return 0;
  return pages_[(record.allocation_base - base_) / page_size_].allocation_pages * page_size_;
}

uint32_t PageHeap::QueryProtect(uint32_t address) {
  std::lock_guard lock(mutex_);
  if (!Contains(address) || (address - base_) / page_size_ >= page_count_) return 0;
  const PageRecord& record = pages_[(address - base_) / page_size_];
  return record.state == PageState::kCommitted ? record.protect : 0;
}

// Size 0 stands for the one page holding the address. Every page must be committed before any is
// changed, and old_protect gets the first page's value even if the others differ.
bool PageHeap::Protect(uint32_t address, uint32_t size, uint32_t protect,
                       uint32_t* old_protect) {
  std::lock_guard lock(mutex_);
  uint32_t first, last;
  if (!RangePages(address, size == 0 ? 1 : size, first, last)) return false;
  for (uint32_t i = first; i <= last; ++i) {
    if (pages_[i].state != PageState::kCommitted) return false;
  }
  if (old_protect != nullptr) *old_protect = pages_[first].protect;
  for (uint32_t i = first; i <= last; ++i) pages_[i].protect = protect;
  return true;
}

uint32_t PageHeap::UsedPageCount() {
  std::lock_guard lock(mutex_);
  uint32_t used = 0;
  for (uint32_t i = 0; i < page_count_; ++i) used += pages_[i].state != PageState::kFree;
  return used;
}

// The heaps are never destroyed: guest threads may still allocate while the process exits.
PageHeap& VirtualHeap4K() {
  static auto* heap = new PageHeap(0x00010000, 0x3FFF0000, 0x1000);
  return *heap;
}

PageHeap& VirtualHeap64K() {
  static auto* heap = new PageHeap(0x40000000, 0x3F000000, 0x10000);
  return *heap;
}

PageHeap& PhysicalHeap() {
  static auto* heap = new PageHeap(0xA0000000, 0x20000000, 0x1000);
  return *heap;
}

// Null for the gaps: below 0x10000, from 0x7F000000 to 0x9FFFFFFF, and from 0xC0000000 up. The
// first call creates all three heaps.
PageHeap* HeapForAddress(uint32_t address) {
  PageHeap* heaps[3] = {&VirtualHeap4K(), &VirtualHeap64K(), &PhysicalHeap()};
  for (PageHeap* heap : heaps) {
    if (heap->Contains(address)) return heap;
  }
  return nullptr;
}

}  // namespace kernel
