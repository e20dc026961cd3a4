// XMA decoding on one core.
// 1. Parser and ring with DFMNW_XMA_SILENT=1 on a long stereo stream with a loop and frames that
//    cross packets: frames a second and the multiple of real time (48,000 / 512 = 93.75 frames a
//    second). Goal: at least 2,000x.
// 2. libavcodec's road on the same stream (its frames are refused): the cost a frame against bare
//    avcodec_send_packet/avcodec_receive_frame on the same synthetic packets. Goal: at most 1.3x.
// 3. A real stream, when DFMNW_XMA_BENCH_STREAM names a file of raw 2,048-byte XMA packets
//    (stereo, 48 kHz, XMA1): frames a second against real time. Goal: at least 100x.
// 4. XMAGetOutputBufferWriteOffset a call against an uncontended std::mutex lock and unlock.
//    Goal: at most 2x.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "runtime/apu/xma_contexts.h"
#include "runtime/apu/xma_ffmpeg.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/page_heap.h"
#include "tools/xma_packets/xma_packets.h"

DFMNW_DECLARE_IMPORT(XMAGetOutputBufferWriteOffset)

namespace {

constexpr double kRealTimeFrames = 48000.0 / 512.0;
constexpr uint32_t kMaxPackets = 4095;

struct Place {
  uint32_t buffers[2];
  uint32_t ring;
  uint32_t context;
};

Place MakePlace() {
  const uint32_t bytes = kMaxPackets * 2048;
  const uint32_t base = kernel::PhysicalHeap().Allocate(2 * bytes + 0x10000, 0x1000,
                                                        kernel::kMemCommit | kernel::kMemReserve,
                                                        0x04, false, 0, 0);
  const uint32_t out = kernel::ArenaAllocate(4, 4);
  apu::CreateXmaContext(out);
  return {{base + 0x1000, base + 0x1000 + bytes}, base + 0x1000 + 2 * bytes,
          kernel::LoadBig32(kernel::HostAddress(out))};
}

void Store(uint32_t address, unsigned word, uint32_t value) {
  kernel::StoreBig32(kernel::HostAddress(address + 4 * word), value);
}

// Loads `stream` into both buffers (the same packets) and initialises the context with a loop
// over the whole of buffer 0 that never runs down.
void Load(const Place& place, const std::vector<uint8_t>& stream, uint32_t loop_start,
          uint32_t loop_end, bool loop) {
  const uint32_t packets = static_cast<uint32_t>(std::min<size_t>(stream.size() / 2048, kMaxPackets));
  for (uint32_t b = 0; b < 2; ++b) std::memcpy(kernel::HostAddress(place.buffers[b]), stream.data(), packets * 2048);
  const uint32_t init = kernel::ArenaAllocate(64, 16);
  std::memset(kernel::HostAddress(init), 0, 64);
  Store(init, 0, place.buffers[0]);
  Store(init, 1, packets);
  Store(init, 2, place.buffers[1]);
  Store(init, 3, packets);
  Store(init, 4, 32);
  Store(init, 5, place.ring);
  Store(init, 6, 0);  // 32 blocks
  Store(init, 9, 1);  // stereo
  Store(init, 10, 3);
  Store(init, 11, loop_start);
  Store(init, 12, loop_end);
  kernel::HostAddress(init)[52] = loop ? 255 : 0;
  apu::InitializeXmaContext(place.context, init);
}

// Enables the context as the game does, `enables` times; returns the frames decoded.
uint64_t Play(const Place& place, unsigned enables) {
  uint64_t before;
  {
    std::lock_guard lock(apu::xma::XmaMutex());
    before = apu::xma::Stats().frames;
  }
  for (unsigned i = 0; i < enables; ++i) {
    uint32_t word0 = kernel::LoadBig32(kernel::HostAddress(place.context));
    word0 |= 3u << 20;  // the game keeps both buffers filled
    kernel::StoreBig32(kernel::HostAddress(place.context), word0);
    uint32_t word1 = kernel::LoadBig32(kernel::HostAddress(place.context + 4));
    kernel::StoreBig32(kernel::HostAddress(place.context + 4), word1 | 0x80000000u);
    apu::DecodeXmaContext(place.context);
    word0 = kernel::LoadBig32(kernel::HostAddress(place.context));
    kernel::StoreBig32(kernel::HostAddress(place.context + 36), word0 >> 27);
  }
  std::lock_guard lock(apu::xma::XmaMutex());
  return apu::xma::Stats().frames - before;
}

// libavcodec's decoder with the time spent inside it counted, to show what the road adds.
class TimedDecoder : public apu::xma::FrameDecoder {
 public:
  TimedDecoder() : inner_(apu::xma::MakeFfmpegDecoder(false)) {}
  bool Decode(const apu::xma::DecodeRequest& request) override {
    const int64_t start = platform::MonotonicNs();
    const bool sound = inner_->Decode(request);
    inside_ns += platform::MonotonicNs() - start;
    return sound;
  }
  void Flush(unsigned context) override { inner_->Flush(context); }
  void Release(unsigned context) override { inner_->Release(context); }
  int64_t inside_ns = 0;

 private:
  std::unique_ptr<apu::xma::FrameDecoder> inner_;
};

double SecondsOf(int64_t start) { return static_cast<double>(platform::MonotonicNs() - start) / 1e9; }

}  // namespace

