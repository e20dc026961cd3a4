// The guard's tables, switches and set-up, protection of the three views, and the write
// stamps with the questions the renderer asks about them.

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/guard/guard_internal.h"
#include "platform/clock.h"
#include "platform/signal_safe_line.h"
#include "runtime/kernel/guest_memory.h"

namespace gpu::guard {

// Constant-initialised, so it is ready before any dynamic initialiser runs; g_settings_read below
// depends on that when it writes g.switches.
constinit Guard g;
std::atomic<std::uint8_t> StallRequested{0};

namespace {

constinit thread_local ThreadState t_state{};

const char* const kWriterLabels[kWriterKindCount] = {
    "none", "cpu-fault", "resolve", "host-write", "gpu-store", "range", "compared", "unverified",
};

// Only the first character counts, and an unset variable gives false. A switch set from the
// negated result is therefore on by default, and "0" or "01" turns it off.
bool BeginsWithZero(const char* text) { return text != nullptr && text[0] == '0'; }

// Zeroed memory that lives as long as the process.
template <typename T>
T* Table(std::size_t count) {
  // The length is at least 1 because mmap refuses zero. Anonymous memory gets physical pages only
  // when touched, so a large table that is barely used costs little.
  void* memory = mmap(nullptr, std::max<std::size_t>(count * sizeof(T), 1), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) {
    std::fprintf(stderr, "[guard] can't allocate its tables (%zu bytes)\n", count * sizeof(T));
    std::abort();
  }
  return static_cast<T*>(memory);
}

void RaiseTo(std::atomic<std::uint64_t>& cell, std::uint64_t value) {
  std::uint64_t seen = cell.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop also ends when another thread has stored a value
  // as high. The cell never goes down here: with 7 in it, raising to 5 does nothing.
  while (seen < value && !cell.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// fetch_add returns the old value, hence the +1: after WriteSequence() gave 10, the next stamp is
// 11 and compares as newer.
std::uint64_t FreshSequence() { return g.write_sequence.fetch_add(1) + 1; }

std::uint64_t HighestStamp(std::uint32_t first_page, std::uint32_t last_page) {
  std::uint64_t highest = 0;
  for (std::uint32_t page = first_page; page <= last_page; ++page) {
    highest = std::max(highest, g.stamp[page].load(std::memory_order_relaxed));
  }
  return highest;
}

// Applies the batch's run: the table takes the state only when the host applied it.
void ApplyRun(ProtectBatch& batch) {
  if (batch.run_length == 0) return;
  const std::uint32_t first = batch.run_start;
  const std::uint32_t count = batch.run_length;
  // The run is taken out of the batch before the host is asked, so a refused run is dropped rather
  // than tried again by the next flush.
  batch.run_length = 0;
  if (!SetPageProtection(first, count, batch.run_state)) return;
  for (std::uint32_t hp = first; hp < first + count; ++hp) Put(g.state[hp], batch.run_state);
}

void QueueSlotCompare(ProtectBatch& batch, std::uint32_t hp) {
  if (batch.slot_count == kBatchSlots) {
    // SetPageState has already added hp to the run, so this flush protects hp too. Its comparison
    // goes into the next group and still comes after its protection.
    FlushProtectBatch(batch);
  }
  batch.slots[batch.slot_count++] = hp;
}

// The first refusal: print once, note the newest GPU write registered so far.
void GiveUp(int error) {
  if (g.given_up.exchange(true)) return;
  std::uint64_t newest = 0;
  for (std::uint32_t block = 0; block < kBlocks; ++block) {
    newest = std::max(newest, g.block_gpu_write[block].load(std::memory_order_relaxed));
  }
  g.open_after.store(newest);
  platform::SignalSafeLine line;
  line.Text("[guard] a protection change was refused (error ").SignedDecimal(error);
  line.Text("): the guard stops protecting guest memory for this run\n");
  line.WriteTo(2);
}

// The values ProtectGuestMemory takes: 0 bars access, 1 allows reads, 2 allows writes as well.
int ProtectFlags(std::uint8_t state) { return state == kNoAccess ? 0 : state == kWriteProtected ? 1 : 2; }

}  // namespace

ThreadState& CurrentThreadState() { return t_state; }

// The kind field of a writer record has four bits and can hold up to 15, more than there are
// labels, so the bound is checked first.
const char* WriterKindLabel(unsigned kind) {
  return kind < kWriterKindCount ? kWriterLabels[kind] : "?";
}

void ReadSettings() {
  Switches& s = g.switches;
  s.watch_ranges = !BeginsWithZero(std::getenv("DFMNW_WATCH_RANGES"));
  s.log_uploads = std::getenv("DFMNW_LOG_UPLOADS") != nullptr;
  const std::int64_t now = platform::MonotonicNs();
  s.log_start_ns = now;
  if (const char* log = std::getenv("DFMNW_LOG_GUARD")) {
    s.log_guard = true;
    char* end = nullptr;
    const double seconds = std::strtod(log, &end);
    // A number above 1 delays the log by that many seconds: "30" starts it 30e9 ns from now, while
    // "1" or plain text starts it at once. The upper bound keeps the product below 1e18, which
    // fits in 64 bits.
    if (end != log && seconds > 1 && seconds < 1e9) {
      s.log_start_ns = now + static_cast<std::int64_t>(seconds * 1e9);
    }
  }
  // When the variable is unset the field keeps its default; Init takes a negative value as "decide
  // by the host page size".
  if (const char* subpages = std::getenv("DFMNW_WATCH_SUBPAGES")) {
    s.watch_subpages = std::strcmp(subpages, "1") == 0 ? 1 : 0;
  }
  s.protect_runs = !BeginsWithZero(std::getenv("DFMNW_PROTECT_RUNS"));
  if (const char* size = std::getenv("DFMNW_TEST_GUARD_PAGE_SIZE")) {
    if (std::strcmp(size, "16384") == 0) s.test_page_size = 16384;
    if (std::strcmp(size, "65536") == 0) s.test_page_size = 65536;
  }
}

namespace {
// Runs the reading during static initialisation. Init needs the switches by then, as they decide
// the page geometry and which optional tables exist.
[[maybe_unused]] const bool g_settings_read = (ReadSettings(), true);
}  // namespace

void Init() {
  // A second call does nothing. A call made before guest memory is mapped changes nothing either,
  // so a later one can still do the set-up.
  if (g.host_pages != 0 || kernel::g_guest_memory.base == nullptr ||
      kernel::g_guest_memory.physical_access == nullptr) {
    return;
  }
  std::uint32_t page_size = static_cast<std::uint32_t>(platform::PageSize(30));
  if (g.switches.test_page_size != 0) {
    page_size = g.switches.test_page_size;
    std::fprintf(stderr,
                 "[guard] DFMNW_TEST_GUARD_PAGE_SIZE: host pages taken as %u bytes (a test "
                 "geometry)\n",
                 page_size);
  }
  g.page_size = page_size;
  g.page_shift = static_cast<std::uint32_t>(__builtin_ctz(page_size));
  // Counts the 4 KiB pages in a host page: 16384 bytes give shift 14 and 4 subpages, 4096 bytes
  // give shift 12 and 1.
  g.subpages = g.page_shift >= 13 ? page_size / 4096 : 1;
  const bool wanted = g.switches.watch_subpages < 0 ? page_size > 4096 : g.switches.watch_subpages == 1;
  g.tracking = wanted && g.subpages >= 2 && g.subpages <= 32;
  // One bit for each subpage: 4 subpages give 0xF, 16 give 0xFFFF. 32 has its own case because
  // shifting a 32-bit value by 32 is undefined.
  g.full_mask = g.subpages >= 32 ? 0xFFFFFFFFu : (1u << g.subpages) - 1;
  for (int view = 0; view < 3; ++view) {
    g.views[view] = kernel::g_guest_memory.base + kernel::kPhysicalViews[view];
  }
  g.unguarded = kernel::g_guest_memory.physical_access;
  g.third_view_offset = kernel::g_guest_memory.physical_offset;
  if (g.switches.log_uploads) {
    Dl_info info{};
    // The load address lets FaultExtraWord store a faulting instruction as an offset in the
    // module, which stays the same wherever the module is loaded.
    if (dladdr(reinterpret_cast<void*>(&Init), &info) != 0) {
      g.module_base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
  }
  const std::uint32_t n = kRegionSize >> g.page_shift;
  g.watched = Table<std::atomic<std::uint8_t>>(n);
  g.state = Table<std::atomic<std::uint8_t>>(n);
  g.held = Table<std::atomic<std::uint8_t>>(n);
  g.shadow_sequence = Table<std::uint64_t>(n);
  g.slot_of = Table<std::uint8_t>(n);
  g.listed = Table<std::uint8_t>(n);
  g.rearm = Table<std::uint32_t>(n);
  g.stamp = Table<std::atomic<std::uint64_t>>(kSmallPages);
  g.gpu_read = Table<std::atomic<std::uint64_t>>(kSmallPages);
  g.gpu_write = Table<std::atomic<std::uint64_t>>(kSmallPages);
  // Without upload logging these stay unallocated, and RecordWriter and PageInfo take a null
  // g.writer as "not recording".
  if (g.switches.log_uploads) {
    g.writer = Table<std::atomic<std::uint64_t>>(kSmallPages);
    g.writer_extra = Table<std::atomic<std::uint32_t>>(kSmallPages);
  }
  if (g.switches.log_guard) {
    g.use_reason = Table<std::atomic<const char*>>(kSmallPages);
    g.use_start = Table<std::atomic<std::uint32_t>>(kSmallPages);
    g.use_size = Table<std::atomic<std::uint32_t>>(kSmallPages);
  }
  g.block_stamp = Table<std::atomic<std::uint64_t>>(kBlocks);
  g.block_gpu_write = Table<std::atomic<std::uint64_t>>(kBlocks);
  g.held_count = Table<std::atomic<std::uint32_t>>(kBlocks);
  g.slot_count = Table<std::uint16_t>(kBlocks);
  if (g.tracking) {
    g.bounded_read = Table<std::atomic<std::uint64_t>>(kSmallPages);
    // Room for one host page's bytes per slot; the cast makes the product 64 bits wide.
    g.slot_copies = Table<std::uint8_t>(static_cast<std::size_t>(kSlotCount) * page_size);
    // Slot 0 on top of the stack.
    for (int i = 0; i < kSlotCount; ++i) g.free_slots[i] = static_cast<std::uint8_t>(kSlotCount - 1 - i);
    g.free_count = kSlotCount;
  }
  // Last: the guard counts as set up once every table exists.
  std::atomic_thread_fence(std::memory_order_release);
  g.host_pages = n;
}

void MarkThreadGpuSide() { t_state.gpu_side = true; }

bool OnHostFault(std::uintptr_t address, bool is_write, std::uintptr_t instruction) {
  // Stored before the handler runs, so that a stamp it makes on this thread can name the
  // instruction through FaultExtraWord.
  t_state.last_fault_instruction = instruction;
  return HandleFault(address, is_write);
}

// Turns an address and size into inclusive offsets in the region: offset 0x1000 with size 0x1000
// gives 0x1000 to 0x1FFF. The end is computed in 64 bits and clipped to the region, so it can't
// wrap. The result is also empty before set-up, so callers that return on an empty range never
// touch a missing table.
Range MakeRange(std::uint32_t address, std::uint64_t size) {
  Range range;
  if (size == 0 || !Ready()) return range;
  range.first = address & kOffsetMask;
  const std::uint64_t last = static_cast<std::uint64_t>(range.first) + size - 1;
  range.last = static_cast<std::uint32_t>(std::min<std::uint64_t>(last, kOffsetMask));
  range.empty = false;
  return range;
}

std::uint32_t HostToOffset(std::uintptr_t host_address) {
  if (!Ready()) return kNoPage;
  for (int view = 0; view < 3; ++view) {
    const auto start = reinterpret_cast<std::uintptr_t>(g.views[view]);
    // The first test keeps the subtraction in the second from wrapping below zero.
    if (host_address < start || host_address - start >= kRegionSize) continue;
    std::uint64_t offset = host_address - start;
    // The third view starts third_view_offset bytes into the region, so its first byte is that
    // offset and not 0. Near its end the sum can pass the region, which gives kNoPage.
    if (view == 2) offset += g.third_view_offset;
    return offset < kRegionSize ? static_cast<std::uint32_t>(offset) : kNoPage;
  }
  return kNoPage;
}

// Gives a run of host pages one protection in all three views. It returns true only if no view
// refused; callers change g.state only then, so the table doesn't claim a protection the host
// lacks.
bool SetPageProtection(std::uint32_t first, std::uint32_t count, std::uint8_t state) {
  if (g.opened.load()) return false;
  const std::int64_t start = platform::MonotonicNs();
  const int flags = ProtectFlags(state);
  const std::uint64_t begin = static_cast<std::uint64_t>(first) << g.page_shift;
  const std::uint64_t end = static_cast<std::uint64_t>(first + count) << g.page_shift;
  int error = 0;
  int changed = 0;  // views changed before a refusal
  for (int view = 0; view < 3 && error == 0; ++view) {
    std::uint64_t from = begin;
    std::uint8_t* at = g.views[view] + from;
    if (view == 2) {
      // Pages below third_view_offset have no address in the third view. With an offset of 4096
      // and a run covering 0 to 8192, only the last 4096 bytes are changed there, at the view's
      // start.
      from = std::max<std::uint64_t>(begin, g.third_view_offset);
      if (from >= end) break;
      at = g.views[2] + (from - g.third_view_offset);
    }
    g.counters.protect_calls.fetch_add(1, std::memory_order_relaxed);
    if (kernel::ProtectGuestMemory(at, end - from, flags) != 0) {
      error = errno;
    } else {
      ++changed;
    }
  }
  if (error != 0) {
    // Views that took the change are opened again, so that the guard's own copies and
    // comparisons, which read the first view, never fault under its lock.
    for (int view = 0; view < changed && view < 2; ++view) {
      // If the first view refuses, changed is 0 and there is nothing to open; if the third
      // refuses, the first two are opened. g.state keeps its old value, which is why ApplyState
      // stops relying on it after a refusal.
      kernel::ProtectGuestMemory(g.views[view] + begin, end - begin, 2);
    }
    GiveUp(error);
  }
  g.counters.protect_ns.fetch_add(static_cast<std::uint64_t>(platform::MonotonicNs() - start),
                                  std::memory_order_relaxed);
  return error == 0;
}

bool StillBusy(std::uint32_t page, bool is_write) {
  std::uint64_t submission = g.gpu_write[page].load(std::memory_order_relaxed);
  // Without the shadow copy a CPU write must also wait for GPU reads. With write 5, read 8 and
  // completed 6, a CPU read may go on but a CPU write is still busy.
  if (is_write && g.shadow.load() == nullptr) {
    submission = std::max(submission, g.gpu_read[page].load(std::memory_order_relaxed));
  }
  return submission > g.completed.load();
}

bool ApplyState(std::uint32_t hp, std::uint8_t state) {
  if (g.opened.load()) return false;
  // After a refusal the table may not match the host: the change is made again anyway.
  if (g.state[hp].load(std::memory_order_relaxed) == state && !g.given_up.load()) return true;
  if (!SetPageProtection(hp, 1, state)) return false;
  Put(g.state[hp], state);
  return true;
}

// Moves one host page to a state, at once when batch is null, otherwise as part of the batch's
// run. A batched change reaches the host and g.state only on a flush, so the caller must end with
// FlushProtectBatch.
void SetPageState(std::uint32_t hp, std::uint8_t state, ProtectBatch* batch) {
  if (g.opened.load()) return;
  bool remember_slot = false;
  if (state != kOpen && g.slot_of[hp] != 0) {
    // Retiring a slot reads the page through the first view, so it must happen before kNoAccess
    // bars that. A write-protected page stays readable, so its comparison can wait until the run
    // is applied, when CPU writes fault and can't slip in behind it.
    if (state == kNoAccess || batch == nullptr) {
      if (batch != nullptr) FlushProtectBatch(*batch);
      RetireSlot(hp, true);
    } else {
      remember_slot = true;
    }
  }
  // A page inside the pending run gets its new state first.
  if (batch != nullptr && batch->run_length != 0 && hp >= batch->run_start &&
      hp < batch->run_start + batch->run_length) {
    FlushProtectBatch(*batch);
  }
  if (g.state[hp].load(std::memory_order_relaxed) == state) return;
  if (batch == nullptr) {
    ApplyState(hp, state);
    return;
  }
  // Only the next higher page with the same state extends the run: pages 10, 11 and 12 become one
  // change per view, and page 14 starts a new run. With protect_runs off each page is its own run.
  if (batch->run_length != 0 && hp == batch->run_start + batch->run_length &&
      state == batch->run_state && g.switches.protect_runs) {
    ++batch->run_length;
  } else {
    FlushProtectBatch(*batch);
    batch->run_start = hp;
    batch->run_length = 1;
    batch->run_state = state;
  }
  if (remember_slot) QueueSlotCompare(*batch, hp);
}

// Protects first and compares afterwards; the other order would let a CPU write land between the
// comparison and the protection.
void FlushProtectBatch(ProtectBatch& batch) {
  ApplyRun(batch);
  const int count = batch.slot_count;
  batch.slot_count = 0;
  for (int i = 0; i < count; ++i) {
    // The slot may have been retired since the page was queued, so it is looked up again.
    if (g.slot_of[batch.slots[i]] != 0) RetireSlot(batch.slots[i], true);
  }
}

// Pages hold the number of the last submission that used them. It is pending while above the
// completed number, so 0, a page never used, is never pending.
bool SubpageReadPending(std::uint32_t page) {
  return g.gpu_read[page].load(std::memory_order_relaxed) > g.completed.load();
}

bool SubpageWritePending(std::uint32_t page) {
  return g.gpu_write[page].load(std::memory_order_relaxed) > g.completed.load();
}

// Derives the state from the tables without changing anything. With the shadow copy only held and
// watched pages need protection; without it pending GPU work on guest memory itself counts.
std::uint8_t WantedState(std::uint32_t hp) {
  const bool watched = g.watched[hp].load(std::memory_order_relaxed) != 0;
  if (g.shadow.load() != nullptr) {
    if (g.held[hp].load(std::memory_order_relaxed) != 0) return kNoAccess;
    return watched ? kWriteProtected : kOpen;
  }
  bool read_pending = false;
  for (std::uint32_t page = FirstSubpage(hp); page < FirstSubpage(hp) + g.subpages; ++page) {
    // The host protects whole pages, so one pending write among four subpages bars access to all
    // four. A pending read only bars writes, and the loop goes on because a later subpage may
    // still need kNoAccess.
    if (SubpageWritePending(page)) return kNoAccess;
    read_pending = read_pending || SubpageReadPending(page);
  }
  return read_pending || watched ? kWriteProtected : kOpen;
}

// Raises the block's stamp before the caller stamps the pages. A block's stamp must not be below
// that of a page in it, or WrittenSince would skip the block and miss the write.
std::uint64_t NewStamp(std::uint32_t hp) {
  const std::uint64_t sequence = FreshSequence();
  RaiseTo(g.block_stamp[BlockOfHostPage(hp)], sequence);
  return sequence;
}

std::uint32_t FaultExtraWord() {
  const std::uintptr_t instruction = t_state.last_fault_instruction;
  // An instruction outside the module's 32-bit reach gives 0; with base 0x10000000, 0x10001234
  // gives 0x1234.
  if (instruction < g.module_base || instruction - g.module_base >= 0xFFFFFFFFu) return 0;
  return static_cast<std::uint32_t>(instruction - g.module_base);
}

void RecordWriter(std::uint32_t page, unsigned kind, std::uint32_t address, std::uint32_t extra) {
  if (g.writer == nullptr) return;
  // Kind in bits 60-63, tag in 32-59, address in 0-31: kind 1, tag 2 and address 0x1000 give
  // 0x1000000200001000. PageInfo unpacks the same layout.
  const std::uint64_t record = (static_cast<std::uint64_t>(kind & 0xF) << 60) |
                               (static_cast<std::uint64_t>(g.tag.load() & 0xFFFFFFF) << 32) | address;
  g.writer[page].store(record, std::memory_order_relaxed);
  g.writer_extra[page].store(extra, std::memory_order_relaxed);
}

void StampWholePage(std::uint32_t hp, unsigned kind, std::uint32_t address) {
  const std::uint64_t sequence = NewStamp(hp);
  const std::uint32_t extra = kind == kWriterCpuFault ? FaultExtraWord() : 0;
  for (std::uint32_t page = FirstSubpage(hp); page < FirstSubpage(hp) + g.subpages; ++page) {
    Put(g.stamp[page], sequence);
    RecordWriter(page, kind, address, extra);
  }
}

void ListForRearm(std::uint32_t hp) {
  // The flag keeps a page from being listed twice, so the list can't outgrow its one entry per
  // host page.
  if (g.listed[hp] != 0) return;
  g.listed[hp] = 1;
  g.rearm[g.rearm_count++] = hp;
}

void WatchRange(std::uint32_t address, std::uint32_t size) {
  const Range range = MakeRange(address, size);
  if (range.empty) return;
  {
    std::lock_guard<std::mutex> hold(g.lock);
    ProtectBatch batch;
    for (std::uint32_t hp = FirstHostPage(range); hp <= LastHostPage(range); ++hp) {
      if (g.watched[hp].load(std::memory_order_relaxed) != 0) continue;
      Put(g.watched[hp], 1);
      // A page in kNoAccess already stops writes and keeps that stricter state. The watched flag
      // makes WantedState return kWriteProtected for it later instead of kOpen.
      if (g.state[hp].load(std::memory_order_relaxed) == kOpen) SetPageState(hp, kWriteProtected, &batch);
    }
    FlushProtectBatch(batch);
  }
  SettleGivenUp(!t_state.gpu_side);
}

// Take this value before copying memory and pass it to WrittenSince later: a write stamped in
// between has a higher number and is seen.
std::uint64_t WriteSequence() { return g.write_sequence.load(); }

// NoteWrite's first path adds one for each call whatever its size, its second path one for each
// host page.
std::uint64_t StampedPageCount() { return g.stamped.load(); }

namespace {

// Whether the shadow copy of a host page still equals guest memory: copied since its last
// stamp, not held, and protected since, so that any CPU write would have stamped it.
bool CopyCurrent(std::uint32_t hp) {
  const std::uint64_t copied = g.shadow_sequence[hp];
  if (copied == 0 || g.held[hp].load(std::memory_order_relaxed) != 0 || g.slot_of[hp] != 0 ||
      g.state[hp].load(std::memory_order_relaxed) == kOpen) {
    return false;
  }
  for (std::uint32_t page = FirstSubpage(hp); page < FirstSubpage(hp) + g.subpages; ++page) {
    // Equal numbers count as current: NoteWrite gives the stamp and the copy the same sequence
    // when the copy stays valid.
    if (g.stamp[page].load(std::memory_order_relaxed) > copied) return false;
  }
  return true;
}

}  // namespace

// Stamps a range as written and returns the sequence used while Watching() holds, otherwise 0. The
// value argument goes into the address field of the writer record.
std::uint64_t NoteWrite(std::uint32_t address, std::uint32_t size, unsigned kind, std::uint32_t value) {
  const Range range = MakeRange(address, size);
  if (range.empty) return 0;
  const std::uint32_t extra = kind == kWriterCpuFault ? FaultExtraWord() : 0;
  // With the shadow copy a resolve writes the copy (held afterwards) or nothing yet (deferred),
  // never guest memory: a page whose copy was current stays current under the new stamp, so
  // the next snapshot doesn't copy unchanged bytes again. With a copy every note is stamped
  // under the lock, as faults and host writes are, so no stamp lands between the test and
  // the new stamp.
  const bool with_copy = g.shadow.load() != nullptr;
  const bool keep_copy = with_copy && kind == kWriterResolve && !g.given_up.load();
  std::unique_lock<std::mutex> hold(g.lock, std::defer_lock);
  if (with_copy) hold.lock();
  // This path stamps just the 4 KiB pages touched, the one below whole host pages. With 16 KiB
  // host pages, a small write at offset 0x5000 stamps page 5 here and pages 4 to 7 there.
  if (Watching() || g.opened.load()) {
    const std::uint64_t sequence = FreshSequence();
    for (std::uint32_t block = range.first >> 18; block <= range.last >> 18; ++block) {
      RaiseTo(g.block_stamp[block], sequence);
    }
    for (std::uint32_t hp = FirstHostPage(range); hp <= LastHostPage(range); ++hp) {
      // Must be tested before the stores below, since the new stamp is higher than the copy's
      // sequence and would make each copy look stale.
      const bool current = keep_copy && !g.opened.load() && CopyCurrent(hp);
      const std::uint32_t first = std::max(range.first >> 12, FirstSubpage(hp));
      const std::uint32_t last = std::min(range.last >> 12, FirstSubpage(hp) + g.subpages - 1);
      for (std::uint32_t page = first; page <= last; ++page) {
        g.stamp[page].store(sequence, std::memory_order_relaxed);
        RecordWriter(page, kind, value, extra);
      }
      if (current) g.shadow_sequence[hp] = sequence;
    }
    g.stamped.fetch_add(1);
    return Watching() ? sequence : 0;
  }
  for (std::uint32_t hp = FirstHostPage(range); hp <= LastHostPage(range); ++hp) {
    const bool current = keep_copy && CopyCurrent(hp);
    const std::uint64_t sequence = NewStamp(hp);
    for (std::uint32_t page = FirstSubpage(hp); page < FirstSubpage(hp) + g.subpages; ++page) {
      g.stamp[page].exchange(sequence);
      RecordWriter(page, kind, value, extra);
    }
    if (current) g.shadow_sequence[hp] = sequence;
    g.stamped.fetch_add(1);
  }
  return 0;
}

std::uint64_t LastWrite(std::uint32_t address, std::uint32_t size) {
  const Range range = MakeRange(address, size);
  if (range.empty) return 0;
  RefreshForQuery(range);
  // With protection off, CPU writes go unseen. Each call therefore returns a new, higher number,
  // so a caller comparing it with an earlier one takes the memory as changed.
  if (g.opened.load()) return FreshSequence();
  return HighestStamp(range.first >> 12, range.last >> 12);
}

// A stamp equal to the given sequence doesn't count as newer. While Watching() holds, blocks of 64
// pages are checked first, so an unchanged 256 KiB costs one load.
bool WrittenSince(std::uint32_t address, std::uint32_t size, std::uint64_t sequence) {
  const Range range = MakeRange(address, size);
  if (range.empty) return false;
  RefreshForQuery(range);
  if (g.opened.load()) return true;
  const std::uint32_t first = range.first >> 12;
  const std::uint32_t last = range.last >> 12;
  if (!Watching()) return HighestStamp(first, last) > sequence;
  for (std::uint32_t block = first >> 6; block <= last >> 6; ++block) {
    if (g.block_stamp[block].load(std::memory_order_relaxed) <= sequence) continue;
    const std::uint32_t from = std::max(first, block << 6);
    // Clips the block to the range: pages 60 to 70 are read as 60-63 in block 0 and 64-70 in block
    // 1.
    const std::uint32_t to = std::min(last, (block << 6) + 63);
    for (std::uint32_t page = from; page <= to; ++page) {
      if (g.stamp[page].load(std::memory_order_relaxed) > sequence) return true;
    }
  }
  return false;
}

// Reads block stamps only, so a write elsewhere in the same 256 KiB also answers true.
bool WrittenSinceCoarse(std::uint32_t address, std::uint32_t size, std::uint64_t sequence) {
  const Range range = MakeRange(address, size);
  if (range.empty) return false;
  RefreshForQuery(range);
  if (g.opened.load()) return true;
  for (std::uint32_t block = range.first >> 18; block <= range.last >> 18; ++block) {
    if (g.block_stamp[block].load(std::memory_order_relaxed) > sequence) return true;
  }
  return false;
}

// Stores region offsets of written pages in ascending order, at most capacity of them, but returns
// the full count. A result above capacity means the list was cut short.
std::size_t PagesWrittenSince(std::uint32_t address, std::uint32_t size, std::uint64_t sequence,
                              std::uint32_t* pages, std::size_t capacity) {
  const Range range = MakeRange(address, size);
  if (range.empty) return 0;
  RefreshForQuery(range);
  const bool every_page = g.opened.load();
  std::size_t count = 0;
  const std::uint32_t first = range.first >> 12;
  const std::uint32_t last = range.last >> 12;
  for (std::uint32_t page = first; page <= last; ++page) {
    // Only a block wholly inside the range is skipped: for pages 10 to 200, those are 64-127 and
    // 128-191. Adding 63 and the loop's own step make 64.
    if (!every_page && Watching() && (page & 63) == 0 && page + 63 <= last &&
        g.block_stamp[page >> 6].load(std::memory_order_relaxed) <= sequence) {
      page += 63;  // the whole block is older
      continue;
    }
    if (every_page || g.stamp[page].load(std::memory_order_relaxed) > sequence) {
      if (count < capacity) pages[count] = page << 12;
      ++count;
    }
  }
  return count;
}

PageWriter PageInfo(std::uint32_t address) {
  if (!Ready() || g.writer == nullptr) return {};
  const std::uint32_t page = (address & kOffsetMask) >> 12;
  const std::uint64_t record = g.writer[page].load(std::memory_order_relaxed);
  return {static_cast<std::uint32_t>(record >> 60), static_cast<std::uint32_t>((record >> 32) & 0xFFFFFFF),
          static_cast<std::uint32_t>(record), g.writer_extra[page].load(std::memory_order_relaxed)};
}

// Cut to the 28 bits that the writer record has for it.
void SetTag(std::uint32_t tag) { g.tag.store(tag & 0xFFFFFFF); }

// The values are matched by position, so their order must follow the fields of Stats. Each counter
// is loaded on its own, so together they aren't one instant's snapshot.
Stats Statistics() {
  const Counters& c = g.counters;
  return {c.stalls.load(),         c.stall_us.load(),        c.faults.load(),
          c.faults_rearmed.load(), c.shadow_bytes.load(),    c.shadow_back_bytes.load(),
          c.protect_calls.load(),  c.protect_ns.load(),      c.host_write_bytes.load(),
          c.shadow_first_bytes.load(), c.shadow_ns.load(),   g.tracking ? 1u : 0u,
          c.slots_opened.load(),   c.slots_clean.load(),     c.slots_changed.load(),
          c.slots_dropped.load(),  c.slots_evicted.load(),   c.whole_page_faults.load(),
          c.subpages_read_pending.load(), c.bounded_waits.load(), c.bounded_gave_up.load()};
}

// Taking and releasing the lock waits for whoever holds it, so changes made under it by then are
// complete on return.
void Sync() { std::lock_guard<std::mutex> hold(g.lock); }

bool ProtectionGivenUp() { return g.given_up.load(); }

}  // namespace gpu::guard
