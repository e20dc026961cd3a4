#include "patches/fence_wait.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "runtime/cpu/backoff.h"
#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/guest_code.h"
#include "runtime/cpu/suspend_gate.h"

PPC_FUNC(__imp__sub_826E0088);

namespace patches {
namespace {

constexpr int64_t kWindowNs = 1'000'000'000;

int64_t HostNow() { return cpu::HostMonotonicNs(); }

bool g_log_on = std::getenv("DFMNW_LOG_D3D_WAIT") != nullptr;
// Fixed for the run; read once, off the poll's path.
const bool g_sleeping_backoff = cpu::BackoffSleepEnabled(cpu::BackoffRow::kGpuWait);
int64_t (*g_now_ns)() = HostNow;
// One thread waits at a time; atomics keep a second one harmless.
std::atomic<uint64_t> g_polls{0};
std::atomic<int64_t> g_window_start{0};

// The big-endian word at a guest address; 0 for a null pointer or a word that would run past
// the end of the 4 GB space: the chain is the game's, and a diagnostic must not fault on it.
uint32_t WordAt(uint8_t* base, uint64_t address) {
  if (address == 0 || address > 0xFFFFFFFCull) return 0;
  return ppc::LoadBig<uint32_t>(base, static_cast<uint32_t>(address));
}

[[gnu::noinline, gnu::cold]] void NotePoll(const PPCContext& ctx, uint8_t* base) {
  const uint64_t polls = g_polls.fetch_add(1, std::memory_order_relaxed) + 1;
  const int64_t now = g_now_ns();
  const int64_t start = g_window_start.load(std::memory_order_relaxed);
  if (start == 0) {
    g_window_start.store(now, std::memory_order_relaxed);
    return;
  }
  if (now - start <= kWindowNs) return;
  const FenceChain chain = ReadFenceChain(base, ctx.r3.u32);
  std::fprintf(stderr,
               "[d3dwait] %llu polls/s (lr %08X) | counter at %08X = %08X, issued %08X, last seen %08X\n",
               static_cast<unsigned long long>(polls), static_cast<uint32_t>(ctx.lr), chain.counter_at,
               chain.counter, chain.issued, chain.last_seen);
  g_polls.store(0, std::memory_order_relaxed);
  g_window_start.store(now, std::memory_order_relaxed);
}

}  // namespace

FenceChain ReadFenceChain(uint8_t* base, uint32_t device) {
  FenceChain chain;
  if (device != 0) chain.last_seen = WordAt(base, uint64_t{device} + 8);
  const uint32_t x = WordAt(base, device);
  if (x == 0) return chain;
  chain.counter_at = WordAt(base, uint64_t{x} + kFenceCounterPointer);
  chain.counter = WordAt(base, chain.counter_at);
  chain.issued = WordAt(base, uint64_t{x} + kFenceIssued);
  return chain;
}

void SetFenceLogForTesting(bool on, int64_t (*now_ns)()) {
  g_log_on = on;
  g_now_ns = now_ns != nullptr ? now_ns : HostNow;
  g_polls = 0;
  g_window_start = 0;
}

void BackOffD3DWait() {
  cpu::BackoffSleep0();
  // The sleeping back-off is off in this build, so the loop never sleeps between polls.
  if (g_sleeping_backoff) cpu::BackoffSleepUs(cpu::BackoffRow::kGpuWait, 0);
}

void WaitD3DFence(PPCContext& ctx, uint8_t* base) {
  if (cpu::g_gate_suspended.load(std::memory_order_acquire) != 0) cpu::WaitWhileSuspended();
  if (g_log_on) NotePoll(ctx, base);
  BackOffD3DWait();
  __imp__sub_826E0088(ctx, base);
}

}  // namespace patches

PPC_FUNC(sub_826E0088) { patches::WaitD3DFence(ctx, base); }
