/*
 * Repacks one frame's bits into zeroed packet images a decoder can take alone: the payload goes in
 * by whole bytes, then the bits after the frame and its own last bit are cleared.
 */
#include "runtime/apu/xma_decoder.h"

#include <algorithm>
#include <cstring>

namespace apu::xma {
namespace {

// Copies `count` bits from bit `from` (a multiple of 8) of src to byte 4 of packet.
void PutPayload(uint8_t* packet, const uint8_t* src, uint32_t from, uint32_t count) {
  const uint32_t bytes = (count + 7) / 8;
  std::memcpy(packet + 4, src + from / 8, bytes);
  // Keeps only the top count % 8 bits of the last byte: for 3 the mask is 0xE0.
  if (count % 8 != 0) packet[4 + bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (count % 8));
}

void ClearBit(uint8_t* packet, uint32_t payload_bit) {
  const uint32_t bit = kHeaderBits + payload_bit;
  packet[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
}

}  // namespace

// Needs bits >= 1, since bits - 1 picks the bit to clear. For 20,000 bits the second packet
// carries 3,648, and its header bytes are 0, 114, 0.
unsigned BuildSyntheticPackets(const uint8_t* frame_bits, uint32_t bits,
                               uint8_t (*packets)[kSyntheticPacketBytes]) {
  static_assert(kPayloadBits % 8 == 0);
  std::memset(packets[0], 0, kSyntheticPacketBytes);
  const uint32_t first = std::min(bits, kPayloadBits);
  PutPayload(packets[0], frame_bits, 0, first);
  if (bits <= kPayloadBits) {
    ClearBit(packets[0], bits - 1);
    return 1;
  }
  std::memset(packets[1], 0, kSyntheticPacketBytes);
  const uint32_t rest = bits - kPayloadBits;
  packets[1][0] = static_cast<uint8_t>((rest >> 13) & 3);
  packets[1][1] = static_cast<uint8_t>(rest >> 5);
  packets[1][2] = static_cast<uint8_t>((rest & 0x1F) << 3);
  const uint32_t carried = std::min(rest, kPayloadBits);
  PutPayload(packets[1], frame_bits, kPayloadBits, carried);
  if (rest <= kPayloadBits) ClearBit(packets[1], rest - 1);
  return 2;
}

}  // namespace apu::xma
