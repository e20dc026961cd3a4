// The thread imports: creation, self-suspension and resumption, affinity and priority,
// and the thread-local slots.

#include "runtime/kernel/imports_brindle.h"

#include <fmt/format.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"
#include "runtime/kernel/xdm.h"

namespace kernel {

uint32_t ExCreateThread(uint8_t* handle_out, uint32_t stack_size, uint8_t* thread_id_out,
                        uint32_t system_routine, uint32_t start_routine,
                        uint32_t start_parameter, uint32_t creation_flags) {
  std::fputs(fmt::format("[kernel] {}: {}\n", "ExCreateThread",
                         fmt::format("0x{:X}, 0x{:X}, 0x{:X}, 0x{:X}, 0x{:X}, 0x{:X}, 0x{:X}",
                                     reinterpret_cast<uintptr_t>(handle_out), stack_size,
                                     reinterpret_cast<uintptr_t>(thread_id_out),
                                     system_routine, start_routine, start_parameter,
                                     creation_flags))
                 .c_str(),
             stderr);
  if ((handle_out != nullptr && !HostRangeFits(handle_out, 4)) ||
      (thread_id_out != nullptr && !HostRangeFits(thread_id_out, 4))) {
    return kStatusInvalidParameter;
  }
  cpu::GuestThreadStart start{};
  if (system_routine != 0) {
    start = {system_routine, start_routine, creation_flags, start_parameter};
  } else {
    start = {start_routine, start_parameter, creation_flags, 0};
  }
  // The thread's own stack, or the process-wide one when that is larger.
  start.stack_size = stack_size;
  uint32_t thread_id = 0;
  GuestThreadHandle* thread = cpu::CreateGuestThread(start, &thread_id);
  // A thread that couldn't start is a failure the game can see, not a handle that never
  // signals.
  if (thread == nullptr) return kStatusNoMemory;
  if (handle_out != nullptr) StoreBig32(handle_out, ObjectToHandle(thread));
  if (thread_id_out != nullptr) StoreBig32(thread_id_out, thread_id);
  return 0;
}

// Suspension: a thread may hold only itself; any thread may release a held one.

uint32_t NtSuspendThread(uint32_t handle, uint8_t*) {
  KernelObject* object = handle == CURRENT_THREAD_HANDLE || handle == GUEST_INVALID_HANDLE_VALUE
                             ? nullptr
                             : RetainKernelObject(handle);
  auto* thread = dynamic_cast<GuestThreadHandle*>(object);
  if (thread == nullptr && object != nullptr) ReleaseObject(object);
  // The assertion's text is one literal: the failure message prints the source as written.
  assert(thread != nullptr && thread->GetThreadId() == GuestThread::GetCurrentThreadId() &&
         "hThread != GetKernelObject(CURRENT_THREAD_HANDLE) && hThread->GetThreadId() == GuestThread::GetCurrentThreadId()");
  if (thread == nullptr) return kStatusInvalidHandle;
  thread->suspended.exchange(1);
  while (thread->suspended.load() == 1) thread->suspended.wait(1);
  ReleaseObject(thread);
  return kStatusSuccess;
}

namespace {

// Releases a held thread; a value that names no live guest thread answers 0xC0000008 and
// touches nothing.
uint32_t ResumeThread(uint32_t handle) {
  if (handle == GUEST_INVALID_HANDLE_VALUE) return kStatusInvalidHandle;
  KernelObject* object = RetainKernelObject(handle);
  auto* thread = dynamic_cast<GuestThreadHandle*>(object);
  if (thread == nullptr) {
    if (object != nullptr) ReleaseObject(object);
    return kStatusInvalidHandle;
  }
  thread->suspended.exchange(0);
  thread->suspended.notify_all();
  ReleaseObject(thread);
  return kStatusSuccess;
}

}  // namespace

uint32_t NtResumeThread(uint32_t handle, uint8_t*) {
  assert(handle != CURRENT_THREAD_HANDLE && "hThread != GetKernelObject(CURRENT_THREAD_HANDLE)");
  return ResumeThread(handle);
}

uint32_t KeResumeThread(uint32_t object) {
  assert(object != CURRENT_THREAD_HANDLE && "object != GetKernelObject(CURRENT_THREAD_HANDLE)");
  return ResumeThread(object);
}

// Priorities and affinity are not modelled.
void KeSetBasePriorityThread(uint32_t, int32_t) {}

uint32_t KeSetAffinityThread(uint32_t, uint32_t, uint8_t* previous_affinity) {
  if (previous_affinity != nullptr && HostRangeFits(previous_affinity, 4)) {
    StoreBig32(previous_affinity, 2);
  }
  return kStatusSuccess;
}

// Thread-local slots.

namespace {

struct TlsAllocator {
  std::mutex mutex;
  // Indices below it have been handed out; read without the mutex by get and set.
  std::atomic<uint32_t> counter{0};
  std::vector<uint64_t> free_list;  // last in, first out
  std::vector<uint8_t> allocated;   // by index, below the counter
};

// Made before main and never destroyed: guest threads may still take and free slots while
// the process exits.
TlsAllocator& g_tls = *new TlsAllocator;

// The thread_local's destructor frees the array when the host thread ends.
thread_local std::vector<uint32_t> t_tls_values;

}  // namespace

uint32_t KeTlsAlloc() {
  std::lock_guard lock(g_tls.mutex);
  uint32_t index;
  if (!g_tls.free_list.empty()) {
    index = static_cast<uint32_t>(g_tls.free_list.back());
    g_tls.free_list.pop_back();
  } else {
    index = g_tls.counter.load(std::memory_order_relaxed);
    g_tls.allocated.push_back(0);
    g_tls.counter.store(index + 1, std::memory_order_release);
  }
  g_tls.allocated[index] = 1;
  return index;
}

uint32_t KeTlsFree(uint32_t index) {
  std::lock_guard lock(g_tls.mutex);
  // A second free would hand one index to two users.
  if (index >= g_tls.counter.load(std::memory_order_relaxed) || !g_tls.allocated[index]) {
    return 0;
  }
  g_tls.allocated[index] = 0;
  g_tls.free_list.push_back(index);
  return 1;
}

uint32_t KeTlsGetValue(uint32_t index) {
  // No array grows to an index never handed out.
  if (index >= g_tls.counter.load(std::memory_order_relaxed)) return 0;
  if (index >= t_tls_values.size()) t_tls_values.resize(size_t{index} + 1, 0);
  return t_tls_values[index];
}

uint32_t KeTlsSetValue(uint32_t index, uint32_t value) {
  if (index >= g_tls.counter.load(std::memory_order_relaxed)) return 0;
  if (index >= t_tls_values.size()) t_tls_values.resize(size_t{index} + 1, 0);
  t_tls_values[index] = value;
  return 1;
}

}  // namespace kernel

DFMNW_IMPORT(ExCreateThread, kernel::ExCreateThread)
DFMNW_IMPORT(NtSuspendThread, kernel::NtSuspendThread)
DFMNW_IMPORT(NtResumeThread, kernel::NtResumeThread)
DFMNW_IMPORT(KeResumeThread, kernel::KeResumeThread)
DFMNW_IMPORT(KeSetBasePriorityThread, kernel::KeSetBasePriorityThread)
DFMNW_IMPORT(KeSetAffinityThread, kernel::KeSetAffinityThread)
DFMNW_IMPORT(KeTlsAlloc, kernel::KeTlsAlloc)
DFMNW_IMPORT(KeTlsFree, kernel::KeTlsFree)
DFMNW_IMPORT(KeTlsGetValue, kernel::KeTlsGetValue)
DFMNW_IMPORT(KeTlsSetValue, kernel::KeTlsSetValue)
