#include "diagnostics/thread_registry.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "platform/thread.h"

namespace diag {
namespace {

ThreadSlot g_slots[kThreadSlotCount];
std::mutex g_registry_lock;

thread_local int t_slot_index = -1;
thread_local char t_name[kThreadNameSize];
thread_local bool t_exit_hook_armed = false;

struct ExitHook {
  ~ExitHook() { ReleaseThreadSlot(); }
};

struct RegistryInit {
  RegistryInit() { InitThreadRegistry(); }
};
const RegistryInit g_registry_init __attribute__((init_priority(101)));

void CopyName(char (&to)[kThreadNameSize], const char* from) {
  std::size_t n = from ? strnlen(from, kThreadNameSize - 1) : 0;
  std::memcpy(to, from ? from : "", n);
  to[n] = '\0';
}

// A fresh alternate signal stack with an inaccessible page below it, so that a handler
// overflowing it faults instead of writing over other memory.
void* InstallAltSignalStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0) return nullptr;
  if (!(current.ss_flags & SS_DISABLE)) return nullptr;  // the thread has one already
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* block = mmap(nullptr, kAltSignalStackSize + page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  mprotect(block, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(block) + page;
  stack.ss_size = kAltSignalStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(block, kAltSignalStackSize + page);
    return nullptr;
  }
  return block;
}

void RemoveAltSignalStack(void* block) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_ONSTACK) &&
      current.ss_sp == static_cast<char*>(block) + page) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  munmap(block, kAltSignalStackSize + page);
}

void RecordStack(ThreadSlot& slot) {
  pthread_attr_t attr;
  slot.stack_top = 0;
  slot.stack_bottom = 0;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0) {
    slot.stack_bottom = reinterpret_cast<std::uint64_t>(low);
    slot.stack_top = slot.stack_bottom + size;
  }
  pthread_attr_destroy(&attr);
}

}  // namespace

void InitThreadRegistry() {
  for (ThreadSlot& slot : g_slots) slot = ThreadSlot{};
}

std::mutex& ThreadRegistryLock() { return g_registry_lock; }

ThreadSlot* ThreadSlots() { return g_slots; }

const char* CurrentThreadName() { return t_name; }

void RegisterThreadExitHook() {
  static thread_local ExitHook hook;
  (void)hook;
}

void RegisterThread(const char* name) {
  CopyName(t_name, name);
  std::lock_guard<std::mutex> lock(g_registry_lock);
  ClaimThreadSlot(name);
}

void ClaimThreadSlot(const char* name) {
  if (t_slot_index < 0) {
    int free_index = -1;
    for (int i = 0; i < kThreadSlotCount; ++i) {
      if (!g_slots[i].used) {
        free_index = i;
        break;
      }
    }
    if (free_index < 0) return;  // full: the thread stays without a slot
    t_slot_index = free_index;
    RegisterThreadExitHook();
    t_exit_hook_armed = true;
  }
  ThreadSlot& slot = g_slots[t_slot_index];
  if (slot.tid == 0) {
    slot.tid = gettid();
    slot.thread = pthread_self();
    RecordStack(slot);
    slot.alt_stack = InstallAltSignalStack();
  }
  CopyName(slot.name, name);
  slot.guest = nullptr;
  slot.used = 1;
}

void NoteGuestThread(PPCContext* guest) {
  std::lock_guard<std::mutex> lock(g_registry_lock);
  if (t_slot_index < 0 && guest) {
    // Only a name the thread gave itself: the system name a Linux thread inherits is its
    // creator's, and would list this thread under another one's name.
    const char* own_name = platform::OwnThreadName();
    CopyName(t_name, own_name[0] ? own_name : "unnamed");
    ClaimThreadSlot(t_name);
  }
  if (t_slot_index >= 0) g_slots[t_slot_index].guest = guest;
}

void ReleaseThreadSlot() {
  if (!t_exit_hook_armed || t_slot_index < 0) return;
  // The process's first thread keeps its slot: it ends only with the process, and reports
  // written during exit still name it.
  if (gettid() == getpid()) return;
  std::lock_guard<std::mutex> lock(g_registry_lock);
  ThreadSlot& slot = g_slots[t_slot_index];
  slot.guest = nullptr;
  if (slot.alt_stack) RemoveAltSignalStack(slot.alt_stack);
  slot.alt_stack = nullptr;
  slot.tid = 0;
  slot.thread = pthread_t{};
  slot.stack_top = 0;
  slot.stack_bottom = 0;
  slot.used = 0;
  t_slot_index = -1;
}

}  // namespace diag
