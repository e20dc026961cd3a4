// The guard's tables and its internal steps, shared by its source files only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "gpu/guard/guard.h"

namespace gpu::guard {

inline constexpr std::uint32_t kRegionSize = 0x20000000;
inline constexpr std::uint32_t kOffsetMask = kRegionSize - 1;
inline constexpr std::uint32_t kSmallPages = kRegionSize >> 12;  // 131,072 pages of 4 KB
inline constexpr std::uint32_t kBlocks = kRegionSize >> 18;      // 2,048 blocks of 256 KB
inline constexpr int kSlotCount = 128;
inline constexpr int kBatchSlots = 32;
inline constexpr int kSnapshotPages = 256;
inline constexpr std::uint32_t kNoPage = 0xFFFFFFFF;

enum PageState : std::uint8_t { kOpen = 0, kWriteProtected = 1, kNoAccess = 2 };

// The switches, read once before main.
struct Switches {
  bool watch_ranges = true;
  bool log_uploads = false;
  bool log_guard = false;
  int watch_subpages = -1;  // -1 the default (on when host pages are larger than 4 KB)
  bool protect_runs = true;
  std::uint32_t test_page_size = 0;
  std::int64_t log_start_ns = 0;  // stall lines are held back until then
};

struct SubpageSlot {
  std::uint32_t host_page = kNoPage;
  std::uint32_t compare_mask = 0;
  std::uint32_t fault_offset = 0;
  std::uint64_t pass = 0;
  std::uint64_t serial = 0;
};

struct Counters {
  std::atomic<std::uint64_t> stalls{0}, stall_us{0}, faults{0}, faults_rearmed{0};
  std::atomic<std::uint64_t> shadow_bytes{0}, shadow_back_bytes{0}, protect_calls{0}, protect_ns{0};
  std::atomic<std::uint64_t> host_write_bytes{0}, shadow_first_bytes{0}, shadow_ns{0};
  std::atomic<std::uint64_t> slots_opened{0}, slots_clean{0}, slots_changed{0}, slots_dropped{0};
  std::atomic<std::uint64_t> slots_evicted{0}, whole_page_faults{0}, subpages_read_pending{0};
  std::atomic<std::uint64_t> bounded_waits{0}, bounded_gave_up{0}, stall_lines{0};
};

// Everything process-wide. The tables are allocated and zeroed by Init and never freed: threads
// may still fault after static destructors, and every road out ends by _exit.
struct Guard {
  Switches switches;
  // Geometry.
  std::uint32_t page_size = 0;  // P
  std::uint32_t page_shift = 0;  // S
  std::uint32_t host_pages = 0;  // N; 0 until Init
  std::uint32_t subpages = 1;    // W
  bool tracking = false;         // sub-page tracking active
  std::uint32_t full_mask = 0;
  std::uint8_t* views[3] = {};   // host starts of the three views
  // The region's unguarded mapping outside the guest space: copies into guest memory go
  // through it, so they never need a guest view opened first.
  std::uint8_t* unguarded = nullptr;
  std::uint32_t third_view_offset = 0;
  std::uintptr_t module_base = 0;

  // Per host page.
  std::atomic<std::uint8_t>* watched = nullptr;
  std::atomic<std::uint8_t>* state = nullptr;
  std::atomic<std::uint8_t>* held = nullptr;
  std::uint64_t* shadow_sequence = nullptr;
  std::uint8_t* slot_of = nullptr;  // slot number plus one
  std::uint8_t* listed = nullptr;   // on the re-arm list
  // Per 4 KB page.
  std::atomic<std::uint64_t>* stamp = nullptr;
  std::atomic<std::uint64_t>* gpu_read = nullptr;
  std::atomic<std::uint64_t>* gpu_write = nullptr;
  std::atomic<std::uint64_t>* bounded_read = nullptr;  // with tracking only
  std::atomic<std::uint64_t>* writer = nullptr;        // with DFMNW_LOG_UPLOADS only
  std::atomic<std::uint32_t>* writer_extra = nullptr;
  std::atomic<const char*>* use_reason = nullptr;      // with DFMNW_LOG_GUARD only
  std::atomic<std::uint32_t>* use_start = nullptr;
  std::atomic<std::uint32_t>* use_size = nullptr;
  // Per block.
  std::atomic<std::uint64_t>* block_stamp = nullptr;
  std::atomic<std::uint64_t>* block_gpu_write = nullptr;
  std::atomic<std::uint32_t>* held_count = nullptr;
  std::uint16_t* slot_count = nullptr;

  std::atomic<std::uint64_t> write_sequence{1};
  std::atomic<std::uint64_t> stamped{1};
  std::atomic<std::uint64_t> completed{0};
  std::atomic<std::uint32_t> tag{0};
  std::uint32_t* rearm = nullptr;  // capacity N; a page is listed once
  std::uint32_t rearm_count = 0;
  std::atomic<std::uint8_t*> shadow{nullptr};

