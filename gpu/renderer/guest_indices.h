#pragma once
// A draw's guest index buffer and its conversion into host indices. The console stores
// indices in one of four endian modes; the host reads them after the mode's swap, 32-bit
// indices cut to 24 bits. Reads touch only the buffer's own bytes: this runs on "dfmnw-cp",
// which is GPU-side for the write guard, so a stray read of a guarded neighbour page would
// clear that page's pending GPU use. Guest physical address a is host byte
// SharedMemory().physicalHost + (a & 0x1FFFFFFF).

#include <cstdint>
#include <cstring>

#include "gpu/guest_words.h"

namespace gpu::renderer {

// 32-bit words swap by the mode as every guest word does (gpu::EndianSwap).
// A 16-bit index swaps its bytes in modes 1 and 2 and is left as read in 0 and 3.
inline uint16_t EndianSwap16(uint16_t h, uint32_t endian) {
  const uint32_t mode = endian & 3;
  return mode == 1 || mode == 2 ? static_cast<uint16_t>(__builtin_bswap16(h)) : h;
}

// Unaligned loads in host order.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
inline uint16_t Load16(const uint8_t* p) {
  uint16_t h;
  std::memcpy(&h, p, 2);
  return h;
}

struct IndexSource {
  bool indexed = false;  // from guest memory; otherwise index k is k
  uint32_t address = 0;
  bool wide = false;  // 32-bit indices
  uint32_t endian = 0;

  // The k-th index, without the restart mapping.
  uint32_t At(uint32_t k) const;
  // Bytes the buffer of `count` indices covers.
  uint32_t Bytes(uint32_t count) const { return count << (wide ? 2 : 1); }
};

// `count` host indices, 16-bit when narrow (a 16-bit source only), else 32-bit; with reset on,
// an index equal to resetIndex becomes 0xFFFFFFFF (32-bit output only). The buffer must end
// at or below guest address 0x20000000.
void CopyIndices(void* destination, const IndexSource& source, uint32_t count, bool narrow, bool reset,
                 uint32_t resetIndex);

// The same, one element at a time: the rule the vector form must equal.
void CopyIndicesScalar(void* destination, const IndexSource& source, uint32_t count, bool narrow, bool reset,
                       uint32_t resetIndex);

// Whether a 16-bit buffer holds the index 0xFFFF (the same in every endian mode).
bool HoldsFfff(const IndexSource& source, uint32_t count);

// Host byte of a guest physical address.
const uint8_t* GuestBytes(uint32_t address);

}  // namespace gpu::renderer
