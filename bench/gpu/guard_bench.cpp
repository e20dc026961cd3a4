// The write guard against outside references measured in the same run:
// - a write-fault round trip (watch a page, write it: fault, stamp, open) against the least any
//   handler over three views must do (protect the page read-only in the three views, write it,
//   a SIGSEGV handler that makes it read-write in the three views), on one and four threads;
// - WrittenSince over 64 MB with no write since the sequence, against std::any_of over the
//   range's 16,384 page stamps; and with one page written in the middle;
// - SnapshotRange of 64 MB that the CPU wrote since the last snapshot, against memcpy of the
//   same 64 MB between the same two buffers.

#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "gpu/guard/guard.h"
#include "gpu/guard/guard_internal.h"
#include "platform/crash_handlers.h"
#include "runtime/kernel/guest_memory.h"

namespace {

namespace guard = gpu::guard;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPhysical = 0xA0000000;
constexpr int kRoundTrips = 20000;
constexpr std::uint32_t kPagesPerThread = 64;
constexpr std::uint32_t k64MB = 64u << 20;

std::uint8_t* View(int view, std::uint32_t offset) {
  return kernel::g_guest_memory.base + kernel::kPhysicalViews[view] + offset;
}

void ProtectThreeViews(std::uint32_t offset, int flags) {
  for (int view = 0; view < 3; ++view) kernel::ProtectGuestMemory(View(view, offset), 4096, flags);
}

void BareHandler(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const auto start = reinterpret_cast<std::uintptr_t>(View(0, 0));
  ProtectThreeViews(static_cast<std::uint32_t>((address - start) & ~std::uintptr_t{4095}), 2);
}

// ns per round trip, `threads` threads each on pages of its own.
template <typename RoundTrip>
double RoundTripNs(int threads, std::uint32_t first_offset, RoundTrip round_trip) {
  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  std::vector<double> ns(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::uint32_t base = first_offset + static_cast<std::uint32_t>(t) * kPagesPerThread * 8192;
      ready.fetch_add(1);
      while (ready.load() < threads) {
      }
      const auto start = Clock::now();
      for (int i = 0; i < kRoundTrips; ++i) round_trip(base + (static_cast<std::uint32_t>(i) % kPagesPerThread) * 8192);
      ns[static_cast<std::size_t>(t)] = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    });
  }
  for (std::thread& worker : workers) worker.join();
  return *std::max_element(ns.begin(), ns.end()) / kRoundTrips;
}

void Write(std::uint32_t offset) { *reinterpret_cast<volatile std::uint32_t*>(View(0, offset)) = offset; }

void BareRoundTrip(std::uint32_t offset) {
  ProtectThreeViews(offset, 1);
  Write(offset);
}

void GuardRoundTrip(std::uint32_t offset) {
  guard::WatchRange(kPhysical + offset, 4096);
  Write(offset);
}

template <typename Body>
double BestNs(int repeats, Body body) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  guard::Init();

  // The bare handler first, with the guard's handlers not yet installed.
  struct sigaction bare = {};
  bare.sa_sigaction = BareHandler;
  bare.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &bare, nullptr);
  const double bare_one = RoundTripNs(1, 0x01000000, BareRoundTrip);
  const double bare_four = RoundTripNs(4, 0x01000000, BareRoundTrip);
  platform::InstallCrashHandlers(guard::OnHostFault, nullptr);
  const double guard_one = RoundTripNs(1, 0x02000000, GuardRoundTrip);
  const double guard_four = RoundTripNs(4, 0x02000000, GuardRoundTrip);
  std::printf("write-fault round trip, 1 thread: guard %.0f ns, bare three-view handler %.0f ns, ratio %.2fx (goal <= 1.3x)\n",
              guard_one, bare_one, guard_one / bare_one);
  std::printf("write-fault round trip, 4 threads: guard %.0f ns, bare three-view handler %.0f ns, ratio %.2fx (goal <= 2x)\n",
              guard_four, bare_four, guard_four / bare_four);

  // The stamp question over 64 MB at 0x04000000.
  const std::uint32_t range = 0x04000000;
  guard::NoteWrite(kPhysical + range, k64MB, 5, 0);
  const std::uint64_t since = guard::WriteSequence();
  volatile bool sink = false;
  constexpr int kQueries = 200;
  auto scan = [&] {
    for (int i = 0; i < kQueries; ++i) {
      const std::atomic<std::uint64_t>* stamps = guard::g.stamp + (range >> 12);
      sink = std::any_of(stamps, stamps + (k64MB >> 12),
                         [&](const std::atomic<std::uint64_t>& stamp) { return stamp.load(std::memory_order_relaxed) > since; });
    }
  };
  auto ask = [&] {
    for (int i = 0; i < kQueries; ++i) sink = guard::WrittenSince(kPhysical + range, k64MB, since);
  };
  const double scan_clean = BestNs(5, scan) / kQueries;
  const double ask_clean = BestNs(5, ask) / kQueries;
  std::printf("WrittenSince over 64 MB, nothing written since: guard %.0f ns, any_of over 16,384 stamps %.0f ns, %.1fx faster (goal >= 20x)\n",
              ask_clean, scan_clean, scan_clean / ask_clean);
  guard::NoteWrite(kPhysical + range + k64MB / 2, 4096, 5, 0);
  const double scan_one = BestNs(5, scan) / kQueries;
  const double ask_one = BestNs(5, ask) / kQueries;
  std::printf("WrittenSince over 64 MB, one page written in the middle: guard %.0f ns, any_of %.0f ns, %.1fx faster\n",
              ask_one, scan_one, scan_one / ask_one);

  // 64 MB snapshots at 0x08000000, written by the CPU (announced as a host write) between them.
  auto* shadow = static_cast<std::uint8_t*>(mmap(nullptr, kernel::kPhysicalSize, PROT_READ | PROT_WRITE,
                                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  guard::SetShadowMemory(shadow);
  const std::uint32_t snapshot = 0x08000000;
  std::memset(View(0, snapshot), 1, k64MB);
  std::uint64_t last = 0;
  guard::SnapshotRange(kPhysical + snapshot, k64MB, last);  // first copies: pages mapped in
  double snapshot_ns = 1e30;
  double protect_ns = 0;
  for (int i = 0; i < 5; ++i) {
    last = guard::WriteSequence();
    guard::BeforeHostWrite(View(0, snapshot), k64MB);
    std::memset(View(0, snapshot), i, k64MB);
    const std::uint64_t protect_before = guard::Statistics().protectNs;
    const auto start = Clock::now();
    guard::SnapshotRange(kPhysical + snapshot, k64MB, last);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (ns < snapshot_ns) {
      snapshot_ns = ns;
      protect_ns = static_cast<double>(guard::Statistics().protectNs - protect_before);
    }
  }
  const double memcpy_ns = BestNs(5, [&] { std::memcpy(shadow + snapshot, View(0, snapshot), k64MB); });
  std::printf("SnapshotRange of 64 MB written since: guard %.2f GB/s, memcpy %.2f GB/s, ratio %.2fx (goal >= 0.8x); "
              "write-protecting its pages took %.0f%% of it\n",
              k64MB / snapshot_ns, k64MB / memcpy_ns, memcpy_ns / snapshot_ns, 100 * protect_ns / snapshot_ns);
  return sink ? 0 : 0;
}
