/*
 * Walks the packets of a context's two input buffers and cuts out one frame at a time. FindFrame
 * settles the read offset on a frame start, takes a loop jump when due and gathers the bits;
 * AdvancePastFrame then moves the offset on, and must get the same words and the frame just found.
 * Both work on the caller's copy of the context words, and a buffer that is used up loses its
 * valid bit in that copy. Read offsets count bits from the start of the buffer, packet headers
 * included.
 */
#include "runtime/apu/xma_parser.h"

#include <algorithm>
#include <cstring>

namespace apu::xma {
namespace {

// Bounds FindFrame: guest data could otherwise send it round without ever giving a frame.
constexpr unsigned kMaxAttempts = 64;
constexpr uint32_t kFirstFrameBit = kHeaderBits;

struct PacketHeader {
  uint32_t first_frame_offset;
  bool has_frame;
  uint32_t skip;
};

PacketHeader ReadHeader(const Words& c, unsigned buffer, uint32_t packet) {
  uint8_t bytes[4];
  ReadPhysical(BufferAddress(c, buffer), packet * kPacketBytes, bytes, 4);
  // Testing the upper ten bits is enough: `high` and kPayloadBits are both multiples of 32, so the
  // low five bits can't change the answer. Bytes 03 FF F8 give a `high` of 32,736, so no frame
  // starts in that packet.
  const uint32_t high = (bytes[0] & 3u) << 13 | uint32_t{bytes[1]} << 5;
  return {high | bytes[2] >> 3, high < kPayloadBits, bytes[3]};
}

// Packet 4 with skip 2 leads to packet 7. 255 is no distance: it counts as 0.
uint32_t NextPacket(uint32_t packet, uint32_t skip) {
  return skip == 255 ? packet + 1 : packet + skip + 1;
}

// Loop points at or before the first payload bit become 32, the lowest offset FindFrame settles
// on, so the comparison there can match.
uint32_t LoopPoint(uint32_t offset) { return offset < 33 ? 32 : offset; }

// Appends bits to a zeroed buffer, most significant first.
struct BitSink {
  uint8_t* out;
  uint32_t bit = 0;

