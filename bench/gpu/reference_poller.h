#pragma once
// A reference for the command processor's latencies: a thread that polls a request word,
// yielding or sleeping 1 ms between looks, and answers each request.
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace bench_support {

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
