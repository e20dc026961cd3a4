// The virtual-memory, physical-memory and pool imports. Every size, base, bound and
// alignment comes from the game, so sums and roundings are taken in 64 bits: a range that
// doesn't fit fails as the import fails, never as a small range wrapped round.

#include "runtime/kernel/imports_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/page_heap.h"
#include "runtime/kernel/status.h"

namespace kernel {
namespace {

// Seven 32-bit words, the ones NtQueryVirtualMemory stores: 7 * 4 = 28 bytes.
constexpr uint32_t kRegionRecordSize = 28;
// MmQueryStatistics accepts a record only when its first word already holds this size.
constexpr uint32_t kStatisticsRecordSize = 104;
constexpr uint32_t kMemPrivate = 0x00020000;
// 0x20000 pages of 4 KB make 512 MB. The value equals kMemPrivate by coincidence; one is a page
// count, the other a type flag.
constexpr uint32_t kPhysicalPages = 0x00020000;

// Works for any nonzero page, and 0 stays 0. A 32-bit value near the top rounds past 32 bits
// (0xFFFFFFFF with 4 KB pages gives 0x100000000), so callers compare the result with the heap's
// size before they narrow it.
uint64_t RoundUp(uint64_t value, uint64_t page) { return (value + page - 1) / page * page; }

// Applied to protections on their way into a heap: 0x44 becomes 0x04, and a value with execute
// bits alone becomes 0.
uint32_t Kept(uint32_t protect) { return protect & ~kExecuteProtections; }

// The length in whole pages that covers [address, address + size) from the address's page.
uint64_t CoveringLength(uint32_t address, uint64_t size, uint32_t page) {
  // The mask needs a page size that is a power of two. With 4 KB pages, address 0x10FFF and size 2
  // start at 0x10000 and end at 0x11001, so the two bytes cover 0x2000.
  uint64_t start = address & ~uint64_t{page - 1};
  return RoundUp(uint64_t{address} + size - start, page);
}

// Null means that no heap holds the address. The physical heap is refused too, so its blocks can't
// be allocated or freed through the virtual-memory calls.
bool IsVirtualHeap(const PageHeap* heap) { return heap != nullptr && heap != &PhysicalHeap(); }

}  // namespace

// Both words are input and output: they are read as the request and overwritten with the
// page-aligned block only on success, so a failed call leaves them as the game set them.
uint32_t AllocateVirtualMemory(uint8_t* base_word, uint8_t* size_word, uint32_t allocation_type,
                               uint32_t protect) {
  constexpr uint32_t kAnyKind = kMemCommit | kMemReserve | kMemReset;
  if (base_word == nullptr || size_word == nullptr || (allocation_type & kAnyKind) == 0 ||
      LoadBig32(size_word) == 0) {
    return kStatusInvalidParameter;
  }
  // A reset is accepted only on its own, and then succeeds without touching a heap or rounding the
  // two words. Combined with any other flag it is refused.
  if (allocation_type & kMemReset) {
    return allocation_type == kMemReset ? kStatusSuccess : kStatusInvalidParameter;
  }
  // The magnitude of the signed size word, in 64 bits: 0x80000000 stays 0x80000000.
  int32_t signed_size = static_cast<int32_t>(LoadBig32(size_word));
  // A negative size asks for its magnitude: 0xFFFFF000 is -0x1000 and requests 0x1000 bytes.
  uint64_t size = signed_size < 0 ? uint64_t{0} - static_cast<int64_t>(signed_size)
                                  : static_cast<uint64_t>(signed_size);
  protect = Kept(protect);
  uint32_t base = LoadBig32(base_word);
  uint64_t length;
  // Stays 0 unless a heap grants the block, so one test below catches both an oversized length and
  // a heap's refusal.
  uint32_t address = 0;
  if (base != 0) {
    PageHeap* heap = HeapForAddress(base);
    if (!IsVirtualHeap(heap)) return kStatusInvalidParameter;
    // The block starts at the page that holds base, and the length grows to match: with 4 KB
    // pages, base 0x40000800 and size 0x1000 give start 0x40000000 and length 0x2000.
    uint32_t start = base & ~(heap->page_size() - 1);
    length = CoveringLength(base, size, heap->page_size());
    // The size test has to come before the cast, which would turn a length of 0x100000000 into 0.
    if (length <= heap->size() &&
        heap->AllocateAt(start, static_cast<uint32_t>(length), allocation_type, protect)) {
      address = start;
    }
  } else {
    // Without a base, the large-page flag alone picks the heap, and the block is aligned to that
    // heap's page.
    PageHeap& heap = (allocation_type & kMemLargePages) ? VirtualHeap64K() : VirtualHeap4K();
    length = RoundUp(size, heap.page_size());
    if (length <= heap.size()) {
      address = heap.Allocate(static_cast<uint32_t>(length), heap.page_size(), allocation_type,
                              protect, (allocation_type & kMemTopDown) != 0, 0, 0);
    }
  }
  if (address == 0) {
    std::fprintf(stderr, "[vmem] NtAllocateVirtualMemory failed: base %08X size %08llX type %08X\n",
                 base, static_cast<unsigned long long>(length), allocation_type);
    return kStatusNoMemory;
  }
  StoreBig32(base_word, address);
  StoreBig32(size_word, static_cast<uint32_t>(length));
  return kStatusSuccess;
}

uint32_t FreeVirtualMemory(uint8_t* base_word, uint8_t* size_word, uint32_t free_type) {
  if (base_word == nullptr || LoadBig32(base_word) == 0) return kStatusMemoryNotAllocated;
  uint32_t base = LoadBig32(base_word);
  PageHeap* heap = HeapForAddress(base);
  if (!IsVirtualHeap(heap)) return kStatusInvalidParameter;
  uint32_t size = size_word != nullptr ? LoadBig32(size_word) : 0;
  uint32_t freed;
  // Decommitting needs a size from the caller, and a missing or zero one fails. Releasing ignores
  // the caller's size: the heap finds the block by its base and reports its length in freed.
  if (free_type & kMemDecommit) {
    uint64_t rounded = RoundUp(size, heap->page_size());
    if (rounded == 0 || rounded > heap->size() ||
        !heap->Decommit(base, static_cast<uint32_t>(rounded))) {
      return kStatusUnsuccessful;
    }
    freed = static_cast<uint32_t>(rounded);
  } else if (!heap->Release(base, &freed)) {
    return kStatusUnsuccessful;
  }
  StoreBig32(base_word, base);
  if (size_word != nullptr) StoreBig32(size_word, freed);
  return kStatusSuccess;
}

uint32_t AllocatePhysicalMemory(uint32_t size, uint32_t protect, uint32_t lowest_address,
                                uint32_t highest_address, uint32_t alignment) {
  // The caller must ask for read-only or read-write access; without either bit the call returns 0
  // and logs nothing.
  if ((protect & (kPageReadOnly | kPageReadWrite)) == 0) return 0;
  // Here the page-size flags arrive in the protection word, not in an allocation type. When both
  // are set, 64 KB wins over 16 MB.
  uint32_t page = (protect & kMemLargePages)   ? 0x10000
                  : (protect & kMem16MbPages) ? 0x1000000
                                              : 0x1000;
  uint64_t rounded_size = RoundUp(size, page);
  // An alignment of 0 rounds to 0, and the maximum then lifts it to one page.
  uint64_t rounded_alignment = std::max<uint64_t>(RoundUp(alignment, page), page);
  PageHeap& heap = PhysicalHeap();
  // The bounds are physical offsets, clamped to the last byte of 512 MB before the heap's base is
  // added. A highest address of 0xFFFFFFFF therefore means no upper limit.
  uint32_t lowest = heap.base() + std::min(lowest_address, 0x1FFFFFFFu);
  uint32_t highest = heap.base() + std::min(highest_address, 0x1FFFFFFFu);
  uint32_t address = 0;
  // The region starts on a 512 MB boundary, so no larger alignment holds inside it.
  if (rounded_size <= heap.size() && rounded_alignment <= heap.size()) {
    // The 0xFFFF mask drops the page-size flags, which sit in the high bits and are not
    // protections. The argument true asks for a top-down search, the same parameter that
    // kMemTopDown sets for virtual blocks.
    address = heap.Allocate(static_cast<uint32_t>(rounded_size),
                            static_cast<uint32_t>(rounded_alignment), kMemCommit | kMemReserve,
                            Kept(protect & 0xFFFF), true, lowest, highest);
  }
  if (address == 0) {
    std::fprintf(stderr,
                 "[vmem] MmAllocatePhysicalMemoryEx failed: size %08llX align %08llX range "
                 "%08X-%08X\n",
                 static_cast<unsigned long long>(rounded_size),
                 static_cast<unsigned long long>(rounded_alignment), lowest_address,
                 highest_address);
  }
  return address;
}

uint32_t NtAllocateVirtualMemory(uint8_t* base_word, uint8_t* size_word, uint32_t allocation_type,
                                 uint32_t protect) {
  return AllocateVirtualMemory(base_word, size_word, allocation_type, protect);
}

uint32_t NtFreeVirtualMemory(uint8_t* base_word, uint8_t* size_word, uint32_t free_type) {
  return FreeVirtualMemory(base_word, size_word, free_type);
}

// Unlike allocating and freeing, a query also accepts addresses in the physical heap.
uint32_t NtQueryVirtualMemory(uint32_t address, GuestAddress record) {
  if (record.value == 0 || !IsGuestRange(record.value, kRegionRecordSize)) {
    return kStatusInvalidParameter;
  }
  PageHeap* heap = HeapForAddress(address);
  RegionInfo info{};
  if (heap == nullptr || !heap->Query(address, &info)) return kStatusInvalidParameter;
  uint8_t* out = HostAddress(record.value);
  // The order is the record's layout, one big-endian word each. The last word is the same constant
  // for every region.
  const uint32_t words[7] = {info.base_address, info.allocation_base, info.allocation_protect,
                             info.region_size,  info.state,           info.protect,
                             kMemPrivate};
  for (uint32_t i = 0; i < 7; ++i) StoreBig32(out + 4 * i, words[i]);
  return kStatusSuccess;
}

uint32_t NtProtectVirtualMemory(uint8_t* base_word, uint8_t* size_word, uint32_t protect,
                                uint8_t* old_protect_word) {
  // A missing base word reads as address 0, which must then belong to a heap like any other
  // address.
  uint32_t address = base_word != nullptr ? LoadBig32(base_word) : 0;
  PageHeap* heap = HeapForAddress(address);
  if (heap == nullptr || size_word == nullptr) return kStatusInvalidParameter;
  uint32_t start = address & ~(heap->page_size() - 1);
  // The size is taken as unsigned here, not as a signed magnitude as in AllocateVirtualMemory.
  uint64_t length = CoveringLength(address, LoadBig32(size_word), heap->page_size());
  uint32_t old_protect = 0;
  if (length > heap->size() ||
      !heap->Protect(start, static_cast<uint32_t>(length), Kept(protect), &old_protect)) {
    return kStatusInvalidParameter;
  }
  if (base_word != nullptr) StoreBig32(base_word, start);
  StoreBig32(size_word, static_cast<uint32_t>(length));
  if (old_protect_word != nullptr) StoreBig32(old_protect_word, old_protect);
  return kStatusSuccess;
}

uint32_t MmAllocatePhysicalMemoryEx(uint32_t, uint32_t size, uint32_t protect, uint32_t lowest,
                                    uint32_t highest, uint32_t alignment) {
  return AllocatePhysicalMemory(size, protect, lowest, highest, alignment);
}

uint32_t MmAllocatePhysicalMemory(uint32_t, uint32_t size, uint32_t protect) {
  // No lower bound, an upper bound that gets clamped, and an alignment of 0, which becomes one 4
  // KB page or the larger page the protection asks for.
  return AllocatePhysicalMemory(size, protect, 0, 0xFFFFFFFF, 0);
}

void MmFreePhysicalMemory(uint32_t, uint32_t address) {
  // Freeing 0, the result of a failed allocation, does nothing.
  if (address != 0) PhysicalHeap().Release(address);
}

uint32_t MmGetPhysicalAddress(uint32_t address) { return GuestToPhysical(address); }

uint32_t MmQueryAddressProtect(uint32_t address) {
  if (PageHeap* heap = HeapForAddress(address)) return heap->QueryProtect(address);
  // Outside the heaps, addresses from 0x7F000000 up to 0x9FFFFFFF report read-write, and the rest
  // report 0.
  return address >= 0x7F000000 && address < 0xA0000000 ? kPageReadWrite : 0;
}

uint32_t MmQueryAllocationSize(uint32_t address) {
  PageHeap* heap = HeapForAddress(address);
  return heap != nullptr ? heap->AllocationSize(address) : 0;
}

// The import has no status, so an address outside the heaps is ignored and the heap's answer is
// dropped.
void MmSetAddressProtect(uint32_t address, uint32_t size, uint32_t protect) {
  if (PageHeap* heap = HeapForAddress(address)) heap->Protect(address, size, Kept(protect));
}

uint32_t ExAllocatePool(uint32_t size) {
  if (size == 0) return 0;
  // Pool blocks come straight from the 4 KB heap, each aligned to a page, so ExFreePool needs only
  // the address to release one.
  return VirtualHeap4K().Allocate(size, 0x1000, kMemCommit | kMemReserve, kPageReadWrite, false,
                                  0, 0);
}

uint32_t ExAllocatePoolWithTag(uint32_t size, uint32_t) { return ExAllocatePool(size); }

void ExFreePool(uint32_t address) {
  if (address != 0) VirtualHeap4K().Release(address);
}

uint32_t MmQueryStatistics(GuestAddress record) {
  if (record.value == 0 || !IsGuestRange(record.value, kStatisticsRecordSize)) {
    return kStatusInvalidParameter;
  }
  uint8_t* out = HostAddress(record.value);
  if (LoadBig32(out) != kStatisticsRecordSize) return kStatusBufferTooSmall;
  // The first word is the caller's size and stays. The words at 4 and 8 are set below, and
  // clearing from 12 on leaves offsets 56 to 96 zero.
  std::memset(out + 12, 0, kStatisticsRecordSize - 12);
  // Capped so that at least one page is reported free: 0x20000 used pages count as 0x1FFFF. The
  // free count at offset 12 is the only figure that follows the heap; the others are constants.
  uint32_t used = std::min(PhysicalHeap().UsedPageCount(), kPhysicalPages - 1);
  StoreBig32(out + 4, kPhysicalPages);
  StoreBig32(out + 8, 0x00000300);
  StoreBig32(out + 12, kPhysicalPages - used);
  StoreBig32(out + 16, 0x2FFF0000);
  StoreBig32(out + 20, 0x00160000);
  StoreBig32(out + 24, 0x00001000);
  StoreBig32(out + 28, 0x00000010);
  for (uint32_t offset = 32; offset <= 52; offset += 4) StoreBig32(out + offset, 0x00000100);
  StoreBig32(out + 100, 0x0001FFFF);
  return kStatusSuccess;
}

}  // namespace kernel

