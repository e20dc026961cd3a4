// XMA through libavcodec: both decoders open at the console's four rates, mono and stereo;
// frames FFmpeg refuses count as silent and leave silence in the ring; FFmpeg writes nothing to
// standard error; the longest frame goes to FFmpeg without a byte past its packet; planar
// float samples become big-endian 16-bit words; the switches as the environment gives them.

#include "tests/runtime/apu/xma_fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <string>

#include "runtime/apu/xma_ffmpeg.h"
#include "tests/support/self_child.h"
#include "tests/support/stderr_capture.h"

namespace xma_test {
namespace {

// Exercises the FFmpeg side of XMA at several levels: codec contexts and sample conversion called
// directly, whole streams drained through a guest context, and decoders built for formats that
// fail. Standard error is compared as exact text, so one extra line fails a test. The switches are
// tested by a parent that runs this same binary again with a chosen environment and looks for the
// line the child prints.
TEST(XmaFfmpeg, BothDecodersOpenAtTheFourRatesMonoAndStereo) {
  for (bool xma2 : {false, true}) {
    const AVCodec* codec = avcodec_find_decoder(
        static_cast<AVCodecID>(xma2 ? apu::xma::kXma2CodecId : apu::xma::kXma1CodecId));
    ASSERT_NE(codec, nullptr);
    EXPECT_STREQ(codec->name, xma2 ? "xma2" : "xma1");
    for (unsigned rate : apu::xma::kSampleRates) {
      for (unsigned channels : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << codec->name << " " << rate << " Hz " << channels);
        AVCodecContext* context = apu::xma::OpenXmaCodec(codec, xma2, rate, channels);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->ch_layout.nb_channels, static_cast<int>(channels));
        EXPECT_EQ(context->block_align, 2048);
        // The caller owns the context that OpenXmaCodec returns, so each round frees its own.
        avcodec_free_context(&context);
      }
    }
  }
}

// Builds a 512-sample frame with one plane per inner list; samples after the listed values are
// zero. A list may hold at most 512 values, as nothing checks the length. The caller releases the
// frame with av_frame_free.
AVFrame* PlanarFrame(std::initializer_list<std::initializer_list<float>> planes) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->nb_samples = 512;
  av_channel_layout_default(&frame->ch_layout, static_cast<int>(planes.size()));
  // av_frame_get_buffer sizes the planes from the format, sample count and channel layout, so all
  // three must be set before it.
  EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
  int p = 0;
  for (const auto& values : planes) {
    auto* samples = reinterpret_cast<float*>(frame->extended_data[p++]);
    for (int i = 0; i < 512; ++i) samples[i] = 0.0f;
    int i = 0;
    for (float value : values) samples[i++] = value;
  }
  return frame;
}

// The index counts interleaved words: in stereo, time step i has its left sample at 2 * i and its
// right at 2 * i + 1. The cast restores the sign: bytes C0 00 give 0xC000, which is -16384.
int16_t Sample(const uint8_t* pcm, unsigned index) {
  return static_cast<int16_t>(pcm[2 * index] << 8 | pcm[2 * index + 1]);
}

TEST(XmaFfmpeg, PlanarFloatsBecomeBigEndianWords) {
  uint8_t pcm[2048] = {};
  AVFrame* stereo = PlanarFrame({{1.5f, -2.0f, 0.5f}, {-0.5f, 0.25f, 0.0f}});
  ASSERT_TRUE(apu::xma::ConvertPlanarFrame(*stereo, 2, pcm));
  // The expected values fit clamping to ±1, a scale of 32767 and rounding to nearest: 1.5 becomes
  // 32767, -2.0 becomes -32767, and -0.5 gives -16383.5, so -16384. Truncation would give -16383
  // there.
  EXPECT_EQ(Sample(pcm, 0), 32767);
  EXPECT_EQ(Sample(pcm, 1), -16384);
  EXPECT_EQ(Sample(pcm, 2), -32767);
  EXPECT_EQ(Sample(pcm, 3), 8192);
  EXPECT_EQ(Sample(pcm, 4), 16384);
  EXPECT_EQ(pcm[0], 0x7F);  // big-endian
  EXPECT_EQ(pcm[1], 0xFF);
  av_frame_free(&stereo);

  // A mono frame into a stereo context: both channels from plane 0.
  AVFrame* mono = PlanarFrame({{0.5f, -1.0f}});
  ASSERT_TRUE(apu::xma::ConvertPlanarFrame(*mono, 2, pcm));
  EXPECT_EQ(Sample(pcm, 0), 16384);
  EXPECT_EQ(Sample(pcm, 1), 16384);
  EXPECT_EQ(Sample(pcm, 2), -32767);
  EXPECT_EQ(Sample(pcm, 3), -32767);
  // Only the count changes, the planes stay allocated: a frame without samples has to be refused
  // rather than converted to nothing.
  mono->nb_samples = 0;
  EXPECT_FALSE(apu::xma::ConvertPlanarFrame(*mono, 2, pcm));
  av_frame_free(&mono);
}