  void PutBit(bool value) {
    // ORs into the byte, which is why the buffer has to be zeroed beforehand.
    out[bit / 8] |= static_cast<uint8_t>(value << (7 - bit % 8));
    ++bit;
  }
  // `count` bits of src from its bit `from`; reads no byte of src past the last bit's.
  void Append(const uint8_t* src, uint32_t from, uint32_t count) {
    // Single bits up to a byte border of the output; from there whole bytes can be stored, and the
    // last loop adds the bits left over.
    for (; count > 0 && bit % 8 != 0; --count, ++from) PutBit((src[from / 8] >> (7 - from % 8)) & 1);
    const uint32_t whole = count / 8;
    uint8_t* to = out + bit / 8;
    const uint8_t* at = src + from / 8;
    const unsigned shift = from % 8;
    // Kept apart because the shifted copy reads one byte beyond the whole ones, which an aligned
    // run may not have.
    if (shift == 0) {
      std::memcpy(to, at, whole);
    } else {
      // Eight bytes at a time; the byte after each group holds its last bits, and lies inside
      // the run as long as i + 8 <= whole.
      uint32_t i = 0;
      for (; i + 8 <= whole; i += 8) {
        uint64_t word;
        std::memcpy(&word, at + i, 8);
        word = __builtin_bswap64(word) << shift | at[i + 8] >> (8 - shift);
        word = __builtin_bswap64(word);
        std::memcpy(to + i, &word, 8);
      }
      for (; i < whole; ++i) {
        to[i] = static_cast<uint8_t>(at[i] << shift | at[i + 1] >> (8 - shift));
      }
    }
    bit += whole * 8;
    from += whole * 8;
    for (count -= whole * 8; count > 0; --count, ++from) PutBit((src[from / 8] >> (7 - from % 8)) & 1);
  }
};

// Appends `count` bits from bit `first` of packet `packet` (within that packet), read in place
// unless they wrap round the end of the physical region.
void CopyPacketBits(const Words& c, unsigned buffer, uint32_t packet, uint32_t first,
                    uint32_t count, BitSink& sink) {
  const uint32_t first_byte = first / 8;
  // Bytes touched, partial ones included: 10 bits from bit 35 lie in bytes 4 and 5, so 2.
  const uint32_t bytes = (first + count + 7) / 8 - first_byte;
  const uint32_t physical = (BufferAddress(c, buffer) + packet * kPacketBytes + first_byte) & kPhysicalMask;
  if (physical + bytes <= kPhysicalMask + 1) {
    sink.Append(kernel::HostAddress(physical | kPhysicalRegionBase), first % 8, count);
    return;
  }
  uint8_t copy[kPacketBytes];
  ReadPhysical(BufferAddress(c, buffer), packet * kPacketBytes + first_byte, copy, bytes);
  sink.Append(copy, first % 8, count);
}

void SwitchBuffer(Words& c, unsigned used_up, uint32_t read_offset) {
  SetInputValid(c, used_up, false);
  SetCurrentBuffer(c, used_up ^ 1);
  SetReadOffset(c, read_offset);
}

}  // namespace

// Joins payload from consecutive packets, leaving out their headers, and crosses into the other
// buffer at most once. For 15 bits starting 10 bits before a packet's end, it takes 10 there and 5
// after the next header. `out` needs (count + 7) / 8 bytes and is only partly filled unless the
// result is kComplete.
Gather GatherBits(const Words& c, unsigned buffer, uint32_t offset, uint32_t count, uint8_t* out) {
  std::memset(out, 0, (count + 7) / 8);
  BitSink sink{out};
  uint32_t packet = offset / kPacketBits;
  uint32_t bit = offset % kPacketBits;
  bool crossed = false;
  while (count > 0) {
    if (packet >= PacketCount(c, buffer)) {
      if (crossed) return Gather::kRanOut;
      buffer ^= 1;
      if (!InputValid(c, buffer)) return Gather::kWaitForOther;
      if (PacketCount(c, buffer) == 0 || BufferAddress(c, buffer) == 0) return Gather::kRanOut;
      crossed = true;
      packet = 0;
      bit = kFirstFrameBit;
    }
    const uint32_t take = std::min(count, kPacketBits - bit);
    CopyPacketBits(c, buffer, packet, bit, take, sink);
    count -= take;
    ++packet;
    bit = kFirstFrameBit;
  }
  return Gather::kComplete;
}

// `packet` may lie past the end, after a skip. With 4 packets and a start at 6, the other buffer
// begins at packet 2, offset 32,800; a search that simply runs out begins it at 32.
void SeekFrom(Words& c, unsigned buffer, uint32_t packet) {
  const uint32_t count = PacketCount(c, buffer);
  for (; packet < count; ++packet) {
    const PacketHeader header = ReadHeader(c, buffer, packet);
    if (header.has_frame) {
      SetReadOffset(c, packet * kPacketBits + kFirstFrameBit + header.first_frame_offset);
      return;
    }
  }
  // The packets left over carry into the other buffer.
  SwitchBuffer(c, buffer, ((packet - count) << 14) | kFirstFrameBit);
}

// On true, `frame` and `frame_bits` are filled, the length field included; frame_bits needs room
// for 4,096 bytes, the most a 15-bit length can ask for. On false, `c` may still have changed:
// buffers dropped, the offset moved or a loop taken.
bool FindFrame(Words& c, FindState& state, uint8_t* frame_bits, FoundFrame& frame) {
  for (unsigned attempt = 0; attempt < kMaxAttempts; ++attempt) {
    unsigned buffer = CurrentBuffer(c);
    if (!InputValid(c, buffer)) {
      buffer ^= 1;
      if (!InputValid(c, buffer)) return false;  // no input
      SetCurrentBuffer(c, buffer);
      SetReadOffset(c, kFirstFrameBit);
    }
    if (PacketCount(c, buffer) == 0 || BufferAddress(c, buffer) == 0) {
      SwitchBuffer(c, buffer, kFirstFrameBit);
      continue;
    }
    uint32_t offset = std::max(ReadOffset(c), kFirstFrameBit);
    const uint32_t packet = offset / kPacketBits;
    if (packet >= PacketCount(c, buffer)) {
      SeekFrom(c, buffer, packet);
      continue;
    }
    const PacketHeader header = ReadHeader(c, buffer, packet);
    const uint32_t next = NextPacket(packet, header.skip);
    if (!header.has_frame) {
      SeekFrom(c, buffer, next);
      continue;
    }
    const uint32_t frame_start = kFirstFrameBit + header.first_frame_offset;
    // The bits before the first frame start are the tail of a frame begun in an earlier packet.
    if (offset % kPacketBits < frame_start) offset = packet * kPacketBits + frame_start;
    SetReadOffset(c, offset);

    // Checked before the frame is gathered, so the frame at the loop end isn't played on a jump.
    // One jump a pass keeps a loop whose start equals its end from spinning. A count of 255 is
    // never lowered, so it loops without end.
    if (LoopCount(c) != 0 && !state.looped_this_pass && offset == LoopPoint(LoopEnd(c))) {
      SetReadOffset(c, LoopPoint(LoopStart(c)));
      *state.just_looped = true;
      if (LoopCount(c) != 255) SetLoopCount(c, LoopCount(c) - 1);
      ++state.counts->loops;
      state.looped_this_pass = true;
      continue;
    }

    uint8_t length_bits[2];
    switch (GatherBits(c, buffer, offset, 15, length_bits)) {
      case Gather::kWaitForOther:
        ++state.counts->split_waits;
        // The read offset already points at this frame, so a later call starts it afresh once the
        // other buffer is valid.
        return false;
      case Gather::kRanOut:
        SwitchBuffer(c, buffer, kFirstFrameBit);
        continue;
      case Gather::kComplete:
        break;
    }
    // Eight bits from the first byte and seven from the second: 05 DC gives 640 + 110 = 750.
    const uint32_t length = (uint32_t{length_bits[0]} << 7) | (length_bits[1] >> 1);
    // A frame can't be as short as its own length field; what remains of this packet is given up.
    if (length <= 15 || length == kNoFrameLength) {
      SeekFrom(c, buffer, next);
      continue;
    }
    switch (GatherBits(c, buffer, offset, length, frame_bits)) {
      case Gather::kComplete:
        frame = {buffer, offset, next, length};
        return true;
      case Gather::kWaitForOther:
        ++state.counts->split_waits;
        return false;
      case Gather::kRanOut:
        ++state.counts->skipped;
        SeekFrom(c, buffer, next);
        continue;
    }
  }
  return false;
}

void AdvancePastFrame(Words& c, const FoundFrame& frame, const uint8_t* frame_bits) {
  const uint32_t last = frame.bits - 1;
  const bool another_follows = (frame_bits[last / 8] >> (7 - last % 8)) & 1;
  // The frame's last bit tells whether another follows in the same packet. At bit 32 with 750 bits
  // and that bit set, the next starts at 782. A frame that reaches or crosses the packet's end
  // goes through SeekFrom instead, because the next packet's header tells where its first frame
  // begins.
  if (frame.offset % kPacketBits + frame.bits < kPacketBits && another_follows) {
    SetReadOffset(c, frame.offset + frame.bits);
  } else {
    SeekFrom(c, frame.buffer, frame.next_packet);
  }
}

}  // namespace apu::xma
