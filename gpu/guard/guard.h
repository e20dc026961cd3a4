// The GPU write guard over the 512 MB physical region of guest memory: the one header for its
// callers (start-up, the crash handlers, the renderer, the command processor, the file imports).
//
// Watched pages are made read-only in all three views; the first CPU write faults, and the
// guard gives the page a new write stamp and opens it, so the renderer knows what to upload
// again. Pages that an unfinished GPU submission reads or writes are protected so that a CPU
// access waits for that submission. Host writes on the game's behalf announce themselves
// (BeforeHostWrite) or go through GuardedWrite instead of faulting. With a shadow copy the GPU
// works on a copy of physical memory, and on hosts whose pages are larger than 4 KB the guard
// tracks the 4 KB sub-pages of a faulted page.
//
// Addresses are guest addresses reduced to their low 29 bits: the views at 0xA0000000,
// 0xC0000000 and 0xE0000000 name the same offsets. A size of 0, or a guard that was never set
// up, does nothing and answers 0 or false (RangeNotBusy: true).
//
// When the host refuses a protection change (Linux: mprotect fails with ENOMEM once the
// process's mappings reach vm.max_map_count), the guard gives protection up for the run: once
// the newest GPU write registered so far is complete it opens the whole region, and from then
// on every write-stamp question answers "written". The limit of that mode: a GPU write
// registered after the opening can't hold CPU reads back, and without a shadow a CPU write no
// longer waits for a GPU read. ProtectionGivenUp() tells the renderer so.
//
// The guard's one mutex is never held by a thread while it touches guarded memory, and the
// guard takes no other lock while it holds its own (the fault path runs in a signal handler).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace gpu::guard {

// Who made a recorded write; the labels are printed by the renderer's diagnostics.
enum WriterKind : std::uint8_t {
  kWriterNone = 0,
  kWriterCpuFault = 1,
  kWriterResolve = 2,
  kWriterHostWrite = 3,
  kWriterGpuStore = 4,
  kWriterRange = 5,
  kWriterCompared = 6,
  kWriterUnverified = 7,
};
inline constexpr int kWriterKindCount = 8;
// "none", "cpu-fault", "resolve", "host-write", "gpu-store", "range", "compared", "unverified".
const char* WriterKindLabel(unsigned kind);

// The writer record of one 4 KB page (all zero without DFMNW_LOG_UPLOADS).
struct PageWriter {
  std::uint32_t kind;
  std::uint32_t tag;
  std::uint32_t address;
  std::uint32_t extra;  // kind 1: the faulting instruction's distance from the program's base
};

// The counters, each read once without the lock; all only grow (the command processor's
// frame lines print them by these names).
struct Stats {
  std::uint64_t stalls = 0;
  std::uint64_t stalledUs = 0;
  std::uint64_t faults = 0;
  std::uint64_t faultsRearmed = 0;        // opened a page the GPU still needed
  std::uint64_t shadowBytesIn = 0;        // copied into the shadow
  std::uint64_t shadowBytesBack = 0;      // copied back from the shadow
  std::uint64_t protectCalls = 0;         // one per view
  std::uint64_t protectNs = 0;
  std::uint64_t hostWriteBytes = 0;       // announced by BeforeHostWrite
  std::uint64_t shadowFirstBytes = 0;     // pages copied into the shadow for the first time
  std::uint64_t shadowCopyNs = 0;
  std::uint64_t subpageActive = 0;        // a bool
  std::uint64_t subpageSlotsOpened = 0;
  std::uint64_t slotsRetiredClean = 0;
  std::uint64_t slotsRetiredChanged = 0;
  std::uint64_t slotsDropped = 0;
  std::uint64_t slotsEvicted = 0;
  std::uint64_t wholePageFaults = 0;      // stamped whole although sub-page tracking was active
  std::uint64_t subpagesPendingRead = 0;
  std::uint64_t boundedWaits = 0;
  std::uint64_t boundedWaitsGivenUp = 0;
};

