#pragma once
// XMA frames through libavcodec: FFmpeg's XMA1 decoder (codec id 86095), or XMA2 (86096) with
// DFMNW_XMA = "2…", one codec context per decoder context, opened for its rate and channel
// count; planar float samples become 16-bit big-endian PCM. FFmpeg's own log is silenced, so
// the session log holds only this runtime's lines.

#include <memory>

#include "runtime/apu/xma_decoder.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;

namespace apu::xma {

inline constexpr int kXma1CodecId = 86095;
inline constexpr int kXma2CodecId = 86096;

// Silences FFmpeg's log (once).
void QuietFfmpegLog();

// A codec context for `codec` at the rate and channel count with the console's stream
// parameters, or null after "[xma] avcodec_open2 failed (%d Hz, %d ch)".
AVCodecContext* OpenXmaCodec(const AVCodec* codec, bool xma2, unsigned rate, unsigned channels);

// Writes min(nb_samples, 512) samples a channel of a planar float frame into pcm as 16-bit
// big-endian, channels interleaved; a channel the frame lacks takes its last plane. True when
// the frame had samples.
bool ConvertPlanarFrame(const AVFrame& frame, unsigned channels, uint8_t* pcm);

// The decoder of the run. A missing decoder prints its line once; a rate and channel count
// whose codec context doesn't open print theirs once and are not tried again: such frames are
// silent.
std::unique_ptr<FrameDecoder> MakeFfmpegDecoder(bool xma2);
// The same over the decoder of any codec id (a libavcodec without it takes the missing road).
std::unique_ptr<FrameDecoder> MakeFfmpegDecoderFor(int codec_id, bool xma2);

}  // namespace apu::xma
