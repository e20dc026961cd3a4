#pragma once
// Guest addresses as the command processor takes them: the physical view (the address's low
// 29 bits inside the 512 MB physical region at 0xA0000000) and the endian mode in bits 0-1
// of an address that a packet polls or writes. For a value with bytes V3 (high) to V0:
//   mode 0: V0 V1 V2 V3 (little-endian)      mode 2: V3 V2 V1 V0 (big-endian)
//   mode 1: V1 V0 V3 V2 (16-bit halves each swapped)
//   mode 3: V2 V3 V0 V1 (the two halves swapped)

#include <atomic>
#include <cstdint>
#include <cstring>

#include "runtime/kernel/guest_memory.h"

namespace gpu {

inline constexpr uint32_t kPhysicalBase = 0xA0000000;
inline constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;

// Host address of a guest address in the physical view.
inline uint8_t* PhysicalHost(uint32_t address) {
  return kernel::HostAddress(kPhysicalBase + (address & kPhysicalMask));
}

// The dword as it lies in memory (read as a little-endian host word) for `value` in `mode`;
// each conversion is its own inverse, so it also turns a memory word back into the value.
constexpr uint32_t EndianSwap(uint32_t value, uint32_t mode) {
  switch (mode & 3) {
    case 1: return ((value & 0x00FF00FFu) << 8) | ((value >> 8) & 0x00FF00FFu);
    case 2: return __builtin_bswap32(value);
    case 3: return (value << 16) | (value >> 16);
    default: return value;
  }
}

// The dword at address & 0x1FFFFFFC (physical view) read in the address's endian mode. One
// aligned acquiring load: waits poll words that the game's threads store, and what follows a
// wait comes after the store that ended it.
inline uint32_t ReadGuestWord(uint32_t address) {
  const uint32_t raw = std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(PhysicalHost(address & 0x1FFFFFFC)))
                           .load(std::memory_order_acquire);
  return EndianSwap(raw, address & 3);
}

}  // namespace gpu
