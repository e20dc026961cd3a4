/*
 * Builds a bit-addressed packet stream from frame lengths. WriteFrames first places the frames to
 * learn their start bits and the packet count, then copies their bits and writes the headers;
 * Advance does the position arithmetic in both passes. InsertJunkPackets alters a finished stream
 * and moves its start bits to match. ParseFrameList supplies lengths within the range WriteFrames
 * asserts.
 */
#include "tools/xma_packets/xma_packets.h"

#include <cassert>
#include <cstdlib>

namespace xma_packets {
namespace {

// Bit 0 is the top bit of byte 0, so bit 10 is mask 0x20 of byte 1.
void PutBit(std::vector<uint8_t>& bytes, uint64_t bit, bool value) {
  uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
  if (value) {
    bytes[bit / 8] |= mask;
  } else {
    bytes[bit / 8] &= static_cast<uint8_t>(~mask);
  }
}

bool GetBit(const std::vector<uint8_t>& bytes, uint64_t bit) {
  return (bytes[bit / 8] >> (7 - bit % 8)) & 1;
}

// The frame's own bits: its length, a filler that differs per frame, and the last bit left 0
// (set once it is known whether another frame begins in its packet).
std::vector<uint8_t> FrameContents(uint32_t index, uint32_t bits) {
  std::vector<uint8_t> contents((bits + 7) / 8, 0);
  for (uint32_t i = 0; i < 15; ++i) PutBit(contents, i, (bits >> (14 - i)) & 1);
  // The + 1 keeps frame 0 from seeding with zero, a state the shifts and XORs below would never
  // leave.
  uint32_t state = 0x9E3779B9u * (index + 1);
  for (uint32_t i = 15; i + 1 < bits; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    PutBit(contents, i, state & 1);
  }
  return contents;
}

// The stream position `steps` payload bits after `position`, skipping headers.
uint64_t Advance(uint64_t position, uint64_t steps) {
  // The position must lie in a payload, not a header, or the unsigned subtraction wraps. From
  // 12,032, 6,000 steps give payload bit 12,000 + 6,000 = 18,000, which is bit 1,648 of packet 1's
  // payload: position 16,384 + 32 + 1,648 = 18,064.
  uint64_t packet = position / kPacketBits;
  uint64_t within = position % kPacketBits - kHeaderBits;
  uint64_t payload = packet * kPayloadBits + within + steps;
  return payload / kPayloadBits * kPacketBits + kHeaderBits + payload % kPayloadBits;
}

void WriteHeaders(Stream& stream, const std::vector<uint8_t>& skips) {
  const uint32_t packets = stream.packets();
  std::vector<uint32_t> first(packets, kNoFrameOffset);
  for (const FrameLayout& frame : stream.frames) {
    uint32_t packet = frame.start_bit / kPacketBits;
    // Frames come in stream order, so the first to claim a packet is its earliest; a packet
    // without a frame start keeps the marker.
    if (first[packet] == kNoFrameOffset) first[packet] = frame.start_bit % kPacketBits - kHeaderBits;
  }
  for (uint32_t p = 0; p < packets; ++p) {
    uint8_t* packet = stream.bytes.data() + size_t{p} * kPacketBytes;
    SetFirstFrameOffset(packet, first[p]);
    packet[3] = skips[p];
  }
}

}  // namespace

uint32_t FirstFrameOffset(const uint8_t* packet) {
  return (packet[0] & 3u) << 13 | uint32_t{packet[1]} << 5 | packet[2] >> 3;
}

void SetFirstFrameOffset(uint8_t* packet, uint32_t offset) {
  packet[0] = static_cast<uint8_t>((packet[0] & ~3u) | ((offset >> 13) & 3));
  packet[1] = static_cast<uint8_t>(offset >> 5);
  packet[2] = static_cast<uint8_t>((packet[2] & 7u) | ((offset & 0x1F) << 3));
}

Stream WriteFrames(std::span<const uint32_t> frame_bits) {
  Stream stream;
  uint64_t position = kHeaderBits;
  for (uint32_t i = 0; i < frame_bits.size(); ++i) {
    uint32_t bits = frame_bits[i];
    assert(bits >= kMinFrameBits && bits <= kMaxFrameBits);
    stream.frames.push_back({static_cast<uint32_t>(position), bits, FrameContents(i, bits)});
    position = Advance(position, bits);
  }
  // A frame that ends exactly at a packet's end leaves the next one at the next packet.
  const uint64_t packets = (position - 1) / kPacketBits + 1;
  stream.bytes.assign(packets * kPacketBytes, 0);
  for (size_t i = 0; i < stream.frames.size(); ++i) {
    FrameLayout& frame = stream.frames[i];
    const uint64_t end = Advance(frame.start_bit, frame.bits);
    // The packet compared is the one this frame starts in. With 6,000-bit frames the second starts
    // at 6,032 and the third at 12,032, so the second ends in 1; the fourth starts at 18,064, in
    // packet 1, so the third ends in 0.
    const bool next_in_packet =
        i + 1 < stream.frames.size() && end / kPacketBits == frame.start_bit / kPacketBits;
    PutBit(frame.contents, frame.bits - 1, next_in_packet);
    for (uint32_t b = 0; b < frame.bits; ++b) {
      PutBit(stream.bytes, Advance(frame.start_bit, b), GetBit(frame.contents, b));
    }
  }
  WriteHeaders(stream, std::vector<uint8_t>(packets, 0));
  return stream;
}

void InsertJunkPackets(Stream& stream, uint32_t after, uint32_t count) {
  assert(after < stream.packets() && count > 0 && count < 255);
  const uint32_t boundary = (after + 1) * kPacketBits;
  for (const FrameLayout& frame : stream.frames) {
    // Tests the last bit, not the end: a frame that fills its packet exactly has its end in the
    // next packet's payload and would look like a crossing.
    assert(frame.start_bit >= boundary || Advance(frame.start_bit, frame.bits - 1) < boundary);
    (void)frame;
  }
  std::vector<uint8_t> junk(size_t{count} * kPacketBytes);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(0xA5 ^ i);
  stream.bytes.insert(stream.bytes.begin() + size_t{after + 1} * kPacketBytes, junk.begin(),
                      junk.end());
  for (FrameLayout& frame : stream.frames) {
    if (frame.start_bit >= boundary) frame.start_bit += count * kPacketBits;
  }
  stream.bytes[size_t{after} * kPacketBytes + 3] = static_cast<uint8_t>(count);
}

bool ParseFrameList(const std::string& text, std::vector<uint32_t>& frames) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    char* rest = nullptr;
    unsigned long bits = std::strtoul(item.c_str(), &rest, 10);
    unsigned long repeat = 1;
    if (*rest == 'x') repeat = std::strtoul(rest + 1, &rest, 10);
    // Rejects an item with no digits, trailing text or a zero count, which is also what "6000x"
    // yields. Items before a bad one stay in the vector, so callers must go by the result.
    if (rest == item.c_str() || *rest != '\0' || bits < kMinFrameBits || bits > kMaxFrameBits ||
        repeat == 0 || repeat > 100000) {
      return false;
    }
    frames.insert(frames.end(), repeat, static_cast<uint32_t>(bits));
    at = end + 1;
  }
  return !frames.empty();
}

}  // namespace xma_packets
