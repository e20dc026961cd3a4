#pragma once
// The console's XMA decoder context as the game sees it: sixteen big-endian words in guest
// memory (a host-order copy is what the decoder works on), and how its physical buffer
// addresses are read: every access goes to guest address
// (physical + offset) & 0x1FFFFFFF | the physical region's base, so a buffer that runs off the
// end of the 512 MB region wraps round as on the console.

#include <cstdint>
#include <cstring>

#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/memory.h"

namespace apu::xma {

inline constexpr unsigned kContextCount = 320;
inline constexpr uint32_t kContextBytes = 64;
inline constexpr uint32_t kContextBlockBytes = kContextCount * kContextBytes;  // 20,480
inline constexpr uint32_t kPacketBytes = 2048;
inline constexpr uint32_t kPacketBits = 16384;
inline constexpr uint32_t kHeaderBits = 32;
inline constexpr uint32_t kPayloadBits = kPacketBits - kHeaderBits;  // 16,352
inline constexpr uint32_t kRingBlockBytes = 256;
inline constexpr uint32_t kSamplesPerFrame = 512;
inline constexpr uint32_t kNoFrameLength = 0x7FFF;
inline constexpr uint32_t kFrameBitBytes = 4104;  // room for the longest frame, 32,766 bits
inline constexpr uint32_t kPhysicalRegionBase = 0xA0000000;
inline constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
inline constexpr uint32_t kSampleRates[4] = {24000, 32000, 44100, 48000};

struct Words {
  uint32_t w[16];
};

inline uint32_t GetBits(uint32_t word, unsigned low, unsigned count) {
  return (word >> low) & ((1u << count) - 1);
}
inline void PutBits(uint32_t& word, unsigned low, unsigned count, uint32_t value) {
  const uint32_t mask = ((1u << count) - 1) << low;
  word = (word & ~mask) | ((value << low) & mask);
}

inline uint32_t PacketCount(const Words& c, unsigned buffer) { return GetBits(c.w[buffer], 0, 12); }
inline uint32_t LoopCount(const Words& c) { return GetBits(c.w[0], 12, 8); }
inline bool InputValid(const Words& c, unsigned buffer) { return (c.w[0] >> (20 + buffer)) & 1; }
inline uint32_t BlockCountField(const Words& c) { return GetBits(c.w[0], 22, 5); }
inline uint32_t BlockCount(const Words& c) {
  const uint32_t count = BlockCountField(c);
  return count == 0 ? 32 : count;
}
inline uint32_t WriteOffset(const Words& c) { return GetBits(c.w[0], 27, 5); }
inline uint32_t LoopSubframeEnd(const Words& c) { return GetBits(c.w[1], 14, 3); }
inline uint32_t LoopSubframeSkip(const Words& c) { return GetBits(c.w[1], 17, 3); }
inline uint32_t RateIndex(const Words& c) { return GetBits(c.w[1], 27, 2); }
inline bool Stereo(const Words& c) { return (c.w[1] >> 29) & 1; }
inline bool OutputValid(const Words& c) { return c.w[1] >> 31; }
inline uint32_t ReadOffset(const Words& c) { return GetBits(c.w[2], 0, 26); }
inline uint32_t LoopStart(const Words& c) { return GetBits(c.w[3], 0, 26); }
inline uint32_t LoopEnd(const Words& c) { return GetBits(c.w[4], 0, 26); }
inline unsigned CurrentBuffer(const Words& c) { return c.w[4] >> 31; }
inline uint32_t BufferAddress(const Words& c, unsigned buffer) { return c.w[5 + buffer]; }
inline uint32_t OutputAddress(const Words& c) { return c.w[7]; }
inline uint32_t OutputReadOffset(const Words& c) { return GetBits(c.w[9], 0, 5); }

inline void SetLoopCount(Words& c, uint32_t count) { PutBits(c.w[0], 12, 8, count); }
inline void SetInputValid(Words& c, unsigned buffer, bool valid) {
  PutBits(c.w[0], 20 + buffer, 1, valid);
}
inline void SetWriteOffset(Words& c, uint32_t offset) { PutBits(c.w[0], 27, 5, offset); }
inline void SetOutputValid(Words& c, bool valid) { PutBits(c.w[1], 31, 1, valid); }
inline void SetReadOffset(Words& c, uint32_t offset) { PutBits(c.w[2], 0, 26, offset); }
inline void SetCurrentBuffer(Words& c, unsigned buffer) { PutBits(c.w[4], 31, 1, buffer); }

inline Words LoadWords(uint32_t address) {
  Words c;
  for (unsigned i = 0; i < 16; ++i) c.w[i] = kernel::LoadBig32(kernel::HostAddress(address + 4 * i));
  return c;
}
inline void StoreWords(uint32_t address, const Words& c) {
  for (unsigned i = 0; i < 16; ++i) kernel::StoreBig32(kernel::HostAddress(address + 4 * i), c.w[i]);
}

// The guest address of byte `offset` of the buffer at `physical`.
inline uint32_t PhysicalByteAddress(uint32_t physical, uint32_t offset) {
  return ((physical + offset) & kPhysicalMask) | kPhysicalRegionBase;
}

// Copies `size` bytes at `offset` of the buffer at `physical`, in pieces that never run past
// the end of the physical region.
inline void ReadPhysical(uint32_t physical, uint32_t offset, void* out, uint32_t size) {
  auto* bytes = static_cast<uint8_t*>(out);
  while (size > 0) {
    const uint32_t at = (physical + offset) & kPhysicalMask;
    const uint32_t piece = size < kPhysicalMask + 1 - at ? size : kPhysicalMask + 1 - at;
    std::memcpy(bytes, kernel::HostAddress(at | kPhysicalRegionBase), piece);
    bytes += piece;
    offset += piece;
    size -= piece;
  }
}
inline void WritePhysical(uint32_t physical, uint32_t offset, const void* data, uint32_t size) {
  auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const uint32_t at = (physical + offset) & kPhysicalMask;
    const uint32_t piece = size < kPhysicalMask + 1 - at ? size : kPhysicalMask + 1 - at;
    std::memcpy(kernel::HostAddress(at | kPhysicalRegionBase), bytes, piece);
    bytes += piece;
    offset += piece;
    size -= piece;
  }
}

}  // namespace apu::xma
