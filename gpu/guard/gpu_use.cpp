// GPU use registered per submission, the completed submission, and the stall that waits for it.

#include <time.h>

#include <algorithm>
#include <mutex>

#include "gpu/guard/guard_internal.h"
#include "platform/clock.h"
#include "platform/signal_safe_line.h"
#include "runtime/cpu/suspend_gate.h"

namespace gpu::guard {
namespace {

constexpr std::int64_t kBoundedWaitNs = 100000001;
constexpr std::uint64_t kStallLineCap = 400;

// A load and a separate store, which works as a maximum only because its callers hold g.lock. With
// 7 in the cell, raising to 5 leaves 7, so an older submission can't shorten a wait.
void RaiseTo(std::atomic<std::uint64_t>& cell, std::uint64_t value) {
  if (cell.load(std::memory_order_relaxed) < value) Put(cell, value);
}

// The submission a CPU access to the page waits for.
std::uint64_t AwaitedSubmission(std::uint32_t page, bool is_write, bool bounded) {
  if (bounded) return g.bounded_read != nullptr ? g.bounded_read[page].load(std::memory_order_relaxed) : 0;
  std::uint64_t submission = g.gpu_write[page].load(std::memory_order_relaxed);
  // Without a shadow a CPU write must also wait for GPU reads of the page: a GPU write in 5 and a
  // read in 8 make a CPU write wait for 8, a CPU read only for 5.
  if (is_write && g.shadow.load() == nullptr) {
    submission = std::max(submission, g.gpu_read[page].load(std::memory_order_relaxed));
  }
  return submission;
}

// Polls until the submission completes; false when a bounded wait ran out first.
bool PollUntilComplete(std::uint64_t submission, bool bounded, std::int64_t start) {
  while (g.completed.load() < submission) {
    if (bounded && platform::MonotonicNs() - start >= kBoundedWaitNs) return false;
    // Raised again each round, because the command processor clears it when it submits; the
    // awaited work may still be unsubmitted.
    StallRequested.store(1);
    const timespec pause = cpu::IsSuspended() ? timespec{0, 1000000} : timespec{0, 20000};
    platform::NanoSleep(&pause, nullptr);
  }
  return true;
}

// Can run inside the fault handler, hence the signal-safe line. The address is the thread's last
// fault, while the reason and range are those of the page's last registered use.
void PrintStallLine(std::uint64_t us, std::uint32_t page, std::uint64_t submission, bool gave_up) {
  const ThreadState& thread = CurrentThreadState();
  const char* reason = g.use_reason != nullptr ? g.use_reason[page].load(std::memory_order_relaxed) : nullptr;
  platform::SignalSafeLine line;
  line.Text("[guard] stall ").Decimal(us).Text(" us (").Text(thread.last_fault_write ? "write" : "read");
  line.Text(" ").Hex(thread.last_fault_offset, 8).Text("): ").Text(reason != nullptr ? reason : "?");
  line.Text(" ").Hex(g.use_start != nullptr ? g.use_start[page].load(std::memory_order_relaxed) : 0, 8);
  line.Text("+").Hex(g.use_size != nullptr ? g.use_size[page].load(std::memory_order_relaxed) : 0);
  line.Text(" (submission ").Decimal(submission).Text(gave_up ? ", gave up" : "").Text(") in ?\n");
  line.WriteTo(2);
}

}  // namespace

void NoteGpuRead(std::uint32_t address, std::uint32_t size, std::uint64_t submission,
                 const char* reason, bool bounded) {
  NoteGpuUse(address, size, submission, false, reason, bounded);
}

void NoteGpuWrite(std::uint32_t address, std::uint32_t size, std::uint64_t submission,
                  const char* reason) {
  NoteGpuUse(address, size, submission, true, reason, false);
}

void NoteGpuUse(std::uint32_t address, std::uint32_t size, std::uint64_t submission, bool is_write,
                const char* reason, bool bounded) {
  const Range range = MakeRange(address, size);
  if (range.empty) return;
  {
    std::lock_guard<std::mutex> hold(g.lock);
    if (is_write) {
      // Blocks are 256 KB, pages 4 KB, both ends inclusive: 0x3F000 to 0x41FFF raises blocks 0 and
      // 1 and pages 0x3F to 0x41.
      for (std::uint32_t block = range.first >> 18; block <= range.last >> 18; ++block) {
        RaiseTo(g.block_gpu_write[block], submission);
      }
    }
    for (std::uint32_t page = range.first >> 12; page <= range.last >> 12; ++page) {
      RaiseTo(is_write ? g.gpu_write[page] : g.gpu_read[page], submission);
      if (g.use_reason != nullptr) {
        // Only the pointer is kept, so the text must outlive the registration, as a literal does.
        g.use_reason[page].store(reason, std::memory_order_relaxed);
        g.use_start[page].store(address, std::memory_order_relaxed);
        g.use_size[page].store(size, std::memory_order_relaxed);
      }
      if (bounded && g.bounded_read != nullptr) RaiseTo(g.bounded_read[page], submission);
    }
    // With a shadow the GPU reads its own copy: a read changes no protection.
    if (is_write || g.shadow.load() == nullptr) {
      ProtectBatch batch;
      for (std::uint32_t hp = FirstHostPage(range); hp <= LastHostPage(range); ++hp) {
        const std::uint8_t now = g.state[hp].load(std::memory_order_relaxed);
        // A read closes the page to CPU writes but never lowers a stricter state it already has.
        const std::uint8_t wanted = is_write ? std::uint8_t{kNoAccess} : std::max<std::uint8_t>(now, kWriteProtected);
        SetPageState(hp, wanted, &batch);
      }
      FlushProtectBatch(batch);
    }
  }
  // Outside the locked block because SettleGivenUp takes g.lock itself and may wait.
  SettleGivenUp(!CurrentThreadState().gpu_side);
}

void SetCompletedSubmission(std::uint64_t submission) {
  g.completed.store(submission);
  // A GPU-side thread can't wait in SettleGivenUp, so the completion that reaches open_after opens
  // the region here.
  if (g.given_up.load() && !g.opened.load() && submission >= g.open_after.load()) {
    std::lock_guard<std::mutex> hold(g.lock);
    OpenRegionLocked();
  }
}

bool PendingGpuUse(std::uint32_t address, std::uint32_t size) {
  const Range range = MakeRange(address, size);
  if (range.empty) return false;
  const std::uint64_t completed = g.completed.load();
  for (std::uint32_t block = range.first >> 18; block <= range.last >> 18; ++block) {
    // NoteGpuUse raises a block's mark with each page write in it, so a finished mark rules out
    // its 64 pages at once.
    if (Watching() && g.block_gpu_write[block].load(std::memory_order_relaxed) <= completed) continue;
    const std::uint32_t from = std::max(range.first >> 12, block << 6);
    const std::uint32_t to = std::min(range.last >> 12, (block << 6) + 63);
    for (std::uint32_t page = from; page <= to; ++page) {
      if (g.gpu_write[page].load(std::memory_order_relaxed) > completed) return true;
    }
  }
  return false;
}

bool RangeNotBusy(std::uint32_t address, std::uint32_t size) {
  const Range range = MakeRange(address, size);
  if (range.empty) return true;
  for (std::uint32_t hp = FirstHostPage(range); hp <= LastHostPage(range); ++hp) {
    // Goes by the protection state of whole host pages, not by submission numbers, so a GPU write
    // to a neighbouring 4 KB page can also give false.
    if (g.state[hp].load(std::memory_order_relaxed) == kNoAccess) return false;
  }
  return true;
}

// Call it without g.lock: registering GPU work in NoteGpuUse needs that lock, and a waiter holding
// it could block the very thread it waits for.
bool Stall(std::uint32_t page, bool is_write, bool bounded) {
  const std::uint64_t submission = AwaitedSubmission(page, is_write, bounded);
  if (submission <= g.completed.load() || CurrentThreadState().gpu_side) return true;
  const std::int64_t start = platform::MonotonicNs();
  const bool done = PollUntilComplete(submission, bounded, start);
  const std::int64_t now = platform::MonotonicNs();
  const std::uint64_t us = static_cast<std::uint64_t>(now - start) / 1000;
  g.counters.stalls.fetch_add(1);
  g.counters.stall_us.fetch_add(us);
  // The line counter advances only once the first two tests pass, so stalls before the log start
  // use up none of the 400 lines.
  if (g.switches.log_guard && now >= g.switches.log_start_ns &&
      g.counters.stall_lines.fetch_add(1) < kStallLineCap) {
    PrintStallLine(us, page, submission, !done);
  }
  return done;
}

// Has no GPU-side test, unlike Stall, so the caller decides whether its thread may wait. The wait
// is not counted as a stall.
void WaitForSubmission(std::uint64_t submission) {
  PollUntilComplete(submission, false, platform::MonotonicNs());
}

}  // namespace gpu::guard
