#pragma once
// What the command processor's benchmarks share: timed reader runs, the bare walk over a ring, the
// percentiles of latency samples, and a poller thread to compare waits with.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "gpu/reader.h"

namespace bench_support {

// Seconds for `rounds` runs of the packet reader over its stretch.
inline double ReaderSeconds(const gpu::Reader& loaded, int rounds) {
  PPCContext context{};
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    gpu::Reader reader = loaded;
    reader.ExecutePackets(context);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds for `rounds` walks over the reader's stretch that read each header, swap it and
// skip its data, doing nothing else.
inline double BareWalkSeconds(const gpu::Reader& loaded, int rounds) {
  uint64_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    gpu::Reader reader = loaded;
    while (reader.readOffset != reader.endOffset) {
      const uint32_t header = reader.Read();
      sum += header;
      if (header != 0) {
        const uint32_t type = header >> 30;
        reader.Skip(type == 1 ? 2 : type == 2 ? 0 : ((header >> 16) & 0x3FFF) + 1);
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Percentiles {
  double p50, p99;
};
inline Percentiles Of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// A reference poller: yielding, or sleeping 1 ms between looks, answering each request.
class Poller {
 public:
  explicit Poller(bool sleeps) : thread_([this, sleeps] { Run(sleeps); }) {}
  ~Poller() {
    stop_.store(true);
    thread_.join();
  }
  // Latency in us from a request to its answer.
  double Sample() {
    const uint32_t s = ++last_;
    const auto start = std::chrono::steady_clock::now();
    request_.store(s, std::memory_order_release);
    while (answer_.load(std::memory_order_acquire) != s) {
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  void Run(bool sleeps) {
    uint32_t seen = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
      const uint32_t now = request_.load(std::memory_order_acquire);
      if (now != seen) {
        seen = now;
        answer_.store(now, std::memory_order_release);
      } else if (sleeps) {
        timespec ms{0, 1'000'000};
        nanosleep(&ms, nullptr);
      } else {
        sched_yield();
      }
    }
  }
  std::atomic<uint32_t> request_{0}, answer_{0};
  std::atomic<bool> stop_{false};
  uint32_t last_ = 0;
  std::thread thread_;
};

}  // namespace bench_support
