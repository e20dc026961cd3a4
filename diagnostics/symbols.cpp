// The module list for frame suffixes, and symbol look-ups that find nothing yet.

#include "diagnostics/symbols.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>
#include <cstring>

namespace diag {
namespace {

constexpr std::size_t kMaxModules = 128;
constexpr std::size_t kMaxSegments = 8;
constexpr std::size_t kPathCapacity = 261;

struct Module {
  char path[kPathCapacity];
  uint64_t base;
  uint64_t segment_begin[kMaxSegments];
  uint64_t segment_end[kMaxSegments];
  std::size_t segments;
};

// Each taking of the list is a new array, published after it is whole and never freed, so a
// reader in a crash never sees one being written.
struct ModuleList {
  Module modules[kMaxModules];
  std::size_t count;
};
std::atomic<const ModuleList*> g_modules{nullptr};
std::mutex g_loading;
// Every list taken, so none counts as leaked. Guarded by g_loading.
std::vector<ModuleList*>* g_all_lists = new std::vector<ModuleList*>();

void CopyPath(char* to, const char* from, std::size_t capacity) {
  std::size_t n = std::strlen(from);
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(to, from, n);
  to[n] = '\0';
}

int AddModule(dl_phdr_info* info, std::size_t, void* data) {
  ModuleList& list = *static_cast<ModuleList*>(data);
  if (list.count == kMaxModules) return 1;
  Module& m = list.modules[list.count];
  m.base = info->dlpi_addr;
  m.segments = 0;
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
    CopyPath(m.path, info->dlpi_name, kPathCapacity);
  } else {
    // The program's own entry has no name here.
    const ssize_t n = ::readlink("/proc/self/exe", m.path, kPathCapacity - 1);
    m.path[n > 0 ? n : 0] = '\0';
  }
  for (int i = 0; i < info->dlpi_phnum && m.segments < kMaxSegments; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    m.segment_begin[m.segments] = m.base + ph.p_vaddr;
    m.segment_end[m.segments] = m.base + ph.p_vaddr + ph.p_memsz;
    ++m.segments;
  }
  ++list.count;
  return 0;
}

}  // namespace

void LoadModuleList() {
  std::lock_guard<std::mutex> hold(g_loading);
  ModuleList* list = new ModuleList();
  dl_iterate_phdr(AddModule, list);
  g_all_lists->push_back(list);
  g_modules.store(list, std::memory_order_release);
}

void NamesThread(uint64_t, uint64_t) { LoadModuleList(); }

bool LookupSymbol(uint64_t, char*, std::size_t, uint64_t*, uint64_t*) { return false; }

bool FindModule(uint64_t address, char* path, std::size_t capacity, uint64_t* base) {
  const ModuleList* list = g_modules.load(std::memory_order_acquire);
  if (list == nullptr) return false;
  for (std::size_t i = 0; i < list->count; ++i) {
    const Module& m = list->modules[i];
    for (std::size_t s = 0; s < m.segments; ++s) {
      if (address < m.segment_begin[s] || address >= m.segment_end[s]) continue;
      if (m.path[0] == '\0' || capacity == 0) return false;
      CopyPath(path, m.path, capacity);
      *base = m.base;
      return true;
    }
  }
  return false;
}

}  // namespace diag

#include <sys/uio.h>

namespace diag {
namespace {

bool ReadWord(uint64_t address, uint64_t* value) {
  iovec local{value, sizeof *value};
  iovec remote{reinterpret_cast<void*>(address), sizeof *value};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == sizeof *value;
}

}  // namespace

bool ClaimSymbolsForCrash(uint32_t) { return false; }

const char* SymbolStatus() {
  return "the symbol names weren't loaded yet: only recompiled functions are named";
}

std::size_t WalkStack(const void*, uint64_t*, std::size_t) { return 0; }

std::size_t WalkFramePointers(uint64_t rip, uint64_t rsp, uint64_t rbp, uint64_t low,
                              uint64_t high, uint64_t* addresses, std::size_t capacity) {
  std::size_t count = 0;
  uint64_t previous_sp = 0;
  while (count < capacity && rip != 0) {
    addresses[count++] = rip;
    uint64_t next_sp;
    if (rbp >= rsp && rbp >= low && rbp + 16 <= high) {
      // A kept frame: the caller's rbp at rbp, the return address above it.
      uint64_t saved_rbp = 0;
      if (!ReadWord(rbp, &saved_rbp) || !ReadWord(rbp + 8, &rip)) break;
      next_sp = rbp + 16;
      rbp = saved_rbp;
    } else {
      // A leaf: the return address at the stack pointer.
      if (rsp < low || rsp + 8 > high || !ReadWord(rsp, &rip)) break;
      next_sp = rsp + 8;
    }
    // The stack only grows up towards the callers; a repeat means a loop.
    if (next_sp <= rsp || next_sp == previous_sp || next_sp < low || next_sp >= high) {
      break;
    }
    previous_sp = rsp;
    rsp = next_sp;
  }
  return count;
}

}  // namespace diag
