// Critical sections, spin locks and the IRQL imports.
//
// A critical section is a futex mutex over the guest's own record: the owner word is taken
// by one compare-and-exchange and left by one exchange, with no system call while nobody
// waits. A contended enter first retries up to the record's spin count (yielding between
// tries), then marks the record's LockCount (-1 while nobody waits, 0 while some may) and
// sleeps on it with a shared (not process-private) futex: shared futexes are keyed by the
// memory file's page, so a record reached through two views of the physical region is one
// lock. A leave wakes one sleeper, and only when the record is marked; it takes the mark,
// so the futex word changes under any thread about to sleep, and the woken one marks it
// again before it tries.

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/imports_brindle.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"

namespace kernel {
namespace {

constexpr uint32_t kLockCountOffset = 16;
constexpr uint32_t kOwnerOffset = 24;
constexpr uint32_t kRecursionOffset = 20;
constexpr uint32_t kCriticalSectionSize = 28;

void InitCriticalSection(uint8_t* record, uint8_t spin_byte) {
  record[1] = spin_byte;
  StoreBig32(record + kLockCountOffset, 0xFFFFFFFF);
  StoreBig32(record + kRecursionOffset, 0);
  std::memset(record + kOwnerOffset, 0, 4);  // OwningThread (host byte order)
}

// The caller's tag: the guest address of its kernel block.
uint32_t TagOf(const PPCContext& ctx) {
  uint32_t tag = ctx.r13.u32;
  assert(tag != 0 && "thisThread != NULL");
  return tag;
}

uint32_t* OwnerWord(uint8_t* record) {
  return reinterpret_cast<uint32_t*>(record + kOwnerOffset);
}

// LockCount: -1 while no thread sleeps to enter, 0 while some may (both read the same in
// either byte order).
uint32_t* LockCountWord(uint8_t* record) {
  return reinterpret_cast<uint32_t*>(record + kLockCountOffset);
}
constexpr uint32_t kNobodySleeps = 0xFFFFFFFF;
constexpr uint32_t kSomeMaySleep = 0;

long Futex(uint32_t* word, int operation, uint32_t value) {
  return syscall(SYS_futex, word, operation, value, nullptr, nullptr, 0);
}

// Sleeps while the record stays marked. An unaligned record or a page the kernel refuses
// gives no futex: such a record is waited on by yielding.
void SleepWhileMarked(uint8_t* record) {
  uint32_t* count = LockCountWord(record);
  bool aligned = (reinterpret_cast<uintptr_t>(count) & 3) == 0;
  if (!aligned ||
      (Futex(count, FUTEX_WAIT, kSomeMaySleep) != 0 && errno != EAGAIN && errno != EINTR)) {
    sched_yield();
  }
}

// After the owner word was cleared: takes the mark and wakes one sleeper, when the record is
// marked.
void WakeOneSleeper(uint8_t* record) {
  uint32_t* count = LockCountWord(record);
  if (__atomic_load_n(count, __ATOMIC_SEQ_CST) == kNobodySleeps) return;
  if (__atomic_exchange_n(count, kNobodySleeps, __ATOMIC_SEQ_CST) == kNobodySleeps) return;
  if ((reinterpret_cast<uintptr_t>(count) & 3) == 0) Futex(count, FUTEX_WAKE, 1);
}

// One attempt: 0 when entered (free or already the caller's), else the owner seen.
uint32_t TryTake(uint32_t* word, uint32_t tag) {
  uint32_t expected = 0;
  if (__atomic_compare_exchange_n(word, &expected, tag, false, __ATOMIC_SEQ_CST,
                                  __ATOMIC_SEQ_CST)) {
    return 0;
  }
  return expected == tag ? 0 : expected;
}

void CountEntry(uint8_t* record) {
  StoreBig32(record + kRecursionOffset, LoadBig32(record + kRecursionOffset) + 1);
}

std::atomic<bool> g_leave_reported{false};

}  // namespace

void InitCriticalSectionAndSpinCount(uint8_t* record, uint32_t spin_count) {
  InitCriticalSection(record, static_cast<uint8_t>((uint64_t{spin_count} + 255) / 256));
}

uint32_t RtlInitializeCriticalSection(Required<uint8_t> record) {
  if (!HostRangeFits(record.get(), kCriticalSectionSize)) return kStatusInvalidParameter;
  InitCriticalSection(record.get(), 0);
  return 0;
}

void RtlEnterCriticalSection(PPCContext& ctx, Required<uint8_t> record) {
  uint32_t tag = TagOf(ctx);
  if (!HostRangeFits(record.get(), kCriticalSectionSize)) return;
  uint32_t* word = OwnerWord(record.get());
  uint32_t owner = TryTake(word, tag);
  for (uint8_t spins = record[1]; owner != 0 && spins > 0; --spins) {
    sched_yield();
    owner = TryTake(word, tag);
  }
  // Each try from here marks the record first. A leave takes the mark and wakes one
  // sleeper, which marks it again before it tries: a thread that enters here leaves with a
  // wake for those still asleep.
  while (owner != 0) {
    __atomic_store_n(LockCountWord(record.get()), kSomeMaySleep, __ATOMIC_SEQ_CST);
    owner = TryTake(word, tag);
    if (owner != 0) SleepWhileMarked(record.get());
  }
  CountEntry(record.get());
}

bool RtlTryEnterCriticalSection(PPCContext& ctx, Required<uint8_t> record) {
  uint32_t tag = TagOf(ctx);
  if (!HostRangeFits(record.get(), kCriticalSectionSize)) return false;
  if (TryTake(OwnerWord(record.get()), tag) != 0) return false;
  CountEntry(record.get());
  return true;
}

void RtlLeaveCriticalSection(PPCContext& ctx, Required<uint8_t> record) {
  if (!HostRangeFits(record.get(), kCriticalSectionSize)) return;
  uint32_t* word = OwnerWord(record.get());
  // A leave by a thread that doesn't hold the section (a free one included) would free
  // another thread's section or count below zero.
  if (__atomic_load_n(word, __ATOMIC_RELAXED) != ctx.r13.u32 || ctx.r13.u32 == 0) {
    if (!g_leave_reported.exchange(true)) {
      std::fprintf(stderr, "[kernel] RtlLeaveCriticalSection: %08X isn't held by this thread (ignored)\n",
                   GuestAddressOf(record.get()));
    }
    return;
  }
  uint32_t recursion = LoadBig32(record + kRecursionOffset) - 1;
  StoreBig32(record + kRecursionOffset, recursion);
  if (recursion != 0) return;
  __atomic_exchange_n(word, 0, __ATOMIC_SEQ_CST);
  WakeOneSleeper(record.get());
}

// Spin locks: the holder's tag in the word; waiters yield on every failed attempt and hold
// while the game is suspended.

void KfAcquireSpinLock(PPCContext& ctx, Required<uint8_t> lock) {
  uint32_t tag = ctx.r13.u32;
  if (!HostRangeFits(lock.get(), 4)) return;
  auto* word = reinterpret_cast<uint32_t*>(lock.get());
  for (;;) {
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(word, &expected, tag, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      return;
    }
    if (cpu::IsSuspended()) cpu::WaitWhileSuspended();
    sched_yield();
  }
}

void KfReleaseSpinLock(Required<uint8_t> lock, uint32_t) {
  if (!HostRangeFits(lock.get(), 4)) return;
  __atomic_exchange_n(reinterpret_cast<uint32_t*>(lock.get()), 0, __ATOMIC_SEQ_CST);
}

// Interrupt request levels are not modelled: the level is always 0.
uint32_t KeRaiseIrqlToDpcLevel() { return 0; }
void KfLowerIrql(uint32_t) {}
uint32_t KiApcNormalRoutineNop(uint32_t, uint32_t, uint32_t) { return 0; }

}  // namespace kernel

DFMNW_IMPORT(RtlInitializeCriticalSection, kernel::RtlInitializeCriticalSection)
DFMNW_IMPORT(RtlEnterCriticalSection, kernel::RtlEnterCriticalSection)
DFMNW_IMPORT(RtlTryEnterCriticalSection, kernel::RtlTryEnterCriticalSection)
DFMNW_IMPORT(RtlLeaveCriticalSection, kernel::RtlLeaveCriticalSection)
DFMNW_IMPORT(KfAcquireSpinLock, kernel::KfAcquireSpinLock)
DFMNW_IMPORT(KeAcquireSpinLockAtRaisedIrql, kernel::KfAcquireSpinLock)
DFMNW_IMPORT(KfReleaseSpinLock, kernel::KfReleaseSpinLock)
DFMNW_IMPORT(KeReleaseSpinLockFromRaisedIrql, kernel::KfReleaseSpinLock)
DFMNW_IMPORT(KeRaiseIrqlToDpcLevel, kernel::KeRaiseIrqlToDpcLevel)
DFMNW_IMPORT(KfLowerIrql, kernel::KfLowerIrql)
DFMNW_IMPORT(KiApcNormalRoutineNop, kernel::KiApcNormalRoutineNop)
