// Writes that the runtime makes into guest memory on the game's behalf, and the re-arm pass.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "gpu/guard/guard_internal.h"

namespace gpu::guard {
namespace {

// A host range split into its parts in the views, each a range of offsets. A range that runs
// from one view into the next is two parts (in offsets its end lies below its start); one
// with either end outside the views has none.
struct Parts {
  Range parts[3];
  int count = 0;
};

Parts SplitHostRange(void* host_address, std::size_t length) {
  Parts result;
  if (length == 0 || !Ready()) return result;
  const auto start = reinterpret_cast<std::uintptr_t>(host_address);
  const std::uintptr_t last = start + (length - 1);
  if (last < start || HostToOffset(start) == kNoPage || HostToOffset(last) == kNoPage) return result;
  std::uintptr_t at = start;
  while (result.count < 3) {
    const std::uint32_t offset = HostToOffset(at);
    if (offset == kNoPage) break;
    // The view's last byte for this offset.
    const std::uintptr_t view_last = at + (kOffsetMask - offset);
    Range& part = result.parts[result.count++];
    part.first = offset;
    part.last = HostToOffset(std::min(last, view_last));
    part.empty = false;
    if (last <= view_last) break;
    at = view_last + 1;
  }
  return result;
}

template <typename Body>
void ForEachHostPage(const Parts& parts, Body body) {
  for (int i = 0; i < parts.count; ++i) {
    for (std::uint32_t hp = FirstHostPage(parts.parts[i]); hp <= LastHostPage(parts.parts[i]); ++hp) {
      body(hp, parts.parts[i].first);
    }
  }
}

bool HeldInShadow(std::uint32_t hp) {
  return g.shadow.load() != nullptr && g.held[hp].load(std::memory_order_relaxed) != 0;
}

bool GpuPending(std::uint32_t hp) {
  for (std::uint32_t page = FirstSubpage(hp); page < FirstSubpage(hp) + g.subpages; ++page) {
    if (SubpageWritePending(page) || SubpageReadPending(page)) return true;
  }
  return false;
}

bool AnyStillBusy(const Parts& parts) {
  for (int i = 0; i < parts.count; ++i) {
    for (std::uint32_t page = parts.parts[i].first >> 12; page <= parts.parts[i].last >> 12; ++page) {
      if (StillBusy(page, true)) return true;
    }
  }
  return false;
}

void CopyBytes(void* host, std::size_t length, void* source) { std::memcpy(host, source, length); }

}  // namespace

void BeforeHostWrite(void* host_address, std::size_t length) {
  const Parts parts = SplitHostRange(host_address, length);
  if (parts.count == 0) return;
  g.counters.host_write_bytes.fetch_add(length, std::memory_order_relaxed);
  const bool gpu_side = CurrentThreadState().gpu_side;
  std::unique_lock<std::mutex> hold(g.lock, std::defer_lock);
  for (;;) {
    for (int i = 0; i < parts.count; ++i) {
      for (std::uint32_t page = parts.parts[i].first >> 12; page <= parts.parts[i].last >> 12; ++page) {
        Stall(page, true, false);
      }
    }
    hold.lock();
    // A GPU use registered while this thread waited: its pages must not open yet.
    if (gpu_side || !AnyStillBusy(parts)) break;
    hold.unlock();
  }
  {
    ProtectBatch batch;
    ForEachHostPage(parts, [&](std::uint32_t hp, std::uint32_t start) {
      if (HeldInShadow(hp)) CopyBackFromShadow(hp);
      if (g.slot_of[hp] != 0) RetireSlot(hp, false);
      StampWholePage(hp, kWriterHostWrite, start);
      g.stamped.fetch_add(1, std::memory_order_relaxed);
      Put(g.watched[hp], 0);
      SetPageState(hp, kOpen, &batch);
      if (HeldInShadow(hp) || (g.shadow.load() == nullptr && GpuPending(hp))) ListForRearm(hp);
    });
    FlushProtectBatch(batch);
  }
  hold.unlock();
  SettleGivenUp(!gpu_side);
}

void GuardedWrite(void* host_address, std::size_t length, Writer writer, void* context) {
  const Parts parts = SplitHostRange(host_address, length);
  if (parts.count == 0) {
    writer(host_address, length, context);
    return;
  }
  std::unique_lock<std::mutex> hold(g.lock);
  bool all_open = true;
  ForEachHostPage(parts, [&](std::uint32_t hp, std::uint32_t) {
    all_open = all_open && g.state[hp].load(std::memory_order_relaxed) == kOpen;
  });
  if (all_open) {
    writer(host_address, length, context);
    return;
  }
  bool opened_all = true;
  ForEachHostPage(parts, [&](std::uint32_t hp, std::uint32_t) {
    if (HeldInShadow(hp)) CopyBackFromShadow(hp);
    if (g.state[hp].load(std::memory_order_relaxed) != kOpen && !ApplyState(hp, kOpen)) opened_all = false;
  });
  if (opened_all) {
    writer(host_address, length, context);
  } else {
    // The host refused to open a page: the write must not fault under the lock, so it runs
    // without it and meets the fault path like any other access.
    hold.unlock();
    writer(host_address, length, context);
    hold.lock();
  }
  ForEachHostPage(parts, [&](std::uint32_t hp, std::uint32_t start) {
    if (g.slot_of[hp] != 0) RetireSlot(hp, false);
    StampWholePage(hp, kWriterGpuStore, start);
    g.stamped.fetch_add(1, std::memory_order_relaxed);
    Put(g.watched[hp], 0);
    const std::uint8_t wanted = WantedState(hp);
    if (wanted != kOpen && g.slot_of[hp] != 0) RetireSlot(hp, true);
    if (g.state[hp].load(std::memory_order_relaxed) != wanted) ApplyState(hp, wanted);
  });
  hold.unlock();
  SettleGivenUp(!CurrentThreadState().gpu_side);
}

void WriteGuestMemory(void* host_destination, const void* source, std::size_t length) {
  GuardedWrite(host_destination, length, CopyBytes, const_cast<void*>(source));
}

void CheckSubpages() {
  if (!Ready()) return;
  {
    std::lock_guard<std::mutex> hold(g.lock);
    if (g.tracking) {
      ++g.pass;
      AgeSlots();
    }
    if (g.rearm_count != 0) {
      std::sort(g.rearm, g.rearm + g.rearm_count);
      ProtectBatch batch;
      for (std::uint32_t i = 0; i < g.rearm_count; ++i) {
        const std::uint32_t hp = g.rearm[i];
        g.listed[hp] = 0;
        SetPageState(hp, WantedState(hp), &batch);
      }
      FlushProtectBatch(batch);
      g.rearm_count = 0;
    }
  }
  SettleGivenUp(!CurrentThreadState().gpu_side);
}

}  // namespace gpu::guard
