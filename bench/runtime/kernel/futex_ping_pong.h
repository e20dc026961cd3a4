#pragma once
// The raw reference of the kernel benchmarks: a ping-pong between two threads over binary
// semaphores on private futex words.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace bench {

inline long Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value,
                 nullptr, nullptr, 0);
}

// A binary semaphore on one futex word.
struct FutexSignal {
  std::atomic<uint32_t> word{0};
  void Set() {
    word.store(1, std::memory_order_release);
    Futex(&word, FUTEX_WAKE, 1);
  }
  void Wait() {
    for (;;) {
      uint32_t expected = 1;
      if (word.compare_exchange_strong(expected, 0, std::memory_order_acquire)) return;
      Futex(&word, FUTEX_WAIT, 0);
    }
  }
};

// One-way wake latency in ns over `round_trips` round trips.
inline double FutexPingPongNs(int round_trips) {
  FutexSignal ping, pong;
  std::thread partner([&] {
    for (int i = 0; i < round_trips; ++i) {
      ping.Wait();
      pong.Set();
    }
  });
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < round_trips; ++i) {
    ping.Set();
    pong.Wait();
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                  .count();
  partner.join();
  return ns / (2.0 * round_trips);
}

}  // namespace bench
