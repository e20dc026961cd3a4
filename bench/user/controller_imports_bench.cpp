// XamInputGetState per call, through its guest entry on guest memory: on one thread, then on
// four threads calling together while a fifth publishes at 60 Hz as input::Update does. The
// reference, in the same run, is an uncontended std::mutex lock and unlock around a 16-byte
// copy. Goal: at most 3x the reference on one thread; the p99 under contention is printed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/memory.h"
#include "user/input.h"

DFMNW_DECLARE_IMPORT(XamInputGetState)

namespace {

constexpr int kSamples = 20000;
constexpr int kBatch = 32;  // calls a sample, so the clock's own cost stays small

struct Figures {
  double p50, p99;  // ns a call
};

template <typename Call>
Figures Measure(Call&& call) {
  std::vector<double> ns(kSamples);
  for (int i = 0; i < 1000; ++i) call();
  for (double& sample : ns) {
    const int64_t start = platform::MonotonicNs();
    for (int i = 0; i < kBatch; ++i) call();
    sample = static_cast<double>(platform::MonotonicNs() - start) / kBatch;
  }
  std::sort(ns.begin(), ns.end());
  return {ns[ns.size() / 2], ns[ns.size() * 99 / 100]};
}

struct Reader {
  uint32_t record;
  PPCContext ctx{};
  void operator()() {
    ctx.r3.u64 = 0;
    ctx.r4.u64 = 0;
    ctx.r5.u64 = record;
    imports::XamInputGetState(ctx, kernel::g_guest_memory.base);
  }
};

}  // namespace

int main() {
  if (kernel::g_guest_memory.base == nullptr) {
    std::fprintf(stderr, "no guest memory\n");
    return 1;
  }
  {
    std::lock_guard lock(input::StateMutex);
    input::Player1().ready = true;
  }
  input::PadState pad;
  pad.buttons = input::kButtonA;
  input::PublishPlayer1(pad, 0, false);

  std::mutex reference_mutex;
  alignas(16) uint8_t source[16] = {1, 2, 3};
  alignas(16) uint8_t target[16];
  const Figures reference = Measure([&] {
    std::lock_guard lock(reference_mutex);
    std::memcpy(target, source, 16);
    asm volatile("" : : "r"(target) : "memory");
  });
  Reader single{kernel::ArenaAllocate(16, 16)};
  const Figures alone = Measure(single);
  std::printf("XamInputGetState, one thread      p50 %6.1f ns p99 %6.1f ns | mutex + 16-byte "
              "copy p50 %6.1f ns | %.2fx (goal <= 3x)\n",
              alone.p50, alone.p99, reference.p50, alone.p50 / reference.p50);

  std::atomic<bool> done{false};
  std::thread publisher([&] {
    int pass = 0;
    while (!done.load()) {
      input::PadState next;
      next.lx = static_cast<int16_t>(++pass);
      input::PublishPlayer1(next, pass, false);
      std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
  });
  std::vector<Figures> figures(4);
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      Reader reader{0};
      {
        static std::mutex arena;
        std::lock_guard lock(arena);
        reader.record = kernel::ArenaAllocate(16, 16);
      }
      figures[r] = Measure(reader);
    });
  }
  for (std::thread& t : readers) t.join();
  done = true;
  publisher.join();
  double p50 = 0, p99 = 0;
  for (const Figures& f : figures) {
    p50 = std::max(p50, f.p50);
    p99 = std::max(p99, f.p99);
  }
  std::printf("XamInputGetState, four threads    p50 %6.1f ns p99 %6.1f ns (the slowest "
              "reader's) | %.2fx the reference\n",
              p50, p99, p50 / reference.p50);
  return 0;
}
