// The timeline recorder's cost an event inside its window with 8 threads recording, against
// the same 8 threads each doing one monotonic clock read and one atomic increment of a shared
// counter in the same run (goal: at most 1.3x); and the cost of an armed site before the window.
// The window's start is read before main, so the benchmark runs itself again with
// DFMNW_TIMELINE set, in a folder without "build/" (no file is written).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "diagnostics/timeline.h"
#include "platform/clock.h"

namespace {

constexpr int kThreads = 8;
constexpr int kEventsEach = 100'000;  // 800,000 events: within the buffer and the window
constexpr int64_t kStartNs = 1'000'000'000;

template <typename Body>
double NsPerEvent(Body body) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<int64_t> spent(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) {
      }
      const int64_t begin = platform::MonotonicNs();
      for (int i = 0; i < kEventsEach; ++i) body(i);
      spent[t] = platform::MonotonicNs() - begin;
    });
  }
  while (ready.load() < kThreads) {
  }
  go = true;
  for (auto& thread : threads) thread.join();
  return static_cast<double>(*std::max_element(spent.begin(), spent.end())) / kEventsEach;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DFMNW_TIMELINE") == nullptr) {
    setenv("DFMNW_TIMELINE", "1", 1);
    execv("/proc/self/exe", argv);
    return 1;
  }
  const auto folder = std::filesystem::temp_directory_path() / ("timeline-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  if (chdir(folder.c_str()) != 0) return 1;
  const int64_t base = platform::MonotonicNs();

  // Armed, before the window: a clock read and a comparison.
  int64_t before = 0;
  constexpr int kBefore = 2'000'000;
  {
    const int64_t begin = platform::MonotonicNs();
    for (int i = 0; i < kBefore; ++i) {
      if (diag::TimelineArmed) diag::TimelineRecord(diag::kTimelineSwap, i);
    }
    before = platform::MonotonicNs() - begin;
  }
  std::atomic<uint64_t> shared{0};
  const double reference = NsPerEvent([&](int) {
    const int64_t now = platform::MonotonicNs();
    shared.fetch_add(1, std::memory_order_relaxed);
    asm volatile("" : : "r"(now));
  });
  // Into the window (it opens 1 s after the program started).
  while (platform::MonotonicNs() - base < kStartNs + 10'000'000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  diag::TimelineRecord(diag::kTimelineSwap, 0);  // the first event makes the buffer
  const double recording = NsPerEvent([](int i) { diag::TimelineRecord(diag::kTimelineInterrupt, i); });
  std::printf("timeline, 8 threads in the window %6.1f ns an event against clock read + shared "
              "increment %6.1f ns (%.2fx, goal <= 1.3x)\n",
              recording, reference, recording / reference);
  std::printf("timeline, armed before the window %6.1f ns a site\n",
              static_cast<double>(before) / kBefore);
  std::filesystem::remove_all(folder);
  return 0;
}