DFMNW_IMPORT(NtAllocateVirtualMemory, kernel::NtAllocateVirtualMemory)
DFMNW_IMPORT(NtFreeVirtualMemory, kernel::NtFreeVirtualMemory)
DFMNW_IMPORT(NtQueryVirtualMemory, kernel::NtQueryVirtualMemory)
DFMNW_IMPORT(NtProtectVirtualMemory, kernel::NtProtectVirtualMemory)
DFMNW_IMPORT(MmAllocatePhysicalMemoryEx, kernel::MmAllocatePhysicalMemoryEx)
DFMNW_IMPORT(MmAllocatePhysicalMemory, kernel::MmAllocatePhysicalMemory)
DFMNW_IMPORT(MmFreePhysicalMemory, kernel::MmFreePhysicalMemory)
DFMNW_IMPORT(MmGetPhysicalAddress, kernel::MmGetPhysicalAddress)
DFMNW_IMPORT(MmQueryAddressProtect, kernel::MmQueryAddressProtect)
DFMNW_IMPORT(MmQueryAllocationSize, kernel::MmQueryAllocationSize)
DFMNW_IMPORT(MmSetAddressProtect, kernel::MmSetAddressProtect)
DFMNW_IMPORT(ExAllocatePoolWithTag, kernel::ExAllocatePoolWithTag)
DFMNW_IMPORT(ExAllocatePool, kernel::ExAllocatePool)
DFMNW_IMPORT(ExFreePool, kernel::ExFreePool)
DFMNW_IMPORT(MmQueryStatistics, kernel::MmQueryStatistics)
