#pragma once
// The virtual-memory, physical-memory and pool imports over the three page heaps, and the
// physical offset of a guest address. The bodies the imports share have names of their own
// so that other imports (and tests) reach them without a guest call.

#include <cstdint>

#include "runtime/kernel/guest_memory.h"

namespace kernel {

// Allocation types and the protection bits the imports test.
inline constexpr uint32_t kMemDecommit = 0x00004000;
inline constexpr uint32_t kMemReset = 0x00080000;
inline constexpr uint32_t kMemTopDown = 0x00100000;
inline constexpr uint32_t kMemLargePages = 0x20000000;
inline constexpr uint32_t kMem16MbPages = 0x80000000;
inline constexpr uint32_t kPageReadOnly = 0x02;
inline constexpr uint32_t kPageReadWrite = 0x04;
// The execute bits are never kept.
inline constexpr uint32_t kExecuteProtections = 0xF0;

// The physical offset of a guest address: its low 29 bits, plus the third view's offset for
// addresses at or above 0xE0000000.
inline uint32_t GuestToPhysical(uint32_t address) {
  uint32_t offset = address & 0x1FFFFFFF;
  if (address >= 0xE0000000) offset += g_guest_memory.physical_offset;
  return offset;
}

// NtAllocateVirtualMemory's body: base_word and size_word are host pointers to big-endian
// guest words (null when the game gave none). Returns an NT status.
uint32_t AllocateVirtualMemory(uint8_t* base_word, uint8_t* size_word, uint32_t allocation_type,
                               uint32_t protect);
// NtFreeVirtualMemory's body; size_word may be null.
uint32_t FreeVirtualMemory(uint8_t* base_word, uint8_t* size_word, uint32_t free_type);
// MmAllocatePhysicalMemoryEx's body: the guest address of the new block, or 0.
uint32_t AllocatePhysicalMemory(uint32_t size, uint32_t protect, uint32_t lowest_address,
                                uint32_t highest_address, uint32_t alignment);

}  // namespace kernel
