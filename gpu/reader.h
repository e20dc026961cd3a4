#pragma once
// The packet reader: walks a stretch of the ring or of an indirect buffer (big-endian dwords)
// and runs its PM4 packets. Reading a dword advances the read offset by 4, and to 0 when that
// reaches the size: a ring wraps to its start; an indirect buffer is given a size 4 larger
// than its end, so it never wraps.
//
// A packet whose data runs past the end offset (a write pointer in the middle of a packet, a
// count larger than what was written) is not run: the batch ends at its header. In the ring
// the read offset stays on the header, so the packet runs whole once the game has written it;
// in an indirect buffer the rest of the buffer is skipped. A ring packet longer than the ring
// can ever hold is damage: it is reported once and its header skipped.

#include <atomic>
#include <cstdint>

#include "runtime/cpu/ppc_context.h"

namespace gpu {

struct Reader {
  const uint8_t* buffer = nullptr;
  uint32_t size = 0;        // bytes
  uint32_t readOffset = 0;  // bytes
  uint32_t endOffset = 0;   // bytes
  bool indirect = false;    // an indirect buffer (never wraps; see above)

  static Reader ForRing(const uint8_t* buffer, uint32_t size, uint32_t readOffset, uint32_t endOffset) {
    return {buffer, size, readOffset, endOffset, false};
  }
  static Reader ForIndirectBuffer(const uint8_t* buffer, uint32_t dwords) {
    return {buffer, 4 * dwords + 4, 0, 4 * dwords, true};
  }

  // The next dword as it lies (big-endian), advancing with wrap.
  uint32_t ReadRaw();
  // The next dword in host order.
  uint32_t Read() { return __builtin_bswap32(ReadRaw()); }
  // The dword `index` dwords after the read offset, host order, with wrap; nothing consumed.
  uint32_t Peek(uint32_t index) const;
  // Dwords between the read offset and the end offset.
  uint32_t Available() const;
  // Moves the read offset `dwords` on, with wrap.
  void Skip(uint32_t dwords);

  // Whether the first dword is a filler or starts a packet that lies wholly before the end (or
  // one longer than the ring, which is skipped).
  bool FirstPacketComplete() const;

  // Runs packets until the read offset reaches the end offset, or up to a packet that runs
  // past it (then `stopped` is set and, in the ring, the read offset is on its header).
  void ExecutePackets(PPCContext& context);
  bool stopped = false;
};

// The last 64 packet headers with up to four data dwords of a type-3 packet (host order),
// written only by the reader; entry = counter & 63.
struct RecentPacket {
  std::atomic<uint32_t> header{0};
  std::atomic<uint32_t> data[4] = {};
};
struct RecentPacketRing {
  RecentPacket entries[64];
  std::atomic<uint32_t> counter{0};
};
RecentPacketRing& RecentPackets();

// Type-3 packets; leaves the read offset just after the packet's last data dword.
void ExecuteType3(Reader& reader, uint32_t header, PPCContext& context);

}  // namespace gpu
