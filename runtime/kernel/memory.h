#pragma once
// Guest range checks: conversions between host pointers into guest memory and guest
// addresses, each asserting that the pointer lies inside the 4 GB guest space.

#include <cassert>
#include <cstdint>

#include "runtime/kernel/guest_memory.h"

namespace kernel {

inline bool IsInMemoryRange(const void* host) {
  auto* bytes = static_cast<const uint8_t*>(host);
  return g_guest_memory.base != nullptr && bytes >= g_guest_memory.base &&
         bytes < g_guest_memory.base + kGuestSpaceSize;
}

// Whether [address, address + length) lies inside the 4 GB guest space: the sum is taken in
// 64 bits, so a block can't wrap round to its start; a length of 0 is always inside.
inline bool IsGuestRange(uint32_t address, uint32_t length) {
  return uint64_t{address} + length <= kGuestSpaceSize;
}

// IsGuestRange for an import's host pointer: a pointer into guest memory is checked by its
// guest address; one outside it is the runtime's own storage, handed in by a host caller of
// the import's body, and passes.
inline bool HostRangeFits(const void* host, uint32_t length) {
  if (!IsInMemoryRange(host)) return true;
  return IsGuestRange(
      static_cast<uint32_t>(static_cast<const uint8_t*>(host) - g_guest_memory.base), length);
}

// The guest address of a host pointer into guest memory.
inline uint32_t GuestAddressOf(const void* host) {
  assert(IsInMemoryRange(host));
  return static_cast<uint32_t>(static_cast<const uint8_t*>(host) - g_guest_memory.base);
}

// Big-endian guest words through host pointers.
inline uint32_t LoadBig32(const void* host) {
  uint32_t value;
  __builtin_memcpy(&value, host, 4);
  return __builtin_bswap32(value);
}
inline void StoreBig32(void* host, uint32_t value) {
  value = __builtin_bswap32(value);
  __builtin_memcpy(host, &value, 4);
}
inline uint64_t LoadBig64(const void* host) {
  uint64_t value;
  __builtin_memcpy(&value, host, 8);
  return __builtin_bswap64(value);
}

inline void StoreBig64(void* host, uint64_t value) {
  value = __builtin_bswap64(value);
  __builtin_memcpy(host, &value, 8);
}
inline uint16_t LoadBig16(const void* host) {
  uint16_t value;
  __builtin_memcpy(&value, host, 2);
  return __builtin_bswap16(value);
}
inline void StoreBig16(void* host, uint16_t value) {
  value = __builtin_bswap16(value);
  __builtin_memcpy(host, &value, 2);
}

}  // namespace kernel
