#pragma once
// The kernel's thread, TLS, critical-section, spin-lock and IRQL imports and its small
// system, configuration and string imports. The bodies below are declared for tests,
// benchmarks and the imports of other families that share them.

#include <cstdint>

#include "runtime/cpu/ppc_context.h"
#include "runtime/kernel/import.h"

namespace kernel {

// Initialises a guest critical section record (28 bytes) as RtlInitializeCriticalSection
// does, with (spin count + 255) / 256 in byte 1.
void InitCriticalSectionAndSpinCount(uint8_t* record, uint32_t spin_count);

// Thread-local slots: indices from one process-wide allocator, values per host thread.
uint32_t KeTlsAlloc();
uint32_t KeTlsFree(uint32_t index);
uint32_t KeTlsGetValue(uint32_t index);
uint32_t KeTlsSetValue(uint32_t index, uint32_t value);

// Critical sections on the record's owner word; the caller's tag is the low 32 bits of r13.
void RtlEnterCriticalSection(PPCContext& ctx, Required<uint8_t> record);
bool RtlTryEnterCriticalSection(PPCContext& ctx, Required<uint8_t> record);
void RtlLeaveCriticalSection(PPCContext& ctx, Required<uint8_t> record);

// Spin locks: one guest word, 0 when free, the holder's tag when held.
void KfAcquireSpinLock(PPCContext& ctx, Required<uint8_t> lock);
void KfReleaseSpinLock(Required<uint8_t> lock, uint32_t previous_level);

}  // namespace kernel
