#pragma once
// XMA packet streams for tests: the console's packet framing around frames of given bit
// lengths, with a filler payload instead of audio (nothing here encodes sound). A stream is a
// run of 2,048-byte packets; each packet's 32-bit header carries the offset of the first
// frame that begins in it (or the no-frame marker) and the skip to the stream's next packet.
// Frames start with their 15-bit length (the field included), may cross packets, and end
// with a bit that is 1 when another frame begins in the same packet.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace xma_packets {

inline constexpr uint32_t kPacketBytes = 2048;
inline constexpr uint32_t kPacketBits = kPacketBytes * 8;
inline constexpr uint32_t kHeaderBits = 32;
inline constexpr uint32_t kPayloadBits = kPacketBits - kHeaderBits;  // 16,352
inline constexpr uint32_t kNoFrameOffset = 0x7FFF;                   // the no-frame marker
inline constexpr uint32_t kMinFrameBits = 16;
inline constexpr uint32_t kMaxFrameBits = 0x7FFE;

struct FrameLayout {
  uint32_t start_bit;  // packet index × 16,384 + bit within the packet (header counted)
  uint32_t bits;       // the frame's length, its length field included
  std::vector<uint8_t> contents;  // the frame's own bits, MSB first, from bit 0
};

struct Stream {
  std::vector<uint8_t> bytes;  // packets × 2,048
  std::vector<FrameLayout> frames;
  uint32_t packets() const { return static_cast<uint32_t>(bytes.size() / kPacketBytes); }
};

// Packs frames of the given lengths (16 to 32,766 bits each) one after another from packet 0,
// bit 32, and writes every packet's header. Filler bits differ from frame to frame.
Stream WriteFrames(std::span<const uint32_t> frame_bits);

// Puts `count` packets of junk after packet `after` and gives that packet the skip byte
// `count`, so the stream reads on past them. No frame may cross from `after` into the next
// packet (the stream's frames keep their contents; later start bits move on).
void InsertJunkPackets(Stream& stream, uint32_t after, uint32_t count);

// The 15-bit first-frame offset of a packet header (from the header's own bytes).
uint32_t FirstFrameOffset(const uint8_t* packet);
void SetFirstFrameOffset(uint8_t* packet, uint32_t offset);

// Parses a frame list such as "4088x4,20000,6000x3" (count after "x").
bool ParseFrameList(const std::string& text, std::vector<uint32_t>& frames);

}  // namespace xma_packets
