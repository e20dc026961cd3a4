// WAIT_REG_MEM: polls a guest dword or a register until a comparison holds. It never times
// out, as on the console: a wait that can't end keeps the command processor here, where the
// stuck line and the hang report show it.

#include <sched.h>

#include <atomic>
#include <cstdio>

#include "diagnostics/timeline.h"
#include "gpu/cp_clock.h"
#include "gpu/diagnostics.h"
#include "gpu/executor.h"
#include "gpu/guest_words.h"
#include "gpu/options.h"
#include "gpu/pending_stores.h"
#include "gpu/register_file.h"
#include "gpu/renderer/renderer.h"
#include "gpu/type3_packet.h"
#include "platform/clock.h"
#include "runtime/cpu/suspend_gate.h"

namespace gpu {
namespace {

constexpr int kMaxRegMemLines = 40;

uint32_t Poll(bool memory, uint32_t pollWord) {
  if (memory) return ReadGuestWord(pollWord);
  if (pollWord == kRegCoherencyStatus) {
    // The game waits for its coherency request to be taken: the file's copy is cleared, the
    // mirror keeps what the game last saw.
    Registers().values[kRegCoherencyStatus] = 0;
    return 0;
  }
  return Registers().values[pollWord % kRegisterCount];
}

void PrintRegMemLine(bool memory, uint32_t pollWord, uint32_t function, uint32_t value, uint32_t mask,
                     uint32_t reference) {
  static std::atomic<int> printed{0};
  if (!LogRegMemOn() || printed.load() >= kMaxRegMemLines) return;
  printed.fetch_add(1);
  const FoundStore pending = memory ? FindPendingStore(pollWord) : FoundStore{};
  std::fprintf(stderr, "[regmem] %s %08X func %u value %08X mask %08X ref %08X pending %s%08X | last packets:\n",
               memory ? "mem" : "reg", pollWord, function, value, mask, reference, pending.found ? "" : "none ",
               pending.found ? pending.value : 0);
  PrintRecentPackets();
}

}  // namespace

void ExecuteWaitRegMem(const Type3Packet& packet) {
  const uint32_t info = packet[0];
  const uint32_t function = info & 7;
  const bool memory = (info >> 4) & 1;
  const uint32_t pollWord = packet[1];
  const uint32_t reference = packet[2];
  const uint32_t mask = packet[3];
  int64_t start = platform::MonotonicNs();
  uint64_t suspensions = cpu::SuspendCount();

  if (memory && SelfWaitsOn() && HoldWaits.load(std::memory_order_relaxed) == 0) {
    const FoundStore pending = FindPendingStore(pollWord);
    if (pending.found && CompareWaitValue(function, pending.value & mask, reference)) return;
  }

  WaitRecord& wait = Executor().wait;
  CpTimeScope scope;
  bool failed = false;
  bool stuckPrinted = false;
  for (;;) {
    const uint32_t value = Poll(memory, pollWord);
    if (CompareWaitValue(function, value & mask, reference) && HoldWaits.load(std::memory_order_relaxed) == 0) {
      if (failed) {
        if (diag::TimelineArmed) diag::TimelineRecord(12, static_cast<uint32_t>(value));
        wait.startNs.store(0, std::memory_order_relaxed);
        scope.Stop();
      }
      return;
    }
    if (!failed) {
      failed = true;
      if (diag::TimelineArmed) diag::TimelineRecord(11, static_cast<uint32_t>(pollWord));
      wait.info.store(info, std::memory_order_relaxed);
      wait.pollWord.store(pollWord, std::memory_order_relaxed);
      wait.reference.store(reference, std::memory_order_relaxed);
      wait.mask.store(mask, std::memory_order_relaxed);
      wait.startNs.store(start, std::memory_order_relaxed);
      PrintRegMemLine(memory, pollWord, function, value, mask, reference);
      // The GPU work this wait depends on may still sit in an open command buffer.
      renderer::SubmitNow();
      scope.Switch(0);
      continue;
    }
    if (cpu::IsSuspended() || cpu::SuspendCount() != suspensions) {
      scope.Stop();
      CpTimeScope suspended;
      suspended.Switch(6);
      cpu::WaitWhileSuspended();
      suspended.Stop();
      suspensions = cpu::SuspendCount();
      scope.Switch(0);
      // The time suspended isn't the wait's: its clock starts again.
      start = platform::MonotonicNs();
      wait.startNs.store(start, std::memory_order_relaxed);
      stuckPrinted = false;
      continue;
    }
    const int64_t waited = platform::MonotonicNs() - start;
    if (!stuckPrinted && waited >= 1'000'000'001) {
      stuckPrinted = true;
      std::fprintf(stderr, "[gpu] WAIT_REG_MEM stuck >1s: %s %08X, func %u, value %08X & mask %08X vs ref %08X\n",
                   memory ? "memory" : "register", pollWord, function, value, mask, reference);
      PrintRecentPackets();
    }
    if (waited > 1'999'999) {
      cpu::SleepForUs(100);
    } else {
      sched_yield();
    }
  }
}

}  // namespace gpu
