#pragma once
// Decoding one XMA frame: the frame is handed to the decoder as one or two synthetic
// 2,048-byte packets (BuildSyntheticPackets), and the decoder fills the context's staging
// buffer with 512 samples a channel of 16-bit big-endian PCM. Two decoders share the
// interface: libavcodec's (xma_ffmpeg.h) and the tests' fake.

#include <cstdint>

#include "runtime/apu/xma_context.h"

namespace apu::xma {

// 2,048 bytes and the 64 zero bytes of padding FFmpeg reads past a packet's end.
inline constexpr uint32_t kSyntheticPacketBytes = kPacketBytes + 64;

struct DecodeRequest {
  unsigned context = 0;  // 0 to 319
  unsigned rate = 0;     // Hz
  unsigned channels = 1;
  const uint8_t* packets[2] = {};
  unsigned packet_count = 0;
  uint8_t* pcm = nullptr;  // 1,024 bytes mono, 2,048 stereo, zeroed
};

class FrameDecoder {
 public:
  virtual ~FrameDecoder() = default;
  // True when the frame gave samples.
  virtual bool Decode(const DecodeRequest& request) = 0;
  // The context was initialised again: drop what the decoder holds of its stream.
  virtual void Flush(unsigned context) = 0;
  // The context was released or created: free what the decoder keeps for it.
  virtual void Release(unsigned context) = 0;
};

// Builds the packets for a frame of `bits` bits (its length field included): the first with
// a zero header and the frame's first 16,352 bits, and for a longer frame a second whose
// first-frame offset is bits − 16,352 and which carries what of the rest fits (a frame over
// 32,704 bits is cut short: nothing is written past 2,048 bytes). The frame's last bit is
// cleared in the copy (no frame follows). Returns the packet count.
unsigned BuildSyntheticPackets(const uint8_t* frame_bits, uint32_t bits,
                               uint8_t (*packets)[kSyntheticPacketBytes]);

}  // namespace apu::xma
