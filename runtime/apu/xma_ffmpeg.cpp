/*
 * Turns a frame's synthetic packets into PCM through libavcodec. Decode gets the codec context of
 * its slot from ContextFor, which opens it on first use or after a change of format, sends the
 * packets and passes what comes back to ConvertPlanarFrame. One packet and one frame object serve
 * all the slots, and nothing here locks, so calls on one decoder must not overlap. A failure at
 * any stage leaves the caller's PCM as it was and is reported as a frame without samples.
 */
#include "runtime/apu/xma_ffmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace apu::xma {
namespace {

class FfmpegDecoder final : public FrameDecoder {
 public:
  FfmpegDecoder(int codec_id, bool xma2) : codec_id_(codec_id), xma2_(xma2) { QuietFfmpegLog(); }
  ~FfmpegDecoder() override {
    for (unsigned i = 0; i < kContextCount; ++i) Release(i);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
  }

  bool Decode(const DecodeRequest& request) override {
    AVCodecContext* codec = ContextFor(request.context, request.rate, request.channels);
    if (codec == nullptr) return false;
    bool had_samples = false;
    for (unsigned i = 0; i < request.packet_count; ++i) {
      // The packet only borrows the caller's bytes: it has no buffer reference, so libavcodec
      // copies what it has to keep. The size leaves out the padding.
      packet_->data = const_cast<uint8_t*>(request.packets[i]);
      packet_->size = static_cast<int>(kPacketBytes);
      // A refused packet gives no frame: the frame counts as silent.
      avcodec_send_packet(codec, packet_);
      // Every frame must be drained before the next send. Each is written from the start of pcm,
      // so the last one received stands.
      while (avcodec_receive_frame(codec, frame_) == 0) {
        had_samples |= ConvertPlanarFrame(*frame_, request.channels, request.pcm);
        av_frame_unref(frame_);
      }
    }
    // Drops the borrowed pointer, which is good only as long as the request.
    packet_->data = nullptr;
    packet_->size = 0;
    return had_samples;
  }

  void Flush(unsigned context) override {
    if (contexts_[context] != nullptr) avcodec_flush_buffers(contexts_[context]);
  }

  // avcodec_free_context also nulls the slot, so the next Decode opens a fresh codec, and
  // releasing an empty slot does nothing.
  void Release(unsigned context) override { avcodec_free_context(&contexts_[context]); }

 private:
  struct Format {
    unsigned rate, channels;
    bool operator==(const Format&) const = default;
  };

  // A missing decoder and a format whose codec context didn't open are remembered, so their
  // line comes once a run instead of at every frame of every context.
  AVCodecContext* ContextFor(unsigned context, unsigned rate, unsigned channels) {
    // A reference to the slot: freeing or opening through it updates contexts_ itself.
    AVCodecContext*& codec = contexts_[context];
    if (codec != nullptr && (rates_[context] != rate || channels_[context] != channels)) {
      avcodec_free_context(&codec);
    }
    if (codec != nullptr) return codec;
    if (decoder_ == nullptr) {
      if (no_decoder_) return nullptr;
      decoder_ = avcodec_find_decoder(static_cast<AVCodecID>(codec_id_));
      if (decoder_ == nullptr) {
        std::fprintf(stderr, "[xma] FFmpeg has no XMA decoder\n");
        no_decoder_ = true;
        return nullptr;
      }
      // Made once, together with the decoder lookup, so both are there before any codec context is
      // handed to Decode.
      packet_ = av_packet_alloc();
      frame_ = av_frame_alloc();
    }
    const Format format{rate, channels};
    // Refusals go by format, not by slot: once 48,000 Hz stereo has failed in one context, the
    // others get null for it without a new attempt.
    if (std::find(refused_.begin(), refused_.end(), format) != refused_.end()) return nullptr;
    codec = OpenXmaCodec(decoder_, xma2_, rate, channels);
    if (codec == nullptr) refused_.push_back(format);
    rates_[context] = rate;
    channels_[context] = channels;
    return codec;
  }

  int codec_id_;
  bool xma2_;
  bool no_decoder_ = false;
  std::vector<Format> refused_;
  const AVCodec* decoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVCodecContext* contexts_[kContextCount] = {};
  // The format each slot was last opened for; compared only while the slot holds a codec context.
  unsigned rates_[kContextCount] = {};
  unsigned channels_[kContextCount] = {};
};

}  // namespace

void QuietFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

AVCodecContext* OpenXmaCodec(const AVCodec* codec, bool xma2, unsigned rate, unsigned channels) {
  QuietFfmpegLog();
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (context == nullptr) return nullptr;
  context->sample_rate = static_cast<int>(rate);
  av_channel_layout_default(&context->ch_layout, static_cast<int>(channels));
  context->block_align = static_cast<int>(kPacketBytes);
  // Keeps libavcodec from trimming samples at the start or end of the stream by itself.
  context->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  const int size = xma2 ? 34 : 28;
  // Must come from libavutil's allocator, because avcodec_free_context frees it. The bytes not set
  // below, and the padding, have to be zero.
  context->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (context->extradata != nullptr) {
    context->extradata_size = size;
    if (xma2) {
      context->extradata[0] = 1;
    } else {
      context->extradata[4] = 1;
      context->extradata[25] = static_cast<uint8_t>(channels);
    }
  }
  // Both failures share this exit; freeing the context frees the extradata with it.
  if (context->extradata == nullptr || avcodec_open2(context, codec, nullptr) < 0) {
    std::fprintf(stderr, "[xma] avcodec_open2 failed (%d Hz, %d ch)\n", static_cast<int>(rate),
                 static_cast<int>(channels));
    avcodec_free_context(&context);
    return nullptr;
  }
  return context;
}

bool ConvertPlanarFrame(const AVFrame& frame, unsigned channels, uint8_t* pcm) {
  const int samples = std::min(frame.nb_samples, static_cast<int>(kSamplesPerFrame));
  const int planes = frame.ch_layout.nb_channels;
  // Any format but planar float is turned down before pcm is touched.
  if (samples <= 0 || planes <= 0 || frame.format != AV_SAMPLE_FMT_FLTP) return false;
  for (unsigned j = 0; j < channels; ++j) {
    const auto* plane =
        reinterpret_cast<const float*>(frame.extended_data[std::min<int>(j, planes - 1)]);
    for (int i = 0; i < samples; ++i) {
      // NaN is caught first, because clamp would let it through and lround has no defined result
      // for it. Scaling by 32767 keeps both ends within int16: 0.5 gives 16384, stored as 0x40
      // 0x00, and -1.0 gives -32767.
      const float value = std::isnan(plane[i]) ? 0.0f : std::clamp(plane[i], -1.0f, 1.0f);
      const auto sample = static_cast<int16_t>(std::lround(value * 32767.0f));
      uint8_t* out = pcm + (size_t(i) * channels + j) * 2;
      out[0] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
      out[1] = static_cast<uint8_t>(sample);
    }
  }
  return true;
}

std::unique_ptr<FrameDecoder> MakeFfmpegDecoder(bool xma2) {
  return MakeFfmpegDecoderFor(xma2 ? kXma2CodecId : kXma1CodecId, xma2);
}

std::unique_ptr<FrameDecoder> MakeFfmpegDecoderFor(int codec_id, bool xma2) {
  return std::make_unique<FfmpegDecoder>(codec_id, xma2);
}

}  // namespace apu::xma
