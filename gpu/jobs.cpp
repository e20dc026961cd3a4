/*
 * Carries out the memory writes and interrupt calls queued by packets. The write jobs build their
 * bytes locally and pass them through the guard instead of storing to guest memory directly.
 * Interrupt jobs read one callback record shared by the whole process and call into guest code on
 * the running thread's context, or on one kept for that thread.
 */
#include "gpu/jobs.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "diagnostics/timeline.h"
#include "gpu/guard/guard.h"
#include "gpu/guest_words.h"
#include "runtime/cpu/guest_code.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"

namespace gpu {
namespace {

void WriteFakeOcclusion(void* host, size_t, void* context) {
  const uint32_t samples = *static_cast<const uint32_t*>(context);
  const uint32_t words[8] = {samples, 0, 0, 0, samples, 0, 0, 0};  // little-endian as the game reads them
  std::memcpy(host, words, sizeof words);
}

// A thread that runs interrupt jobs without a guest context of its own (the GPU-done thread)
// gets one on first use and keeps it.
PPCContext& JobContext() {
  if (cpu::GuestContext* current = cpu::CurrentGuestContext()) return current->ppc;
  thread_local std::unique_ptr<cpu::GuestContext> own;
  if (!own) own = std::make_unique<cpu::GuestContext>(2);
  return own->ppc;
}

}  // namespace

void ExtentsJob::operator()() const {
  const uint16_t values[6] = {0, 1024, 0, 1024, 0, 1};
  uint8_t bytes[12];
  for (int k = 0; k < 6; ++k) {
    // The high byte goes first, so 1024 is written as 04 00 whatever the host's byte order.
    bytes[2 * k] = static_cast<uint8_t>(values[k] >> 8);
    bytes[2 * k + 1] = static_cast<uint8_t>(values[k]);
  }
  guard::WriteGuestMemory(PhysicalHost(address & 0x1FFFFFFC), bytes, sizeof bytes);
}

void FakeOcclusionJob::operator()() const {
  uint32_t n = samples;
  guard::GuardedWrite(PhysicalHost(address), 32, WriteFakeOcclusion, &n);
}

void ZeroOcclusionJob::operator()() const {
  const uint8_t zeros[32] = {};
  guard::WriteGuestMemory(PhysicalHost(address), zeros, sizeof zeros);
}

InterruptCallback& Interrupt() {
  static InterruptCallback callback;
  return callback;
}

void SetInterruptCallback(uint32_t callback, uint32_t data) {
  // A thread that loads the new function afterwards also finds its data word; the other order
  // could pair it with the old one.
  Interrupt().data.store(data);
  Interrupt().function.store(callback);
  std::fprintf(stderr, "[gpu] interrupt callback %08X (data %08X)\n", callback, data);
}

void CallInterruptCallback(PPCContext& context, uint32_t source, uint32_t processor) {
  // Loaded once, so the address tested against 0 is also the one called.
  const uint32_t callback = Interrupt().function.load();
  if (callback == 0) return;
  if (kernel::TraceAll())
    std::fprintf(stderr, "[trace t%u] GPU interrupt source %u cpu %u -> %08X\n", GuestThread::GetCurrentThreadId(),
                 source, processor, callback);
  *kernel::HostAddress(context.r13.u32 + cpu::kPcrProcessorNumber) = static_cast<uint8_t>(processor);
  context.r3.u64 = source;
  context.r4.u64 = Interrupt().data.load();
  // As generated code calls through a pointer: an address without a function is reported.
  CallIndirect(context, kernel::g_guest_memory.base, callback);
}

void InterruptJob::operator()() const {
  for (uint32_t k = 0; k < 6; ++k) {
    // Mask 5 calls for processors 0 and 2; bits above 5 are ignored.
    if (((mask >> k) & 1) == 0) continue;
    if (diag::TimelineArmed) diag::TimelineRecord(13, static_cast<uint32_t>(k * 256 + 1));
    // Tested before JobContext(), so a thread without a guest context doesn't create one when
    // there is nothing to call.
    if (Interrupt().function.load() == 0) continue;
    CallInterruptCallback(JobContext(), 1, k);
  }
}

}  // namespace gpu
