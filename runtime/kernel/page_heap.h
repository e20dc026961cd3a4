#pragma once
// The books of the console's three address spaces inside the guest space: which pages are
// free, reserved or committed, with which protection, and which allocation holds each.
// Bookkeeping only: guest memory stays committed read-write on the host; decommitting and
// releasing zero the memory concerned.

#include <cstdint>
#include <memory>
#include <mutex>

namespace kernel {

enum class PageState : uint8_t { kFree = 0, kReserved = 1, kCommitted = 2 };

inline constexpr uint32_t kMemCommit = 0x1000;
inline constexpr uint32_t kMemReserve = 0x2000;
inline constexpr uint32_t kMemFree = 0x10000;

struct PageRecord {
  PageState state;
  uint32_t protect;
  uint32_t allocation_base;
  uint32_t allocation_pages;  // only in the record of an allocation's first page
  uint32_t allocation_protect;
};

struct RegionInfo {
  uint32_t base_address;
  uint32_t allocation_base;
  uint32_t allocation_protect;
  uint32_t region_size;
  uint32_t state;  // kMemCommit, kMemReserve or kMemFree
  uint32_t protect;
};

// Hands whole host pages back to the system so that they read as zero; false on failure.
using RecommitHook = bool (*)(void* host_address, size_t size);

class PageHeap {
 public:
  PageHeap(uint32_t base, uint32_t size, uint32_t page_size);

  // Guest address of a new allocation, or 0. alignment 0 means one page; highest 0 means
  // no upper bound.
  uint32_t Allocate(uint32_t size, uint32_t alignment, uint32_t allocation_type,
                    uint32_t protect, bool top_down, uint32_t lowest_address,
                    uint32_t highest_address);
  bool AllocateAt(uint32_t address, uint32_t size, uint32_t allocation_type, uint32_t protect,
                  bool* was_committed = nullptr);
  bool Decommit(uint32_t address, uint32_t size);
  bool Release(uint32_t allocation_base, uint32_t* released_size = nullptr);
  bool Query(uint32_t address, RegionInfo* info);
  uint32_t AllocationSize(uint32_t address);
  uint32_t QueryProtect(uint32_t address);
  bool Protect(uint32_t address, uint32_t size, uint32_t protect, uint32_t* old_protect = nullptr);
  uint32_t UsedPageCount();

  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }
  uint32_t page_size() const { return page_size_; }
  bool Contains(uint32_t address) const { return address - base_ < size_; }

  // Tests may replace the hook (the default is guest memory's recommit).
  void SetRecommitHook(RecommitHook hook) { recommit_hook_ = hook; }

 private:
  // Pages [first, last] of a range, false when it reaches outside the heap.
  bool RangePages(uint32_t address, uint32_t size, uint32_t& first, uint32_t& last) const;
  void MakeAllocation(uint32_t first, uint32_t pages, uint32_t allocation_type,
                      uint32_t protect);
  void ZeroPages(uint32_t first, uint32_t pages);

  uint32_t base_;
  uint32_t size_;
  uint32_t page_size_;
  uint64_t host_page_size_;
  RecommitHook recommit_hook_;
  uint32_t page_count_;
  std::unique_ptr<PageRecord[]> pages_;
  std::mutex mutex_;
};

// The three heaps, made on first use.
PageHeap& VirtualHeap4K();   // 0x00010000-0x3FFFFFFF, 4 KB pages
PageHeap& VirtualHeap64K();  // 0x40000000-0x7EFFFFFF, 64 KB pages
PageHeap& PhysicalHeap();    // 0xA0000000-0xBFFFFFFF, 4 KB pages

// The heap whose range holds the address, or null.
PageHeap* HeapForAddress(uint32_t address);

}  // namespace kernel