class XmaThroughFfmpeg : public XmaTest {
 protected:
  void SetUp() override {
    XmaTest::SetUp();
    // Has to follow the base SetUp, which installs the fake decoder; in the other order the fake
    // would take the frames.
    apu::xma::SetDecoderForTesting(nullptr);
  }
};

TEST_F(XmaThroughFfmpeg, RefusedFramesAreSilentWithSilenceInTheRing) {
  for (bool xma2 : {false, true}) {
    SCOPED_TRACE(xma2 ? "xma2" : "xma1");
    // Both rounds expect exactly 4 frames, so the counts of the first must not carry over into the
    // second.
    apu::xma::ResetForTesting();
    switches_.xma2 = xma2;
    // 32,766 bits: the longest frame, sent as two full packets.
    const auto stream = xma_packets::WriteFrames(std::vector<uint32_t>{6000, 32766, 6000, 6000});
    StreamSetup setup = OneBuffer(stream);
    setup.stereo = true;
    const uint32_t context = MakeContext(setup);
    // Filled with non-zero bytes so that the zeros checked below must have been written by the
    // decode, not left from before.
    std::memset(kernel::HostAddress(PhysicalMemory().ring), 0xEE, 8 * 256);
    test_support::StderrCapture capture;
    const std::vector<uint16_t> tags = Drain(context);
    EXPECT_EQ(capture.Take(), "");
    // Four stereo frames of 2 × 4 subframes make 32 blocks, so the 8-block ring is filled four
    // times. The tags sample each block as it is read; the byte loop sees the ring as the last
    // frame left it.
    ASSERT_EQ(tags.size(), 4u * 8);
    for (uint16_t tag : tags) EXPECT_EQ(tag, 0);
    for (unsigned k = 0; k < 8 * 256; ++k) {
      ASSERT_EQ(*kernel::HostAddress(PhysicalMemory().ring + k), 0) << k;
    }
    EXPECT_EQ(Stats().frames, 4u);
    EXPECT_EQ(Stats().silent, 4u);
  }
}

