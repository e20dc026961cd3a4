#pragma once
// The XMA stream parser over a context's two input buffers: finding the next frame (buffer
// switches, packet headers, the no-frame marker, skips, loop points, frame lengths, frames
// that wait for the next buffer), seeking to the next packet with a frame, and moving past a
// frame. It works on the host-order copy of the context's words; nothing a packet says can
// take it past 64 attempts or outside the buffers' packet counts.

#include <cstdint>

#include "runtime/apu/xma_context.h"

namespace apu::xma {

struct ParserCounts {
  uint64_t skipped = 0;
  uint64_t loops = 0;
  uint64_t split_waits = 0;
};

// What FindFrame reports of the frame it found; its bits are in the caller's buffer.
struct FoundFrame {
  unsigned buffer = 0;
  uint32_t offset = 0;       // the read offset of its first bit
  uint32_t next_packet = 0;  // the stream's packet after the one it begins in
  uint32_t bits = 0;
};

struct FindState {
  bool looped_this_pass = false;  // a loop was taken in this pass
  bool* just_looped = nullptr;    // the context's flag, set by a loop
  ParserCounts* counts = nullptr;
};

enum class Gather { kComplete, kWaitForOther, kRanOut };

// Copies `count` bits of the stream from `offset` in `buffer` into out (from its bit 0),
// skipping each following packet's header and going on from the end of the buffer into the
// other one's first packet when that one is valid.
Gather GatherBits(const Words& c, unsigned buffer, uint32_t offset, uint32_t count, uint8_t* out);

// Up to 64 attempts to find the next frame; true with its bits in frame_bits (kFrameBitBytes).
bool FindFrame(Words& c, FindState& state, uint8_t* frame_bits, FoundFrame& frame);

// From packet `packet` of `buffer` on: the read offset goes to the first frame that begins in
// a packet; when the packets run out the buffer is used up and the other one is current.
void SeekFrom(Words& c, unsigned buffer, uint32_t packet);

// Past a frame just decoded: right after it when another frame follows in its packet, else
// to the next packet with a frame.
void AdvancePastFrame(Words& c, const FoundFrame& frame, const uint8_t* frame_bits);

}  // namespace apu::xma