// Per host thread; trivially constructed, so its first touch in a signal handler allocates
// nothing.
struct ThreadState {
  bool gpu_side;                   // never waits in the guard
  bool last_fault_write;
  std::uint32_t last_fault_offset;
  std::uintptr_t last_fault_instruction;
};
ThreadState& CurrentThreadState();

// Asked for by every waiting round of a stall; the command processor (and the renderer every
// 128 draws) exchanges it with 0 and submits its open work. The guard never clears it.
extern std::atomic<std::uint8_t> StallRequested;

// Set-up. ReadSettings runs as a static initialiser (the switches, the start time).
void ReadSettings();
void Init();

// The command processor's thread and the renderer's completion thread call this at their
// start: the guard never makes them wait.
void MarkThreadGpuSide();

// The crash handlers' entry for a protection fault: keeps the instruction as the thread's last
// fault instruction, then HandleFault.
bool OnHostFault(std::uintptr_t address, bool is_write, std::uintptr_t instruction);

// Watching and write stamps.
void WatchRange(std::uint32_t address, std::uint32_t size);
std::uint64_t WriteSequence();
std::uint64_t StampedPageCount();
std::uint64_t NoteWrite(std::uint32_t address, std::uint32_t size, unsigned kind, std::uint32_t value);
std::uint64_t LastWrite(std::uint32_t address, std::uint32_t size);
bool WrittenSince(std::uint32_t address, std::uint32_t size, std::uint64_t sequence);
bool WrittenSinceCoarse(std::uint32_t address, std::uint32_t size, std::uint64_t sequence);
std::size_t PagesWrittenSince(std::uint32_t address, std::uint32_t size, std::uint64_t sequence,
                              std::uint32_t* pages, std::size_t capacity);
PageWriter PageInfo(std::uint32_t address);
void SetTag(std::uint32_t tag);
Stats Statistics();
// Takes and releases the lock: a fault being handled elsewhere has finished afterwards.
void Sync();

// GPU use, registered under the renderer's submission numbers.
void NoteGpuRead(std::uint32_t address, std::uint32_t size, std::uint64_t submission,
                 const char* reason, bool bounded);
void NoteGpuWrite(std::uint32_t address, std::uint32_t size, std::uint64_t submission,
                  const char* reason);
void NoteGpuUse(std::uint32_t address, std::uint32_t size, std::uint64_t submission, bool is_write,
                const char* reason, bool bounded);
void SetCompletedSubmission(std::uint64_t submission);
bool PendingGpuUse(std::uint32_t address, std::uint32_t size);
bool RangeNotBusy(std::uint32_t address, std::uint32_t size);
// Waits until the 4 KB page's relevant GPU work is complete; false only when a bounded wait
// gave up.
bool Stall(std::uint32_t page, bool is_write, bool bounded);
// True when the fault was the guard's and the access may run again.
bool HandleFault(std::uintptr_t host_address, bool is_write);

// Host writes into guest memory (host addresses).
void BeforeHostWrite(void* host_address, std::size_t length);
// Runs the writer over the host range (host, length, context) with the guard handled around it.
using Writer = void (*)(void* host, std::size_t length, void* context);
void GuardedWrite(void* host_address, std::size_t length, Writer writer, void* context);
void WriteGuestMemory(void* host_destination, const void* source, std::size_t length);
// The re-arm pass, after each submission.
void CheckSubpages();

// The shadow copy and sub-page tracking.
void SetShadowMemory(std::uint8_t* shadow);
std::uint64_t SnapshotRange(std::uint32_t address, std::uint32_t size, std::uint64_t since);
void ReprotectRange(std::uint32_t address, std::uint32_t size);
bool HasShadowChanges(std::uint32_t address, std::uint32_t size);
void RefreshSubpages(std::uint32_t address, std::uint32_t size);

// The host refused a protection change: the guard stopped protecting (see above).
bool ProtectionGivenUp();

}  // namespace gpu::guard
