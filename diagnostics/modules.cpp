// The module list for frame suffixes.

#include "diagnostics/symbols.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

namespace diag {
namespace {

// Loadable segments past the eighth are not recorded, so an address in one of them belongs to no
// module here.
constexpr std::size_t kMaxSegments = 8;
constexpr std::size_t kPathCapacity = 2048;

// Only the first segments entries of the two arrays count, each a range with its end excluded. The
// path and file pointers stay null until LoadModuleList has laid out the pool.
struct Module {
  const char* path;  // in the list's pool
  const char* file;  // the part of path after its last '/'
  // What the loader adds to the file's own addresses; 0 for a program linked to a fixed address.
  uint64_t base;
  uint64_t segment_begin[kMaxSegments];
  uint64_t segment_end[kMaxSegments];
  std::size_t segments;
};

// Each taking of the list is a new record, published after it is whole and never freed, so
// a reader in a crash never sees one being written.
struct ModuleList {
  const Module* modules;
  std::size_t count;
  unsigned long long adds;  // the loader's counts of loads and unloads when it was taken
  unsigned long long subs;
  const char* pool;  // the paths
};
std::atomic<const ModuleList*> g_modules{nullptr};
// Held only while a list is taken; the lookups read g_modules without it.
std::mutex g_loading;
// Every list taken, so none counts as leaked. Guarded by g_loading.
std::vector<const ModuleList*>* g_all_lists = new std::vector<const ModuleList*>();

// Cuts a long path and always terminates it: with a capacity of 8, "/lib/libc.so" becomes
// "/lib/li". The capacity must be at least 1, since the subtraction is unsigned.
void CopyPath(char* to, const char* from, std::size_t capacity) {
  std::size_t n = std::strlen(from);
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// modules[i] and paths[i] describe the same module. The paths wait here until their total size is
// known.
struct Taking {
  std::vector<Module> modules;
  std::vector<std::string> paths;
  unsigned long long adds = 0;
  unsigned long long subs = 0;
};

int AddModule(dl_phdr_info* info, std::size_t, void* data) {
  Taking& taking = *static_cast<Taking*>(data);
  taking.adds = info->dlpi_adds;
  taking.subs = info->dlpi_subs;
  Module m{};
  m.base = info->dlpi_addr;
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
    taking.paths.emplace_back(info->dlpi_name);
  } else {
    // The program's own entry has no name here.
    char exe[kPathCapacity];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink adds no terminator and returns -1 on failure, which leaves an empty path; ModuleAt
    // treats such a module as not found.
    exe[n > 0 ? n : 0] = '\0';
    taking.paths.emplace_back(exe);
  }
  for (int i = 0; i < info->dlpi_phnum && m.segments < kMaxSegments; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    m.segment_begin[m.segments] = m.base + ph.p_vaddr;
    // The size in memory, not in the file, so zero-filled data at the segment's end is included.
    // Base 0x10000, address 0x1000 and size 0x500 give 0x11000 up to 0x11500.
    m.segment_end[m.segments] = m.base + ph.p_vaddr + ph.p_memsz;
    ++m.segments;
  }
  taking.modules.push_back(m);
  return 0;
}

// The loader's counts, from its first entry.
int ReadCounts(dl_phdr_info* info, std::size_t, void* data) {
  auto* counts = static_cast<unsigned long long*>(data);
  counts[0] = info->dlpi_adds;
  counts[1] = info->dlpi_subs;
  // Nonzero stops the iteration after one entry, while AddModule returns 0 to see them all.
  return 1;
}

}  // namespace

void LoadModuleList() {
  std::lock_guard<std::mutex> hold(g_loading);
  // Nothing loaded or unloaded since: the published list still holds.
  unsigned long long counts[2] = {0, 0};
  dl_iterate_phdr(ReadCounts, counts);
  const ModuleList* published = g_modules.load(std::memory_order_acquire);
  // Both counts are compared because one load and one unload leave the number of modules the same
  // but change the list.
  if (published != nullptr && published->adds == counts[0] && published->subs == counts[1]) return;

  Taking taking;
  // The counts stored with the list come from this pass and not from the check above, so they
  // match the modules even if something was loaded in between.
  dl_iterate_phdr(AddModule, &taking);
  std::size_t pool_size = 0;
  for (const std::string& path : taking.paths) pool_size += path.size() + 1;
  // Never freed: a crash on another thread may be reading an earlier list.
  char* pool = new char[pool_size + 1];
  Module* modules = new Module[taking.modules.size() + 1];
  char* at = pool;
  for (std::size_t i = 0; i < taking.modules.size(); ++i) {
    std::memcpy(at, taking.paths[i].c_str(), taking.paths[i].size() + 1);
    modules[i] = taking.modules[i];
    // Set after the structure is copied, as the copy brings null pointers with it.
    modules[i].path = at;
    modules[i].file = FileNamePart(at);
    at += taking.paths[i].size() + 1;
  }
  const ModuleList* list = new ModuleList{modules, taking.modules.size(), taking.adds, taking.subs, pool};
  g_all_lists->push_back(list);
  // The release store makes the finished record, its modules and its paths visible to a reader
  // that loads the pointer with acquire.
  g_modules.store(list, std::memory_order_release);
}

// Takes no lock and allocates nothing. The result points into a pool that is never freed, so it
// stays valid after a newer list is published. On a miss, base and file are left alone.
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

// The first segment holding a decides. Two addresses in different segments of one module give
// false, as does an a that lies in no module.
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

// "/usr/lib/libm.so.6" gives "libm.so.6", a path without a slash comes back whole, and one ending
// in a slash gives an empty string. The result points into path.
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
    // Accepts the exact full path or the beginning of a file name: "libm.so" finds "libm.so.6".
    // The first match in the loader's order wins, so a short prefix can pick another library.
    if (std::strcmp(m.path, prefix) != 0 && std::strncmp(m.file, prefix, n) != 0)
      continue;
    CopyPath(path, m.path, capacity);
    *base = m.base;
    return true;
  }
  return false;
}

// Matches the load base exactly; an address inside the module is not enough.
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