  // Sub-pages.
  SubpageSlot slots[kSlotCount];
  std::uint8_t* slot_copies = nullptr;
  std::uint8_t free_slots[kSlotCount] = {};
  int free_count = 0;
  std::atomic<std::uint32_t> active_slots{0};
  std::uint64_t pass = 0;
  std::uint64_t next_serial = 0;

  // The host refused a protection change.
  std::atomic<bool> given_up{false};
  std::atomic<bool> opened{false};
  std::atomic<std::uint64_t> open_after{0};  // the newest GPU write submission at the refusal

  Counters counters;
  std::mutex lock;
};

extern Guard g;

// Runs of protection changes gathered under the lock.
struct ProtectBatch {
  std::uint32_t run_start = 0;
  std::uint32_t run_length = 0;
  std::uint8_t run_state = 0;
  std::uint32_t slots[kBatchSlots];
  int slot_count = 0;
};

struct SnapshotBatch {
  std::uint32_t pages[kSnapshotPages];
  int count = 0;
  std::uint64_t sequence = 0;
  ProtectBatch protect;
};

// A range in offsets, clamped at the region's end; empty for a size of 0.
struct Range {
  std::uint32_t first = 0;  // offset
  std::uint32_t last = 0;   // offset of the last byte, inclusive
  bool empty = true;
};
Range MakeRange(std::uint32_t address, std::uint64_t size);
inline std::uint32_t FirstHostPage(const Range& r) { return r.first >> g.page_shift; }
inline std::uint32_t LastHostPage(const Range& r) { return r.last >> g.page_shift; }
inline std::uint32_t BlockOfHostPage(std::uint32_t hp) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(hp) << g.page_shift) >> 18);
}
inline std::uint32_t FirstSubpage(std::uint32_t hp) { return hp * g.subpages; }
inline bool Ready() { return g.host_pages != 0; }
inline bool Watching() { return g.switches.watch_ranges; }

// The physical offset of a host address in one of the views, or kNoPage.
std::uint32_t HostToOffset(std::uintptr_t host_address);

// Per-table stores: plain under the lock with DFMNW_WATCH_RANGES, else atomic exchanges.
template <typename T, typename V>
inline void Put(std::atomic<T>& cell, V value) {
  if (Watching()) {
    cell.store(static_cast<T>(value), std::memory_order_relaxed);
  } else {
    cell.exchange(static_cast<T>(value));
  }
}

// Protection. States come in only once the host applied them; a refusal gives protection up.
bool SetPageProtection(std::uint32_t first, std::uint32_t count, std::uint8_t state);
void SetPageState(std::uint32_t hp, std::uint8_t state, ProtectBatch* batch);
void FlushProtectBatch(ProtectBatch& batch);
// Applies a state to one page at once, leaving its slot alone; true when the host applied it.
bool ApplyState(std::uint32_t hp, std::uint8_t state);
std::uint8_t WantedState(std::uint32_t hp);
bool SubpageReadPending(std::uint32_t page);
// Whether an access to the 4 KB page still has to wait for the GPU (what Stall waits for).
bool StillBusy(std::uint32_t page, bool is_write);
bool SubpageWritePending(std::uint32_t page);

// Stamps.
std::uint64_t NewStamp(std::uint32_t hp);
void RecordWriter(std::uint32_t page, unsigned kind, std::uint32_t address, std::uint32_t extra);
std::uint32_t FaultExtraWord();
// A new stamp into every sub-page of the host page with writer records of the kind.
void StampWholePage(std::uint32_t hp, unsigned kind, std::uint32_t address);
void StampSubpages(std::uint32_t hp, std::uint32_t mask, unsigned kind, std::uint32_t address);

// The re-arm list.
void ListForRearm(std::uint32_t hp);

// Waiting for the GPU with the lock released.
void WaitForSubmission(std::uint64_t submission);

// The shadow and the slots (under the lock).
// Copies a held page back through the unguarded mapping and clears held; the page's
// protection is left as it is (the caller opens it as far as the access needs), so no other
// thread can store into it or read it before the copy is complete.
void CopyBackFromShadow(std::uint32_t hp);
void RetireSlot(std::uint32_t hp, bool compare);
void CompareSlotsInRange(std::uint32_t first_offset, std::uint64_t end_offset);
void RefreshForQuery(const Range& range);
// The sub-page path of a write fault; its answers.
enum class SubpageOutcome { kStamped, kWholePage, kWait };
SubpageOutcome SubpageWriteFault(std::uint32_t hp, std::uint32_t offset, bool& bounded_allowed,
                                 std::uint32_t& wait_page);
void AgeSlots();

// Giving protection up: opens the region when the noted GPU write is complete. `may_wait`:
// the calling thread may wait for it (the lock is not held then).
void OpenRegionLocked();
void SettleGivenUp(bool may_wait);

}  // namespace gpu::guard
