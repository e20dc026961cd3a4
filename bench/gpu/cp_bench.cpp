// The command processor with the renderer off, each figure against a reference measured in
// the same run:
// - register runs: MB/s of register data through the reader for type-0 runs of 16 to 256
//   constants, against memcpy of the same bytes (goal >= 0.4x), and the per-register path on
//   the same runs (a child run with DFMNW_CP_OPT=0, read before main; goal: bulk >= 5x it);
// - mixed packets: packets per second for short runs, pairs, fillers and zeros, against a bare
//   walk over the same ring (goal: at most 3x the walk's time);
// - latency from a write-pointer store to the write-back: hot (packets 100 us apart) against
//   a sched_yield poller (p50 goal <= 1.5x), cold (20 ms apart) against a 1 ms nanosleep
//   poller (p99 goal <= 1.1x).

#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gpu/command_processor.h"
#include "gpu/guest_words.h"
#include "gpu/options.h"
#include "gpu/reader.h"
#include "gpu/register_file.h"
#include "gpu/testing.h"
#include "runtime/kernel/runtime_heaps.h"
#include "tests/support/child_process.h"
#include "tools/pm4/pm4_builder.h"
#include "bench/gpu/cp_references.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBuffer = 0x18000000;  // physical
constexpr uint32_t kBufferBytes = 1u << 20;

struct Stream {
  std::vector<uint32_t> words;  // guest order
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // first, count (register runs only)
  uint64_t dataBytes = 0;
  uint64_t packets = 0;
};

Stream RegisterRuns() {
  Stream stream;
  pm4::Writer writer(stream.words, pm4::ByteOrder::kGuest);
  std::mt19937 random(5);
  while (true) {
    const uint32_t count = 16 + random() % 241;
    if ((stream.words.size() + count + 1) * 4 >= kBufferBytes) break;
    const uint32_t first = 0x4000 + random() % (0x4900 - count - 0x4000);
    std::vector<uint32_t> values(count);
    for (uint32_t& value : values) value = random();
    writer.Registers(first, values);
    stream.runs.push_back({first, count});
    stream.dataBytes += 4 * count;
    ++stream.packets;
  }
  return stream;
}

Stream MixedPackets() {
  Stream stream;
  pm4::Writer writer(stream.words, pm4::ByteOrder::kGuest);
  std::mt19937 random(9);
  while ((stream.words.size() + 8) * 4 < kBufferBytes) {
    switch (random() % 4) {
      case 0: writer.Registers(0x2000 + random() % 0x100, {1, 2, 3}); break;
      case 1: writer.Pair(0x200 + random() % 0x100, 4, 0x300 + random() % 0x100, 5); break;
      case 2: writer.Nop(); break;
      default: writer.Word(0);
    }
    ++stream.packets;
  }
  return stream;
}

gpu::Reader Load(const Stream& stream) {
  std::memcpy(gpu::PhysicalHost(kBuffer), stream.words.data(), 4 * stream.words.size());
  const uint32_t end = static_cast<uint32_t>(4 * stream.words.size());
  return gpu::Reader::ForRing(gpu::PhysicalHost(kBuffer), kBufferBytes, 0, end);
}

// Seconds for `rounds` passes of the reader over the stream.
double ReaderSeconds(const Stream& stream, int rounds) { return bench_support::ReaderSeconds(Load(stream), rounds); }

// The best of three runs, as for the reference.
double RegisterRunMBps(int rounds) {
  const Stream stream = RegisterRuns();
  double best = 0;
  for (int run = 0; run < 3; ++run) best = std::max(best, stream.dataBytes * rounds / ReaderSeconds(stream, rounds) / 1e6);
  return best;
}

// memcpy of each run's data, from the same ring in guest memory, into a register array, as a
// copy without any reader would.
double MemcpyMBps(int rounds) {
  const Stream stream = RegisterRuns();
  Load(stream);
  const auto* ring = reinterpret_cast<const uint32_t*>(gpu::PhysicalHost(kBuffer));
  std::vector<uint32_t> file(gpu::kRegisterCount);
  double best = 0;
  for (int run = 0; run < 3; ++run) {
  const auto start = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    size_t at = 0;
    for (const auto& [first, count] : stream.runs) {
      std::memcpy(file.data() + first, ring + at + 1, 4 * count);
      at += count + 1;
    }
    benchmark::DoNotOptimize(file.data());
    benchmark::ClobberMemory();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  best = std::max(best, stream.dataBytes * rounds / seconds / 1e6);
  }
  return best;
}

double WalkSeconds(const Stream& stream, int rounds) { return bench_support::BareWalkSeconds(Load(stream), rounds); }

using bench_support::Of;
using bench_support::Percentiles;

