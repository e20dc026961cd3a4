// Guest contexts: the register record of a host thread that runs guest code and its guest
// kernel block, which the game reads through r13 the way the console's kernel lays it out.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/thread_registry.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"

namespace cpu {
namespace {

// This is 256 KiB until SetGuestStackSize changes it; a change affects contexts built afterwards,
// not existing stacks.
std::atomic<uint32_t> g_guest_stack_size{0x40000};
thread_local GuestContext* t_current_context = nullptr;

void StoreBigAt(uint8_t* block, uint32_t offset, uint32_t value) {
  kernel::StoreBig32(block + offset, value);
}

}  // namespace

void SetGuestStackSize(uint32_t bytes) {
  g_guest_stack_size.store(bytes, std::memory_order_relaxed);
}

uint32_t GuestStackSize() { return g_guest_stack_size.load(std::memory_order_relaxed); }

// Rounds up to whole 4 KiB pages, with the configured size as the floor: at 0x40000, a request of
// 0x1000 gives 0x40000 and 0x41001 gives 0x42000. The sum is 64-bit, so 0xFFFFFFFF is capped
// instead of wrapping to 0.
uint32_t StackSizeFor(uint32_t requested) {
  constexpr uint64_t kPage = 0x1000;
  const uint64_t rounded = std::min<uint64_t>((requested + kPage - 1) & ~(kPage - 1), 0xFFFFF000);
  return std::max(static_cast<uint32_t>(rounded), GuestStackSize());
}

// Makes one allocation, with the kernel block's header at its start and the guest stack above, and
// installs the context for the calling thread. It must therefore run on the thread that will run
// the guest code.
GuestContext::GuestContext(uint8_t processor, uint32_t requested_stack) : ppc{} {
  const uint32_t stack_size = StackSizeFor(requested_stack);
  size_t block_size = size_t{stack_size} + kKernelBlockHeader;
  kernel_block = static_cast<uint8_t*>(kernel::RuntimeHeaps::Allocate(block_size));
  if (kernel_block == nullptr) {
    std::fprintf(stderr, "[cpu] no room in the runtime heap for a guest thread's %zu bytes\n",
                 block_size);
    std::abort();
  }
  std::memset(kernel_block, 0, block_size);
  assert(kernel::IsInMemoryRange(kernel_block));
  assert(kernel::IsInMemoryRange(kernel_block + block_size - 1));
  uint32_t block = kernel::GuestAddressOf(kernel_block);
  StoreBigAt(kernel_block, kPcrTlsPointer, block + kTlsArea);
  StoreBigAt(kernel_block, kPcrThreadPointer, block + kThreadBlock);
  kernel_block[kPcrProcessorNumber] = processor;
  StoreBigAt(kernel_block, kTlsArea + 0x10, 0xFFFFFFFF);
  StoreBigAt(kernel_block, kThreadIdOffset, GuestThread::GetCurrentThreadId());
  // The stack grows down from the end of the allocation toward the header; the cast keeps the
  // upper half of r1 zero.
  ppc.r1.u64 = static_cast<uint32_t>(block + stack_size + kKernelBlockHeader);
  ppc.r13.u64 = block;
  assert(GetPPCContext() == nullptr);
  t_current_context = this;
  diag::NoteGuestThread(&ppc);
}

GuestContext::~GuestContext() {
  diag::NoteGuestThread(nullptr);
  // Only ever the thread's own context; clearing it leaves no pointer to a dead record.
  if (t_current_context == this) t_current_context = nullptr;
  kernel::RuntimeHeaps::Free(kernel_block);
}

// Finds the thread's block through r13. The code is dropped on a thread without a guest context or
// while the lock word is nonzero.
void SetLastGuestError(uint32_t code) {
  PPCContext* ctx = GetPPCContext();
  if (ctx == nullptr) return;
  uint8_t* block = kernel::HostAddress(ctx->r13.u32);
  if (kernel::LoadBig32(block + kPcrLastErrorLock) != 0) return;
  kernel::StoreBig32(block + kLastErrorOffset, code);
}

GuestContext* CurrentGuestContext() { return t_current_context; }

}  // namespace cpu

// Returns null on a thread without a guest context, so callers must test for it.
PPCContext* GetPPCContext() {
  cpu::GuestContext* context = cpu::CurrentGuestContext();
  return context == nullptr ? nullptr : context->current;
}
