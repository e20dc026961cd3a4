// The shadow copy: the renderer's 512 MB copy of physical memory that the GPU reads and writes
// instead of guest memory. Held pages are newer in the copy and kept from the CPU until they
// are copied back.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "gpu/guard/guard_internal.h"
#include "platform/clock.h"

namespace gpu::guard {
namespace {

std::uint64_t HighestSubpageStamp(std::uint32_t hp) {
  std::uint64_t highest = 0;
  for (std::uint32_t page = FirstSubpage(hp); page < FirstSubpage(hp) + g.subpages; ++page) {
    highest = std::max(highest, g.stamp[page].load(std::memory_order_relaxed));
  }
  return highest;
}

// The GPU read submission of the first sub-page still read, or 0.
std::uint64_t ReadPendingSubmission(std::uint32_t hp) {
  for (std::uint32_t page = FirstSubpage(hp); page < FirstSubpage(hp) + g.subpages; ++page) {
    if (SubpageReadPending(page)) return g.gpu_read[page].load(std::memory_order_relaxed);
  }
  return 0;
}

// Write-protects the batch's pages, then copies them: a write during the copy faults and gets
// a stamp above the captured sequence.
void FlushSnapshotBatch(SnapshotBatch& batch) {
  const std::int64_t start = platform::MonotonicNs();
  FlushProtectBatch(batch.protect);
  if (batch.count == 0 && Watching()) return;
  std::uint8_t* shadow = g.shadow.load();
  int copied = 0;
  // Neighbouring pages are copied as one block.
  std::size_t run_at = 0;
  std::size_t run_bytes = 0;
  auto copy_run = [&] {
    if (run_bytes != 0) std::memcpy(shadow + run_at, g.views[0] + run_at, run_bytes);
    run_bytes = 0;
  };
  for (int i = 0; i < batch.count; ++i) {
    const std::uint32_t hp = batch.pages[i];
    // A page the host kept without access would fault under the lock.
    if (g.state[hp].load(std::memory_order_relaxed) == kNoAccess && !g.opened.load()) continue;
    if (g.shadow_sequence[hp] == 0) {
      g.counters.shadow_first_bytes.fetch_add(g.page_size, std::memory_order_relaxed);
    }
    const std::size_t at = static_cast<std::size_t>(hp) << g.page_shift;
    if (run_bytes == 0 || run_at + run_bytes != at) {
      copy_run();
      run_at = at;
    }
    run_bytes += g.page_size;
    g.shadow_sequence[hp] = batch.sequence;
    ++copied;
  }
  copy_run();
  g.counters.shadow_ns.fetch_add(static_cast<std::uint64_t>(platform::MonotonicNs() - start),
                                 std::memory_order_relaxed);
  g.counters.shadow_bytes.fetch_add(static_cast<std::uint64_t>(copied) * g.page_size,
                                    std::memory_order_relaxed);
  batch.count = 0;
  batch.sequence = g.write_sequence.load();
}

}  // namespace

void SetShadowMemory(std::uint8_t* shadow) { g.shadow.store(shadow); }

void CopyBackFromShadow(std::uint32_t hp) {
  const std::size_t at = static_cast<std::size_t>(hp) << g.page_shift;
  std::memcpy(g.unguarded + at, g.shadow.load() + at, g.page_size);
  g.counters.shadow_back_bytes.fetch_add(g.page_size, std::memory_order_relaxed);
  g.held[hp].store(0, std::memory_order_relaxed);
  g.held_count[BlockOfHostPage(hp)].fetch_sub(1, std::memory_order_relaxed);
  g.shadow_sequence[hp] = g.write_sequence.load();
  Put(g.watched[hp], 1);
}

std::uint64_t SnapshotRange(std::uint32_t address, std::uint32_t size, std::uint64_t since) {
  const Range range = MakeRange(address, size);
  if (range.empty || g.shadow.load() == nullptr) return 0;
  std::uint64_t blocking = 0;
  {
    std::lock_guard<std::mutex> hold(g.lock);
    // After the opening every page counts as written: each one is copied.
    const bool every_page = g.opened.load();
    SnapshotBatch batch;
    batch.sequence = g.write_sequence.load();
    for (std::uint32_t hp = FirstHostPage(range); hp <= LastHostPage(range); ++hp) {
      if (!every_page) {
        if (Watching() && since != 0 &&
            g.block_stamp[BlockOfHostPage(hp)].load(std::memory_order_relaxed) <= since) {
          // The rest of this block was not written since: on to the next block.
          const std::uint32_t per_block = std::max<std::uint32_t>(1, 0x40000u >> g.page_shift);
          hp = (hp / per_block + 1) * per_block - 1;
          continue;
        }
        if (g.held[hp].load(std::memory_order_relaxed) != 0) continue;
        if (g.shadow_sequence[hp] != 0 && g.shadow_sequence[hp] >= HighestSubpageStamp(hp)) continue;
      }
      if (const std::uint64_t reading = ReadPendingSubmission(hp)) {
        FlushSnapshotBatch(batch);
        blocking = reading;
        break;
      }
      Put(g.watched[hp], 1);
      SetPageState(hp, WantedState(hp), &batch.protect);
      batch.pages[batch.count++] = hp;
      if (batch.count == kSnapshotPages) FlushSnapshotBatch(batch);
    }
    if (blocking == 0) FlushSnapshotBatch(batch);
  }
  SettleGivenUp(!CurrentThreadState().gpu_side);
  return blocking;
}

void ReprotectRange(std::uint32_t address, std::uint32_t size) {
  const Range range = MakeRange(address, size);
  if (range.empty || g.shadow.load() == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(g.lock);
    ProtectBatch batch;
    for (std::uint32_t hp = FirstHostPage(range); hp <= LastHostPage(range); ++hp) {
      if (g.held[hp].load(std::memory_order_relaxed) == 0) {
        g.held[hp].store(1, std::memory_order_relaxed);
        g.held_count[BlockOfHostPage(hp)].fetch_add(1, std::memory_order_relaxed);
      } else if (Watching() && g.state[hp].load(std::memory_order_relaxed) == kNoAccess) {
        continue;
      }
      SetPageState(hp, WantedState(hp), &batch);
    }
    FlushProtectBatch(batch);
  }
  SettleGivenUp(!CurrentThreadState().gpu_side);
}

bool HasShadowChanges(std::uint32_t address, std::uint32_t size) {
  const Range range = MakeRange(address, size);
  if (range.empty || g.shadow.load() == nullptr) return false;
  const std::uint32_t first = FirstHostPage(range);
  const std::uint32_t last = LastHostPage(range);
  for (std::uint32_t hp = first; hp <= last; ++hp) {
    if (Watching() && g.held_count[BlockOfHostPage(hp)].load(std::memory_order_relaxed) == 0) {
      const std::uint32_t per_block = std::max<std::uint32_t>(1, 0x40000u >> g.page_shift);
      hp = (hp / per_block + 1) * per_block - 1;
      continue;
    }
    if (g.held[hp].load(std::memory_order_relaxed) != 0) return true;
  }
  return false;
}

}  // namespace gpu::guard