// Latency in us of "dfmnw-cp" from a write-pointer store to its write-back, for one
// one-register packet.
double CommandProcessorSample() {
  static uint32_t writePointer = 0;
  static uint32_t value = 0;
  auto& writeBack = *reinterpret_cast<uint32_t*>(gpu::PhysicalHost(0x17F00000));
  std::vector<uint32_t> words;
  pm4::Writer(words, pm4::ByteOrder::kGuest).Registers(0x100, {++value});
  std::memcpy(gpu::PhysicalHost(kBuffer) + 4 * writePointer, words.data(), 8);
  writePointer = (writePointer + 2) % (kBufferBytes / 4);
  const uint32_t expected = __builtin_bswap32(writePointer);
  const auto start = Clock::now();
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(gpu::MirrorWord(gpu::kRegWritePointer)))
      .store(expected, std::memory_order_release);
  while (std::atomic_ref<uint32_t>(writeBack).load(std::memory_order_acquire) != expected) {
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Samples `gapUs` apart, the command processor's and the poller's alternating, so both see the
// same load on the machine.
void Latencies(int samples, int64_t gapUs, bool sleeps, std::vector<double>& cp, std::vector<double>& poller) {
  bench_support::Poller reference(sleeps);
  for (int s = 0; s < samples; ++s) {
    std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    cp.push_back(CommandProcessorSample());
    std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    poller.push_back(reference.Sample());
  }
}

}  // namespace

int main(int argc, char** argv) {
  gpu::ResetForTesting(false);
  constexpr int kRounds = 200;
  if (argc > 1 && std::strcmp(argv[1], "--per-register") == 0) {
    std::printf("per-register %.1f\n", RegisterRunMBps(kRounds));
    return 0;
  }
  if (!(gpu::ReadCpOpt() & 1)) {
    std::fprintf(stderr, "run without DFMNW_CP_OPT: the bulk path is measured here\n");
    return 1;
  }

  const double bulk = RegisterRunMBps(10 * kRounds);
  const double copy = MemcpyMBps(10 * kRounds);
  double perRegister = 0;
  {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
      dup2(fds[1], 1);
      setenv("DFMNW_CP_OPT", "0", 1);
      execl("/proc/self/exe", "child", "--per-register", static_cast<char*>(nullptr));
      _exit(127);
    }
    const test_support::ChildOutput output = test_support::CollectChild(child, fds[0], fds[1]);
    std::sscanf(output.text.c_str(), "per-register %lf", &perRegister);
  }
  std::printf("register runs of 16-256 constants: bulk %.0f MB/s, memcpy %.0f MB/s (%.2fx memcpy, goal >= 0.4x); "
              "per-register %.0f MB/s (bulk %.1fx it, goal >= 5x)\n",
              bulk, copy, bulk / copy, perRegister, perRegister > 0 ? bulk / perRegister : 0.0);

  const Stream mixed = MixedPackets();
  ReaderSeconds(mixed, 2);
  const double readerSeconds = ReaderSeconds(mixed, kRounds / 4);
  const double walkSeconds = WalkSeconds(mixed, kRounds / 4);
  std::printf("mixed packets: reader %.1f M packets/s, bare walk %.1f M packets/s (%.2fx the walk's time, goal <= 3x)\n",
              mixed.packets * (kRounds / 4) / readerSeconds / 1e6, mixed.packets * (kRounds / 4) / walkSeconds / 1e6,
              readerSeconds / walkSeconds);

  kernel::InitRuntimeHeaps();
  gpu::ResetForTesting(false);
  std::memset(gpu::PhysicalHost(kBuffer), 0, kBufferBytes);
  gpu::EnableReadPointerWriteBack(0x17F00000, 0);
  gpu::InitializeRingBuffer(gpu::kPhysicalBase | kBuffer, 17);  // 1 MB
  std::vector<double> hotCp, hotPoller, coldCp, coldPoller;
  Latencies(3000, 100, false, hotCp, hotPoller);
  Latencies(150, 20'000, true, coldCp, coldPoller);
  const Percentiles hot = Of(hotCp), hotReference = Of(hotPoller);
  const Percentiles cold = Of(coldCp), coldReference = Of(coldPoller);
  std::printf("write-pointer latency, hot (100 us apart): dfmnw-cp p50 %.1f us p99 %.1f us, sched_yield poller p50 "
              "%.1f us p99 %.1f us (p50 %.2fx, goal <= 1.5x)\n",
              hot.p50, hot.p99, hotReference.p50, hotReference.p99, hot.p50 / hotReference.p50);
  std::printf("write-pointer latency, cold (20 ms apart): dfmnw-cp p50 %.0f us p99 %.0f us, 1 ms nanosleep poller p50 "
              "%.0f us p99 %.0f us (p99 %.2fx, goal <= 1.1x)\n",
              cold.p50, cold.p99, coldReference.p50, coldReference.p99, cold.p99 / coldReference.p99);
  return 0;
}
