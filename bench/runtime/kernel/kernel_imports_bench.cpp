// The kernel imports the game calls most, each against its host counterpart in the same run:
// critical-section enter and leave against pthread_mutex (uncontended, and four threads
// contending), a semaphore ping-pong between two threads through the imports against the raw
// futex ping-pong, and KeTlsGetValue through its entry against pthread_getspecific.

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/runtime/kernel/futex_ping_pong.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/imports_brindle.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"

// Times pairs of equivalent loops, one through the kernel's functions and one through the host's,
// and prints the ratio of each pair. Critical sections are called directly with a register
// context, while the semaphore and thread-local calls go through entry points that take arguments
// and return results in registers. main sets up the runtime heaps before it allocates from the
// arena, then runs the comparisons one after another, with the same section and mutex in the
// uncontended and contended runs.
DFMNW_DECLARE_IMPORT(NtCreateSemaphore)
DFMNW_DECLARE_IMPORT(NtReleaseSemaphore)
DFMNW_DECLARE_IMPORT(NtWaitForSingleObjectEx)
DFMNW_DECLARE_IMPORT(KeTlsAlloc)
DFMNW_DECLARE_IMPORT(KeTlsSetValue)
DFMNW_DECLARE_IMPORT(KeTlsGetValue)

namespace {

using Clock = std::chrono::steady_clock;

double Elapsed(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

uint8_t* Base() { return kernel::g_guest_memory.base; }

PPCContext Tagged(uint32_t tag) {
  PPCContext ctx{};
  ctx.r13.u64 = tag;
  return ctx;
}

constexpr int kPairs = 5'000'000;

// ns per enter + leave pair, one thread.
double SectionPairNs(kernel::Required<uint8_t> section) {
  PPCContext ctx = Tagged(0x7F001000);
  auto start = Clock::now();
  for (int i = 0; i < kPairs; ++i) {
    kernel::RtlEnterCriticalSection(ctx, section);
    // Stops the compiler from carrying memory values across the held region; the mutex loop has
    // the same barrier, so both pay alike.
    benchmark::ClobberMemory();
    kernel::RtlLeaveCriticalSection(ctx, section);
  }
  return Elapsed(start) / kPairs;
}

double MutexPairNs(pthread_mutex_t* mutex) {
  auto start = Clock::now();
  for (int i = 0; i < kPairs; ++i) {
    pthread_mutex_lock(mutex);
    benchmark::ClobberMemory();
    pthread_mutex_unlock(mutex);
  }
  return Elapsed(start) / kPairs;
}

constexpr int kContenders = 4;
constexpr int kContendedRounds = 500'000;

// Regions per second with four threads around a short region (a few shared-counter updates).
template <typename Enter, typename Leave>
double ContendedPerSecond(Enter enter, Leave leave) {
  // Volatile makes each update a real load and store. The increments aren't atomic and rely on the
  // caller's lock for exclusion.
  volatile uint64_t shared[4] = {};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // Thread start-up and joining fall inside the timed span for both locks; 2,000,000 regions in
  // 0.1 s come out as 20 million a second.
  auto start = Clock::now();
  for (int t = 0; t < kContenders; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      // Spins until all four threads have arrived, so that none gets through its rounds before the
      // others exist.
      while (ready.load() < kContenders) {
      }
      for (int i = 0; i < kContendedRounds; ++i) {
        enter(t);
        for (auto& word : shared) word = word + 1;
        leave(t);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return kContenders * double(kContendedRounds) / (Elapsed(start) * 1e-9);
}

constexpr int kRoundTrips = 20'000;

// Arguments fill r3 upwards and the result is read back from r3: {out, 0, 0, 1} sets r3 to out and
// r6 to 1. Registers without an argument stay zero, and at most eight arguments fit the table.
uint32_t CallEntry(PPCFunc* entry, std::initializer_list<uint32_t> arguments) {
  PPCContext ctx{};
  PPCRegister* registers[8] = {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6,
                               &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10};
  unsigned i = 0;
  for (uint32_t argument : arguments) registers[i++]->u64 = argument;
  entry(ctx, Base());
  return ctx.r3.u32;
}

// Round trips per second of two threads handing two semaphores back and forth.
double SemaphoreRoundTripsPerSecond() {
  uint32_t out = kernel::ArenaAllocate(8, 8);
  // Both semaphores start at 0 with a limit of 1. Each release is consumed before the same
  // semaphore is released again, so the count stays within that limit.
  CallEntry(imports::NtCreateSemaphore, {out, 0, 0, 1});
  CallEntry(imports::NtCreateSemaphore, {out + 4, 0, 0, 1});
  uint32_t ping = kernel::LoadBig32(kernel::HostAddress(out));
  uint32_t pong = kernel::LoadBig32(kernel::HostAddress(out + 4));
  std::thread partner([&] {
    for (int i = 0; i < kRoundTrips; ++i) {
      CallEntry(imports::NtWaitForSingleObjectEx, {ping, 0, 0, 0});
      CallEntry(imports::NtReleaseSemaphore, {pong, 1, 0});
    }
  });
  auto start = Clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    // This thread has to release first: the partner begins by waiting on ping, and two waits would
    // block for good. A release made before the partner is waiting is kept in the count.
    CallEntry(imports::NtReleaseSemaphore, {ping, 1, 0});
    CallEntry(imports::NtWaitForSingleObjectEx, {pong, 0, 0, 0});
  }
  double seconds = Elapsed(start) * 1e-9;
  partner.join();
  return kRoundTrips / seconds;
}

constexpr int kGets = 20'000'000;

double TlsGetNs(uint32_t index) {
  PPCContext ctx{};
  uint64_t sum = 0;
  auto start = Clock::now();
  for (int i = 0; i < kGets; ++i) {
    // r3 carries the index in and the value out, so it has to be set again for each call;
    // otherwise the stored 42 would be the next index.
    ctx.r3.u64 = index;
    imports::KeTlsGetValue(ctx, Base());
    sum += ctx.r3.u32;
  }
  benchmark::DoNotOptimize(sum);
  return Elapsed(start) / kGets;
}

double PthreadGetNs(pthread_key_t key) {
  uint64_t sum = 0;
  auto start = Clock::now();
  for (int i = 0; i < kGets; ++i) {
    sum += reinterpret_cast<uintptr_t>(pthread_getspecific(key));
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sum);
  return Elapsed(start) / kGets;
}

}  // namespace

int main() {
  kernel::InitRuntimeHeaps();
  auto* section = kernel::HostAddress(kernel::ArenaAllocate(28, 8));
  kernel::InitCriticalSectionAndSpinCount(section, 0);
  kernel::Required<uint8_t> record{section};
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;

  double section_ns = SectionPairNs(record);
  double mutex_ns = MutexPairNs(&mutex);
  std::printf("critical section enter+leave, uncontended: %.2f ns, pthread_mutex %.2f ns, "
              "ratio %.2fx (goal <= 1.5x)\n",
              section_ns, mutex_ns, section_ns / mutex_ns);

  // Each thread's record made once, as a guest thread has one.
  std::vector<PPCContext> contexts;
  // The tags run from 0x7F010000 to 0x7F013000. The vector is full before any contending thread
  // starts, so the contexts don't move while in use.
  for (int t = 0; t < kContenders; ++t) contexts.push_back(Tagged(0x7F010000 + 0x1000 * t));
  double section_rate = ContendedPerSecond(
      [&](int t) { kernel::RtlEnterCriticalSection(contexts[t], record); },
      [&](int t) { kernel::RtlLeaveCriticalSection(contexts[t], record); });
  double mutex_rate = ContendedPerSecond([&](int) { pthread_mutex_lock(&mutex); },
                                         [&](int) { pthread_mutex_unlock(&mutex); });
  std::printf("critical section, %d threads contending: %.2f M regions/s, pthread_mutex %.2f M/s, "
              "ratio %.2fx (goal >= 0.7x)\n",
              kContenders, section_rate * 1e-6, mutex_rate * 1e-6, section_rate / mutex_rate);

  double semaphore_rate = SemaphoreRoundTripsPerSecond();
  // The futex helper gives one-way time, so a round trip is twice that: 2,500 ns one way makes
  // 200,000 round trips a second.
  double futex_rate = 1e9 / (2.0 * bench::FutexPingPongNs(kRoundTrips));
  std::printf("semaphore ping-pong through the imports: %.0f round trips/s, raw futex %.0f/s, "
              "ratio %.2fx (goal >= 0.5x)\n",
              semaphore_rate, futex_rate, semaphore_rate / futex_rate);

  // Both values are set and read on this one thread, since a thread-local value belongs to the
  // thread that stored it.
  uint32_t index = CallEntry(imports::KeTlsAlloc, {});
  CallEntry(imports::KeTlsSetValue, {index, 42});
  pthread_key_t key;
  pthread_key_create(&key, nullptr);
  pthread_setspecific(key, reinterpret_cast<void*>(uintptr_t{42}));
  double tls_ns = TlsGetNs(index);
  double pthread_ns = PthreadGetNs(key);
  std::printf("KeTlsGetValue through its entry: %.2f ns, pthread_getspecific %.2f ns, ratio "
              "%.2fx (goal <= 2x)\n",
              tls_ns, pthread_ns, tls_ns / pthread_ns);
  return 0;
}
