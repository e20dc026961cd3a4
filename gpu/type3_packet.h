#pragma once
// One type-3 packet as its handlers read it: data dword k in host order, and 0 for a dword
// past the packet's own (a short packet never reads the next packet's words).

#include <cstdint>

#include "gpu/pm4.h"
#include "gpu/reader.h"

namespace gpu {

struct Type3Packet {
  Reader& reader;
  uint32_t header;
  uint32_t dataOffset;  // bytes: the first data dword
  uint32_t dwords;      // data dwords

  uint32_t operator[](uint32_t k) const {
    if (k >= dwords) return 0;
    return __builtin_bswap32(RawAt(k));
  }
  // Data dword k as it lies (big-endian), with wrap; k must be inside the packet.
  uint32_t RawAt(uint32_t k) const;
  uint32_t opcode() const { return pm4::Type3Opcode(header); }
};

// The handlers of longer packets.
void ExecuteWaitRegMem(const Type3Packet& packet);
void ExecuteSwap(const Type3Packet& packet);

}  // namespace gpu
