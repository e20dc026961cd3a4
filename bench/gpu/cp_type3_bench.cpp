// Type-3 packets with the renderer off, each figure against a reference measured in the same
// run:
// - constant uploads: MB/s of SET_CONSTANT (kind 0, 16-256 constants) and LOAD_ALU_CONSTANT
//   from guest memory through the reader, against memcpy of the same bytes (goal >= 0.4x);
// - a frame-like stream: 2,000 draws a frame, each after short type-0 runs and a SET_CONSTANT
//   of 8 constants, with MEM_WRITE and EVENT_WRITE_SHD fences and one SWAP: ns per packet
//   against a bare walk over the same ring (goal <= 4x), and one frame's time against the
//   16.7 ms of a frame at 60 fps (goal < 0.5 ms);
// - WAIT_REG_MEM release latency: another thread stores the polled word, timed until the next
//   packet's MEM_WRITE is visible, inside the first 2 ms of waiting against a sched_yield
//   poller (p50 goal <= 1.5x) and after 10 ms against a 1 ms sleeping poller (p99 goal <= 1.1x).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "bench/gpu/cp_references.h"
#include "gpu/cp_clock.h"
#include "gpu/guest_words.h"
#include "gpu/reader.h"
#include "gpu/register_file.h"
#include "gpu/testing.h"
#include "runtime/kernel/memory.h"
#include "tools/pm4/pm4_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBuffer = 0x18000000;  // physical
constexpr uint32_t kBufferBytes = 1u << 20;
constexpr uint32_t kSource = 0x17000000;  // LOAD_ALU_CONSTANT's guest memory
constexpr uint32_t kFences = 0x16F00000;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Stream {
  std::vector<uint32_t> words;  // guest order
  struct Copy {
    uint32_t first, count, sourceDword;  // sourceDword: in the ring, or in kSource for a load
    bool fromMemory;
  };
  std::vector<Copy> copies;
  uint64_t dataBytes = 0;
  uint64_t packets = 0;
};

// SET_CONSTANT packets, or LOAD_ALU_CONSTANT packets from guest memory.
Stream ConstantUploads(bool fromMemory) {
  Stream stream;
  pm4::Writer writer(stream.words, pm4::ByteOrder::kGuest);
  std::mt19937 random(3);
  uint32_t sourceAt = 0;
  while ((stream.words.size() + 300) * 4 < kBufferBytes) {
    const uint32_t count = 16 + random() % 241;
    const uint32_t index = random() % (0x400 - count);
    if (!fromMemory) {
      std::vector<uint32_t> data(count + 1);
      data[0] = index;  // kind 0
      for (uint32_t k = 1; k <= count; ++k) data[k] = random();
      stream.copies.push_back({0x4000 + index, count, static_cast<uint32_t>(stream.words.size() + 2), false});
      writer.Command(0x2D, data);
    } else {
      const uint32_t source = (kSource + 4 * sourceAt) | 0xA0000000;
      for (uint32_t k = 0; k < count; ++k) kernel::StoreBig32(gpu::PhysicalHost(kSource + 4 * (sourceAt + k)), random());
      stream.copies.push_back({0x4000 + index, count, sourceAt, true});
      writer.Command(0x2F, {source, index, count});
      sourceAt = (sourceAt + count) % (1u << 18);
    }
    stream.dataBytes += 4 * stream.copies.back().count;
    ++stream.packets;
  }
  return stream;
}

Stream Frame() {
  Stream stream;
  pm4::Writer writer(stream.words, pm4::ByteOrder::kGuest);
  for (uint32_t draw = 0; draw < 2000; ++draw) {
    writer.Registers(0x2080, {draw, 1, 2});
    writer.Registers(0x2100 + draw % 64, {draw});
    writer.Command(0x2D, {(draw * 8) % 0x400, 1, 2, 3, 4, 5, 6, 7, 8});
    writer.Command(0x36, {0x84});
    stream.packets += 4;
    if (draw % 100 == 99) {
      writer.Command(0x3D, {(kFences + 4 * (draw % 16)) | 2, draw});
      writer.Command(0x58, {0x80000014, (kFences + 0x40) | 2, 0});
      stream.packets += 2;
    }
  }
  writer.Registers(0x4800, {0, 0, 0, 0, 0, 0});
  writer.Command(0x64, {0x53574150, 0, 1280, 720});
  stream.packets += 2;
  return stream;
}

gpu::Reader Load(const Stream& stream) {
  std::memcpy(gpu::PhysicalHost(kBuffer), stream.words.data(), 4 * stream.words.size());
  return gpu::Reader::ForRing(gpu::PhysicalHost(kBuffer), kBufferBytes, 0, static_cast<uint32_t>(4 * stream.words.size()));
}

double ReaderSeconds(const Stream& stream, int rounds) { return bench_support::ReaderSeconds(Load(stream), rounds); }

double MemcpySeconds(const Stream& stream, int rounds) {
  Load(stream);
  const auto* ring = reinterpret_cast<const uint32_t*>(gpu::PhysicalHost(kBuffer));
  const auto* source = reinterpret_cast<const uint32_t*>(gpu::PhysicalHost(kSource));
  std::vector<uint32_t> file(gpu::kRegisterCount);
  const auto start = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (const Stream::Copy& copy : stream.copies)
      std::memcpy(file.data() + copy.first, (copy.fromMemory ? source : ring) + copy.sourceDword, 4 * copy.count);
    benchmark::DoNotOptimize(file.data());
    benchmark::ClobberMemory();
  }
  return Seconds(start);
}