int main() {
  if (kernel::g_guest_memory.base == nullptr) {
    std::fprintf(stderr, "no guest memory\n");
    return 1;
  }
  const Place place = MakePlace();
  // Frames of mixed lengths, some longer than a packet, over about 4,000 packets.
  std::vector<uint32_t> frames;
  for (int i = 0; i < 9000; ++i) frames.push_back(i % 7 == 0 ? 20000 : 4000 + 97 * (i % 50));
  const xma_packets::Stream stream = xma_packets::WriteFrames(frames);
  uint32_t loop_end = 0;
  for (const auto& frame : stream.frames) {
    if (frame.start_bit / 16384 < std::min(stream.packets(), kMaxPackets) - 2) loop_end = frame.start_bit;
  }

  apu::xma::Switches silent;
  silent.silent = true;
  apu::xma::SetSwitchesForTesting(&silent);
  Load(place, stream.bytes, stream.frames[1].start_bit, loop_end, true);
  Play(place, 2000);
  int64_t start = platform::MonotonicNs();
  const uint64_t parsed = Play(place, 200000);
  const double parse_rate = parsed / SecondsOf(start);
  std::printf("parser and ring (silent)   %10.0f frames/s = %7.0fx real time (goal >= 2000x)\n",
              parse_rate, parse_rate / kRealTimeFrames);

  // libavcodec's road: the same stream through FFmpeg's XMA1 decoder.
  apu::xma::Switches ffmpeg;
  apu::xma::SetSwitchesForTesting(&ffmpeg);
  apu::xma::ResetForTesting();
  {
    const uint32_t out = kernel::ArenaAllocate(4, 4);
    apu::CreateXmaContext(out);
  }
  TimedDecoder timed;
  apu::xma::SetDecoderForTesting(&timed);
  Load(place, stream.bytes, stream.frames[1].start_bit, loop_end, true);
  Play(place, 500);
  timed.inside_ns = 0;
  start = platform::MonotonicNs();
  const uint64_t road_frames = Play(place, 20000);
  const double road_ns = SecondsOf(start) * 1e9 / road_frames;
  const double inside_ns = static_cast<double>(timed.inside_ns) / road_frames;
  apu::xma::SetDecoderForTesting(nullptr);

  // The bare calls on the same synthetic packets.
  const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(apu::xma::kXma1CodecId));
  AVCodecContext* context = apu::xma::OpenXmaCodec(codec, false, 48000, 2);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Each frame's one or two packets, as the road builds them.
  std::vector<std::vector<std::vector<uint8_t>>> synthetic;
  for (size_t i = 0; i < 512; ++i) {
    uint8_t packets[2][apu::xma::kSyntheticPacketBytes];
    const auto& f = stream.frames[i];
    const unsigned count = apu::xma::BuildSyntheticPackets(f.contents.data(), f.bits, packets);
    synthetic.emplace_back();
    for (unsigned k = 0; k < count; ++k) synthetic.back().emplace_back(packets[k], packets[k] + sizeof packets[k]);
  }
  uint64_t bare_frames = 0;
  start = platform::MonotonicNs();
  while (bare_frames < road_frames) {
    for (size_t i = 0; i < synthetic.size() && bare_frames < road_frames; ++i, ++bare_frames) {
      for (auto& bytes : synthetic[i]) {
        packet->data = bytes.data();
        packet->size = 2048;
        avcodec_send_packet(context, packet);
        while (avcodec_receive_frame(context, frame) == 0) av_frame_unref(frame);
      }
    }
  }
  const double bare_ns = SecondsOf(start) * 1e9 / bare_frames;
  std::printf("libavcodec road            %10.0f ns/frame against bare send/receive %8.0f ns "
              "(%.2fx, goal <= 1.3x; %.0f ns of it inside the decoder, timed)\n",
              road_ns, bare_ns, road_ns / bare_ns, inside_ns);

  // A real stream, when given.
  if (const char* path = std::getenv("DFMNW_XMA_BENCH_STREAM")) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() >= 2048) {
      apu::xma::ResetForTesting();
      const uint32_t out = kernel::ArenaAllocate(4, 4);
      apu::CreateXmaContext(out);
      Load(place, bytes, 32, 32, false);
      start = platform::MonotonicNs();
      const uint64_t decoded = Play(place, 20000);
      const double rate = decoded / SecondsOf(start);
      std::printf("real stream %-14s %10.0f frames/s = %7.0fx real time (goal >= 100x)\n", path,
                  rate, rate / kRealTimeFrames);
    }
  } else {
    std::printf("real stream: skipped (DFMNW_XMA_BENCH_STREAM names no stream)\n");
  }

  // The hot-polled getter against a bare mutex.
  std::mutex mutex;
  constexpr int kCalls = 5'000'000;
  start = platform::MonotonicNs();
  for (int i = 0; i < kCalls; ++i) {
    mutex.lock();
    asm volatile("" ::: "memory");
    mutex.unlock();
  }
  const double mutex_ns = SecondsOf(start) * 1e9 / kCalls;
  PPCContext ctx{};
  start = platform::MonotonicNs();
  for (int i = 0; i < kCalls; ++i) {
    ctx.r3.u64 = place.context;
    imports::XMAGetOutputBufferWriteOffset(ctx, kernel::g_guest_memory.base);
  }
  const double poll_ns = SecondsOf(start) * 1e9 / kCalls;
  std::printf("XMAGetOutputBufferWriteOffset %7.2f ns a call against mutex lock+unlock %6.2f ns "
              "(%.2fx, goal <= 2x)\n",
              poll_ns, mutex_ns, poll_ns / mutex_ns);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return 0;
}
