/*
 * Builds the guest space before main, then hands out arena blocks and changes page access. The
 * g_guest_memory constructor reserves the space and fills the call table; guest addresses become
 * host addresses through its base. Arena blocks come from one cursor that only moves up, so
 * nothing is ever returned. Running out of arena or failing to recommit ends the process, while a
 * failed protection change is reported to the caller.
 */
#include "runtime/kernel/guest_memory.h"

#include <errno.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/signal_safe_line.h"
#include "runtime/cpu/function_table.h"

namespace kernel {

// Constructed before main and ahead of the ordinary static initialisers, so the base is ready
// when anything else starts.
GuestMemory g_guest_memory __attribute__((init_priority(110)));

GuestMemory::GuestMemory() {
  base = ReserveGuestAddressSpace(failure_kind, error_number, &physical_access);
  // A null base tells later code that set-up failed; there is then no memory to hold the table.
  if (base == nullptr) return;
  physical_offset = 0;
  FillFunctionTable(base);
}

void FillFunctionTable(uint8_t* space) {
  // An entry with guest address 0 ends the table. Entries without a host function are passed over,
  // leaving their slots as they were.
  for (const cpu::FunctionMapping* entry = cpu::StaticFunctionTable(); entry->guest != 0;
       ++entry) {
    if (entry->host == nullptr) continue;
    auto guest = static_cast<uint32_t>(entry->guest);
    assert(cpu::HasFunctionSlot(guest));
    std::memcpy(space + cpu::FunctionSlotAddress(guest), &entry->host, sizeof entry->host);
  }
}

namespace {

std::mutex g_arena_mutex;
uint32_t g_arena_cursor = kArenaBegin;
std::atomic<int> g_protect_failures{0};

// 41 attempts with 50 ms between them make 40 pauses, about 2 seconds, before giving up.
constexpr int kRecommitAttempts = 41;
constexpr int kReportedProtectFailures = 20;

// The whole pause even when a signal (a stack capture) interrupts it.
void SleepMs(int ms) {
  timespec ts{0, ms * 1'000'000L};
  platform::NanoSleep(&ts, nullptr);
}

bool InPhysicalViews(const void* host_address) {
  const uint8_t* base = g_guest_memory.base;
  // The three views lie back to back up to the end of the space, so one range test covers them
  // all.
  auto* p = static_cast<const uint8_t*>(host_address);
  return base != nullptr && p >= base + kPhysicalViews[0] && p < base + kGuestSpaceSize;
}

}  // namespace

uint32_t ArenaAllocate(size_t size, size_t alignment) {
  // With 0 the mask below would clear every bit and give address 0.
  if (alignment == 0) alignment = 1;
  std::lock_guard lock(g_arena_mutex);
  // The alignment must be a power of two: cursor 0x7F000001 with alignment 16 gives 0x7F000010.
  // The 64-bit sum can't wrap before the limit test.
  uint64_t start = (static_cast<uint64_t>(g_arena_cursor) + alignment - 1) & ~uint64_t(alignment - 1);
  if (start + size > kArenaEnd) {
    std::fprintf(stderr, "[arena] out of guest memory (%zu bytes requested)\n", size);
    std::fflush(stderr);
    std::abort();
  }
  std::memset(HostAddress(static_cast<uint32_t>(start)), 0, size);
  g_arena_cursor = static_cast<uint32_t>(start + size);
  return static_cast<uint32_t>(start);
}

bool RecommitGuestMemory(void* host_address, size_t size) {
  // Private memory reads zeros after MADV_DONTNEED; the physical views share a memory file,
  // whose pages only MADV_REMOVE gives back (then every view reads zeros).
  int advice = InPhysicalViews(host_address) ? MADV_REMOVE : MADV_DONTNEED;
  if (madvise(host_address, size, advice) != 0) {
    int error = errno;
    std::fprintf(stderr, "[memory] madvise(%p, 0x%zX, %s) failed: error %d (%s)\n", host_address,
                 size, advice == MADV_REMOVE ? "MADV_REMOVE" : "MADV_DONTNEED", error,
                 std::strerror(error));
    return false;
  }
  for (int attempt = 1;; ++attempt) {
    if (mprotect(host_address, size, PROT_READ | PROT_WRITE) == 0) return true;
    int error = errno;
    // Only the first and last failures print, so a long retry doesn't flood the log.
    if (attempt == 1 || attempt == kRecommitAttempts) {
      std::fprintf(stderr, "[memory] recommitting %zu bytes at %p failed: mprotect: error %d%s\n",
                   size, host_address, error,
                   attempt == kRecommitAttempts ? "; giving up" : " (trying again)");
    }
    if (attempt == kRecommitAttempts) {
      std::fflush(stderr);
      std::abort();
    }
    SleepMs(50);
  }
}

int ProtectGuestMemory(void* host_address, size_t size, int flags) {
  // Bit 1 wins over bit 0, so flags 2 and 3 both give read-write.
  int protection = (flags & 2) ? PROT_READ | PROT_WRITE : (flags & 1) ? PROT_READ : PROT_NONE;
  if (mprotect(host_address, size, protection) == 0) return 0;
  int error = errno;
  // fetch_add returns the earlier count, so exactly the first 20 failures print, whichever threads
  // they come from.
  if (g_protect_failures.fetch_add(1, std::memory_order_relaxed) < kReportedProtectFailures) {
    // The guard calls this inside its fault handler: no stdio there.
    platform::SignalSafeLine line;
    line.Text("[memory] mprotect(").Pointer(host_address).Text(", 0x").Hex(size).Text(", ");
    line.SignedDecimal(flags).Text(") failed: error ").SignedDecimal(error).Text("\n");
    line.WriteTo(2);
  }
  // Set last, because writing the line may change errno; the caller sees EACCES whatever the real
  // error was.
  errno = EACCES;
  return -1;
}

void EmptyMemoryHook() {}

}  // namespace kernel