double WalkSeconds(const Stream& stream, int rounds) { return bench_support::BareWalkSeconds(Load(stream), rounds); }

template <typename F>
double Best(int runs, F f) {
  double best = 1e30;
  for (int k = 0; k < runs; ++k) best = std::min(best, f());
  return best;
}

using bench_support::Of;
using bench_support::Percentiles;

// A thread running WAIT_REG_MEM on `word` >= k followed by a MEM_WRITE of k to `done`, k = 1,
// 2, ...; the sample stores k after `gapUs` of waiting and times until `done` shows it.
class WaitLoop {
 public:
  WaitLoop() : thread_([this] { Run(); }) {}
  ~WaitLoop() {
    stop_.store(true);
    Release(~0u);
    thread_.join();
  }
  double Sample(int64_t gapUs) {
    const uint32_t k = ++next_;
    while (started_.load(std::memory_order_acquire) != k) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    const auto start = Clock::now();
    Release(k);
    while (Load(kDone) != k) {
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }

 private:
  static constexpr uint32_t kWord = kFences + 0x100;
  static constexpr uint32_t kDone = kFences + 0x104;
  static constexpr uint32_t kPackets = kFences + 0x1000;
  static uint32_t Load(uint32_t at) {
    return __builtin_bswap32(std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(gpu::PhysicalHost(at))).load());
  }
  static void Release(uint32_t k) {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(gpu::PhysicalHost(kWord))).store(__builtin_bswap32(k));
  }
  void Run() {
    gpu::MarkCommandProcessorThread();
    PPCContext context{};
    for (uint32_t k = 1; !stop_.load(); ++k) {
      std::vector<uint32_t> words;
      pm4::Writer writer(words, pm4::ByteOrder::kGuest);
      writer.Command(0x3C, {0x15, kWord | 2, k, 0xFFFFFFFF, 0});  // >=: the last release ends any wait
      writer.Command(0x3D, {kDone | 2, k});
      std::memcpy(gpu::PhysicalHost(kPackets), words.data(), 4 * words.size());
      gpu::Reader reader = gpu::Reader::ForRing(gpu::PhysicalHost(kPackets), 0x1000, 0, 4 * words.size());
      started_.store(k, std::memory_order_release);
      if (stop_.load()) break;
      reader.ExecutePackets(context);
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> started_{0};
  uint32_t next_ = 0;
  std::thread thread_;
};

}  // namespace

int main() {
  gpu::ResetForTesting(true);
  for (bool fromMemory : {false, true}) {
    const Stream uploads = ConstantUploads(fromMemory);
    constexpr int kRounds = 100;
    ReaderSeconds(uploads, 2);
    const double reader = Best(3, [&] { return ReaderSeconds(uploads, kRounds); });
    const double copy = Best(3, [&] { return MemcpySeconds(uploads, kRounds); });
    std::printf("constant uploads, %s of 16-256 constants: reader %.0f MB/s, memcpy %.0f MB/s (%.2fx memcpy, goal >= "
                "0.4x)\n",
                fromMemory ? "LOAD_ALU_CONSTANT" : "SET_CONSTANT", uploads.dataBytes * kRounds / reader / 1e6,
                uploads.dataBytes * kRounds / copy / 1e6, copy / reader);
  }
  {
    const Stream frame = Frame();
    constexpr int kRounds = 50;
    ReaderSeconds(frame, 2);
    const double reader = Best(3, [&] { return ReaderSeconds(frame, kRounds); });
    const double walk = Best(3, [&] { return WalkSeconds(frame, kRounds); });
    std::printf("frame-like stream (2,000 draws): %.1f ns/packet, bare walk %.1f ns/packet (%.2fx the walk's time, "
                "goal <= 4x); one frame %.3f ms against 16.7 ms at 60 fps (goal < 0.5 ms)\n",
                reader / kRounds / frame.packets * 1e9, walk / kRounds / frame.packets * 1e9, reader / walk,
                reader / kRounds * 1e3);
  }
  {
    WaitLoop loop;
    std::vector<double> early, late, yieldRef, sleepRef;
    {
      bench_support::Poller yielding(false);
      for (int k = 0; k < 2000; ++k) {
        early.push_back(loop.Sample(500));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        yieldRef.push_back(yielding.Sample());
      }
    }
    {
      bench_support::Poller sleeping(true);
      for (int k = 0; k < 150; ++k) {
        late.push_back(loop.Sample(10'000));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sleepRef.push_back(sleeping.Sample());
      }
    }
    const Percentiles e = Of(early), y = Of(yieldRef), l = Of(late), s = Of(sleepRef);
    std::printf("WAIT_REG_MEM release, within 2 ms: p50 %.1f us p99 %.1f us, sched_yield poller p50 %.1f us p99 %.1f "
                "us (p50 %.2fx, goal <= 1.5x)\n",
                e.p50, e.p99, y.p50, y.p99, e.p50 / y.p50);
    std::printf("WAIT_REG_MEM release, after 10 ms: p50 %.0f us p99 %.0f us, 1 ms sleeping poller p50 %.0f us p99 %.0f "
                "us (p99 %.2fx, goal <= 1.1x)\n",
                l.p50, l.p99, s.p50, s.p99, l.p99 / s.p99);
  }
  return 0;
}
