// The game's threads: starting them with their kernel objects, their host body, and
// running a guest function on a fresh context.

#include <atomic>
#include <cstdio>
#include <exception>

#include "diagnostics/thread_registry.h"
#include "platform/thread.h"
#include "runtime/cpu/function_table.h"
#include "runtime/cpu/guest_code.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/guest_memory.h"

namespace cpu {
namespace {

// Game threads whose body hasn't finished yet.
std::atomic<uint32_t> g_running_threads{0};

uint8_t ProcessorOf(uint32_t creation_flags) {
  uint32_t affinity = creation_flags >> 24;
  if (affinity == 0) return 0;
  return static_cast<uint8_t>(31 - __builtin_clz(affinity));
}

void GuestThreadMain(void* argument) {
  auto* handle = static_cast<GuestThreadHandle*>(argument);
  SetCurrentThreadId(handle->thread_id);
  SetCurrentThreadObject(handle);
  char name[32];
  std::snprintf(name, sizeof name, "g%u-%08X", handle->thread_id, handle->start.entry);
  name[platform::kThreadNameMaxBytes] = '\0';
  NameCurrentThread(name);
  while (handle->suspended.load() != 0) handle->suspended.wait(1);
  RunGuestFunction(handle->start);
  {
    kernel::DispatcherLock lock;
    handle->exited = 1;
    kernel::WakeWaiters(handle);
  }
  kernel::ReleaseObject(handle);
  // The thread touches nothing shared after this.
  if (g_running_threads.fetch_sub(1, std::memory_order_release) == 1) {
    g_running_threads.notify_all();
  }
}

}  // namespace

void NameCurrentThread(const char* name) {
  platform::SetThreadName(name);
  diag::RegisterThread(name);
}

uint32_t RunGuestFunction(const GuestThreadStart& start) {
  GuestContext context(ProcessorOf(start.creation_flags), start.stack_size);
  PPCContext& ctx = context.ppc;
  ctx.r3.u64 = start.argument1;
  ctx.r4.u64 = start.argument2;
  uint8_t* base = kernel::g_guest_memory.base;
  // Only addresses the table covers are looked up; anything else takes the indirect-call
  // road, which reports the address and ends the run.
  PPCFunc* function = LookupFunction(base, start.entry);
  try {
    if (function != nullptr) {
      function(ctx, base);
    } else {
      CallIndirect(ctx, base, start.entry);
    }
  } catch (const GuestThreadExit& exit) {
    ctx.r3.u64 = exit.exit_code;
  }
  return ctx.r3.u32;
}

GuestThreadHandle* StartGuestThread(const GuestThreadStart& start) {
  GuestThreadHandle* handle = kernel::NewObject<GuestThreadHandle>(start, TakeThreadId());
  if (handle == nullptr) return nullptr;
  // One reference for the caller's handle, one for the thread.
  handle->reference_count.store(2);
  platform::ThreadHandle thread;
  g_running_threads.fetch_add(1, std::memory_order_relaxed);
  int error = platform::StartThread(&thread, 0x800000, GuestThreadMain, handle);
  if (error != 0) {
    g_running_threads.fetch_sub(1, std::memory_order_relaxed);
    std::fprintf(stderr, "_beginthreadex failed with error code 0x%X.\n",
                 static_cast<unsigned>(error));
    // The thread never ran: neither reference can ever be dropped by anyone else.
    kernel::DiscardObject(handle);
    return nullptr;
  }
  platform::DetachThread(thread);
  return handle;
}

void WaitForGuestThreadsToEnd() {
  for (uint32_t running; (running = g_running_threads.load(std::memory_order_acquire)) != 0;) {
    g_running_threads.wait(running, std::memory_order_acquire);
  }
}

GuestThreadHandle* CreateGuestThread(const GuestThreadStart& start, uint32_t* thread_id) {
  GuestThreadHandle* handle = StartGuestThread(start);
  if (handle != nullptr && thread_id != nullptr) *thread_id = handle->GetThreadId();
  return handle;
}

}  // namespace cpu