// A decoder that can't decode says so once, however many frames of however many contexts
// reach it; a format whose codec context didn't open isn't tried again, while the others
// still open.
TEST(XmaFfmpeg, ADecoderThatRefusesSaysSoOnce) {
  uint8_t packet[apu::xma::kSyntheticPacketBytes] = {};
  uint8_t pcm[2048];
  // The requests point at the packet and pcm arrays above, which must outlive each Decode call.
  auto request = [&](unsigned context, unsigned rate, unsigned channels) {
    apu::xma::DecodeRequest r;
    r.context = context;
    r.rate = rate;
    r.channels = channels;
    r.packets[0] = packet;
    r.packet_count = 1;
    r.pcm = pcm;
    return r;
  };
  struct Case {
    const char* name;
    int codec_id;
    unsigned rate;
    const char* line;
  };
  const Case cases[] = {
      {"no such decoder", AV_CODEC_ID_NONE, 48000, "[xma] FFmpeg has no XMA decoder\n"},
      {"a context that doesn't open", apu::xma::kXma1CodecId, 0,
       "[xma] avcodec_open2 failed (0 Hz, 2 ch)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoder = apu::xma::MakeFfmpegDecoderFor(c.codec_id, false);
    test_support::StderrCapture capture;
    // 800 refused calls share one format, 200 for each of four contexts, and may print a single
    // line between them.
    for (int frame = 0; frame < 200; ++frame) {
      for (unsigned context = 0; context < 4; ++context) {
        EXPECT_FALSE(decoder->Decode(request(context, c.rate, 2)));
      }
    }
    EXPECT_EQ(capture.Take(), c.line);
  }
  // A fresh decoder has no failures on record. The first call prints the stereo line, the second
  // repeats that format and stays quiet, 44100 Hz opens without a message, and mono at 0 Hz prints
  // its own line because the channel count is part of the format.
  auto decoder = apu::xma::MakeFfmpegDecoderFor(apu::xma::kXma1CodecId, false);
  test_support::StderrCapture capture;
  decoder->Decode(request(0, 0, 2));
  decoder->Decode(request(0, 0, 2));
  decoder->Decode(request(0, 44100, 2));
  decoder->Decode(request(1, 0, 1));
  EXPECT_EQ(capture.Take(),
            "[xma] avcodec_open2 failed (0 Hz, 2 ch)\n[xma] avcodec_open2 failed (0 Hz, 1 ch)\n");
}

// The switches, read once per process: run in children with the environment set.
TEST(XmaSwitches, DISABLED_Child) {
  const apu::xma::Switches& s = apu::xma::GetSwitches();
  // The expected strings in the next test repeat this layout, so the two must change together.
  std::printf("switches xma2=%d silent=%d log=%d stats=%d ctx=%d\n", s.xma2, s.silent, s.log,
              s.stats, s.log_context);
}

TEST(XmaSwitches, TheEnvironmentsValues) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    const char* expected;
  };
  // A null value means unset. DFMNW_XMA is on for values that begin with 2, so "2-please" counts
  // and "xma2" doesn't. DFMNW_XMA_SILENT takes "1" but not "yes". For the log and statistics
  // switches being set is enough: even "" and "0" turn them on. The context is -1 when unset, -2
  // for "s" or "stereo", otherwise the number.
  const Case cases[] = {
      {{{"DFMNW_XMA", nullptr}, {"DFMNW_XMA_SILENT", nullptr}, {"DFMNW_XMA_LOG", nullptr},
        {"DFMNW_XMA_STATS", nullptr}, {"DFMNW_XMA_LOG_CTX", nullptr}},
       "switches xma2=0 silent=0 log=0 stats=0 ctx=-1"},
      {{{"DFMNW_XMA", "2"}, {"DFMNW_XMA_SILENT", "1"}, {"DFMNW_XMA_LOG", ""},
        {"DFMNW_XMA_STATS", "0"}, {"DFMNW_XMA_LOG_CTX", "s"}},
       "switches xma2=1 silent=1 log=1 stats=1 ctx=-2"},
      {{{"DFMNW_XMA", "xma2"}, {"DFMNW_XMA_SILENT", "yes"}, {"DFMNW_XMA_LOG_CTX", "17"}},
       "switches xma2=0 silent=0 log=0 stats=0 ctx=17"},
      {{{"DFMNW_XMA", "2-please"}, {"DFMNW_XMA_LOG_CTX", "stereo"}},
       "switches xma2=1 silent=0 log=0 stats=0 ctx=-2"},
  };
  for (const Case& c : cases) {
    auto env = c.env;
    for (const char* name : {"DFMNW_XMA", "DFMNW_XMA_SILENT", "DFMNW_XMA_LOG", "DFMNW_XMA_STATS",
                             "DFMNW_XMA_LOG_CTX"}) {
      bool given = false;
      for (const auto& [variable, value] : c.env) given |= std::string(variable) == name;
      // Switches a case doesn't name are passed as unset, so a value in the parent's own
      // environment can't alter the result; the third case, for one, leaves out the log and
      // statistics switches.
      if (!given) env.emplace_back(name, nullptr);
    }
    const auto child = test_support::RunSelf("XmaSwitches.DISABLED_Child", env);
    // A search rather than an equality, since the child's text also holds the test framework's own
    // output.
    EXPECT_NE(child.text.find(c.expected), std::string::npos) << child.text;
  }
}

}  // namespace
}  // namespace xma_test
