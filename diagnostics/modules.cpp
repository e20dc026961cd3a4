// The module list for frame suffixes.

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
constexpr std::size_t kPathCapacity = 2048;

struct Module {
  char path[kPathCapacity];
  const char* file;  // the part of path after its last '/'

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
  m.file = FileNamePart(m.path);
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

const char* ModuleAt(uint64_t address, uint64_t* base, const char** file) {
  const ModuleList* list = g_modules.load(std::memory_order_acquire);
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < list->count; ++i) {
    const Module& m = list->modules[i];
    for (std::size_t s = 0; s < m.segments; ++s) {
      if (address < m.segment_begin[s] || address >= m.segment_end[s]) continue;
      if (m.path[0] == '\0') return nullptr;
      *base = m.base;
      if (file != nullptr) *file = m.file;
      return m.path;
    }
  }
  return nullptr;
}

bool FindModule(uint64_t address, char* path, std::size_t capacity, uint64_t* base) {
  const char* found = ModuleAt(address, base);
  if (found == nullptr || capacity == 0) return false;
  CopyPath(path, found, capacity);
  return true;
}

bool SameSegment(uint64_t a, uint64_t b) {
  const ModuleList* list = g_modules.load(std::memory_order_acquire);
  if (list == nullptr) return false;
  for (std::size_t i = 0; i < list->count; ++i) {
    const Module& m = list->modules[i];
    for (std::size_t s = 0; s < m.segments; ++s) {
      if (a >= m.segment_begin[s] && a < m.segment_end[s])
        return b >= m.segment_begin[s] && b < m.segment_end[s];
    }
  }
  return false;
}

const char* FileNamePart(const char* path) {
  const char* file = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/') file = p + 1;
  return file;
}

bool FindModuleByFile(const char* prefix, char* path, std::size_t capacity, uint64_t* base) {
  const ModuleList* list = g_modules.load(std::memory_order_acquire);
  if (list == nullptr) return false;
  const std::size_t n = std::strlen(prefix);
  for (std::size_t i = 0; i < list->count; ++i) {
    const Module& m = list->modules[i];
    if (std::strcmp(m.path, prefix) != 0 && std::strncmp(m.file, prefix, n) != 0)
      continue;
    CopyPath(path, m.path, capacity);
    *base = m.base;
    return true;
  }
  return false;
}

bool FindModuleAt(uint64_t base, char* path, std::size_t capacity) {
  const ModuleList* list = g_modules.load(std::memory_order_acquire);
  if (list == nullptr) return false;
  for (std::size_t i = 0; i < list->count; ++i) {
    if (list->modules[i].base != base || list->modules[i].path[0] == '\0') continue;
    CopyPath(path, list->modules[i].path, capacity);
    return true;
  }
  return false;
}

}  // namespace diag

