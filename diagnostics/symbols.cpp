// The names: the ELF symbol tables loaded on the names thread, the names lock and the
// look-ups of crash and hang reports.

#include "diagnostics/symbols.h"

#include <cxxabi.h>
#include <elf.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/crc32.h"
#include "diagnostics/elf_symbols.h"

namespace diag {
namespace {

constexpr std::size_t kStatusCapacity = 256;
constexpr std::size_t kNameCapacity = 512;
constexpr std::size_t kPathCapacity = 2048;
constexpr std::size_t kMaxTables = 1024;
constexpr uint32_t kLookupWaitMs = 10000;
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

constexpr const char* kNotLoaded =
    "the symbol names weren't loaded yet: only recompiled functions are named";
constexpr const char* kUnavailableInCrash =
    "the symbol names were unavailable in this crash: only recompiled functions are named";

struct SymbolEntry {
  uint64_t start;  // with the module's load bias
  uint64_t size;
  uint32_t name;   // offsets into the table's pool
  uint32_t plain;
};

// One module's names, published whole and never freed.
struct SymbolTable {
  uint64_t module_base;
  char path[kPathCapacity];
  const SymbolEntry* entries;
  std::size_t count;
  const char* pool;
};

std::atomic<const SymbolTable*> g_tables[kMaxTables];
std::atomic<std::size_t> g_table_count{0};
// Every table made, replaced ones too, so none counts as leaked. Under the names lock.
std::vector<const SymbolTable*>* g_all_tables = new std::vector<const SymbolTable*>();

std::atomic<uint32_t> g_owner{0};
uint32_t g_depth = 0;
std::atomic<bool> g_ready{false};
std::atomic<bool> g_unusable{false};
std::atomic<bool> g_crash_mode{false};
char g_status[kStatusCapacity] = "";
std::atomic<void (*)()> g_load_hook{nullptr};

// Under the lock: the last symbol found and its demangled copy.
SymbolRecord g_last{};
char g_undecorated[kNameCapacity];

// The calling thread's id, asked of the kernel once per thread (a fork's child asks again).
[[gnu::tls_model("initial-exec")]] thread_local uint32_t t_self = 0;
void ForgetSelfInChild() { t_self = 0; }
[[maybe_unused]] const bool g_fork_hook = [] { return pthread_atfork(nullptr, nullptr, ForgetSelfInChild) == 0; }();
uint32_t Self() {
  if (t_self == 0) t_self = static_cast<uint32_t>(gettid());
  return t_self;
}

uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void SetStatus(const char* text) {
  std::size_t n = std::strlen(text);
  if (n > kStatusCapacity - 1) n = kStatusCapacity - 1;
  std::memcpy(g_status, text, n);
  g_status[n] = '\0';
}

template <typename... Args>
void FormatStatus(const char* format, Args... args) {
  std::snprintf(g_status, kStatusCapacity, format, args...);
}

const SymbolTable* TableAt(uint64_t base, const char* path) {
  const std::size_t count = g_table_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i) {
    const SymbolTable* t = g_tables[i].load(std::memory_order_acquire);
    if (t != nullptr && t->module_base == base && (path == nullptr || std::strcmp(t->path, path) == 0))
      return t;
  }
  return nullptr;
}

// Orders a module's symbols by address; at one address a sized symbol, then a global one,
// names it (a guest function's strong name before its weak alias).
int Rank(const ElfSymbol& s) {
  return (s.size != 0 ? 0 : 4) + (s.binding == STB_GLOBAL ? 0 : s.binding == STB_WEAK ? 1 : 2);
}

void Publish(uint64_t base, const char* path, std::vector<ElfSymbol> symbols) {
  std::stable_sort(symbols.begin(), symbols.end(), [](const ElfSymbol& a, const ElfSymbol& b) {
    return a.value != b.value ? a.value < b.value : Rank(a) < Rank(b);
  });
  symbols.erase(std::unique(symbols.begin(), symbols.end(),
                            [](const ElfSymbol& a, const ElfSymbol& b) { return a.value == b.value; }),
                symbols.end());
  std::string pool;
  std::vector<SymbolEntry> entries;
  entries.reserve(symbols.size());
  char plain[kNameCapacity];
  for (const ElfSymbol& s : symbols) {
    SymbolEntry e{base + s.value, s.size, static_cast<uint32_t>(pool.size()), 0};
    pool.append(s.name).push_back('\0');
    e.plain = e.name;
    if (DemangleNameOnly(pool.c_str() + e.name, plain, sizeof plain)) {
      e.plain = static_cast<uint32_t>(pool.size());
      pool.append(plain).push_back('\0');
    }
    if (pool.size() > 0xFFFFFFFFull) break;
    entries.push_back(e);
  }
  // Never freed: a crash on another thread may be searching them.
  SymbolTable* table = new SymbolTable{};
  table->module_base = base;
  std::snprintf(table->path, sizeof table->path, "%s", path);
  SymbolEntry* kept = new SymbolEntry[entries.size() + 1];
  std::copy(entries.begin(), entries.end(), kept);
  char* kept_pool = new char[pool.size() + 1];
  std::memcpy(kept_pool, pool.data(), pool.size());
  kept_pool[pool.size()] = '\0';
  table->entries = kept;
  table->count = entries.size();
  table->pool = kept_pool;
  g_all_tables->push_back(table);

  // A module loaded again replaces its earlier table in place.
  const std::size_t count = g_table_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i) {
    const SymbolTable* t = g_tables[i].load(std::memory_order_acquire);
    if (t != nullptr && t->module_base == base && std::strcmp(t->path, path) == 0) {
      g_tables[i].store(table, std::memory_order_release);
      return;
    }
  }
  if (count == kMaxTables) return;
  g_tables[count].store(table, std::memory_order_release);
  g_table_count.store(count + 1, std::memory_order_release);
}

// A library's names: its own symbol table when it kept one, else its dynamic symbols.
void LoadFileSymbols(uint64_t base, const char* path) {
  MappedFile file = MapFile(path);
  if (file.bytes == nullptr) {
    // Nothing to read (the kernel's vDSO, a deleted file): an empty table, so no look-up
    // tries again.
    Publish(base, path, {});
    return;
  }
  const ElfFacts facts = ReadElfFacts(file.bytes, file.size);
  Publish(base, path,
          ReadElfFunctions(file.bytes, file.size, facts.has_symtab ? ElfTable::kStatic : ElfTable::kDynamic));
  UnmapFile(file);
}

// The program's names, from its own symbol table or from its debug file; sets the status.
void LoadProgramSymbols(const char* program) {
  MappedFile file = MapFile(program);
  if (file.bytes == nullptr) {
    FormatStatus("couldn't read the program's symbols (%s): only recompiled functions are named",
                 std::strerror(file.error));
    return;
  }
  char module_path[kPathCapacity];
  uint64_t base = 0;
  if (!FindModuleByFile(program, module_path, sizeof module_path, &base)) base = 0;
  const ElfFacts facts = ReadElfFacts(file.bytes, file.size);
  const char* program_file = FileNamePart(program);
  if (!facts.valid) {
    FormatStatus("couldn't read the program's symbols (%s): only recompiled functions are named",
                 std::strerror(ENOEXEC));
  } else if (facts.has_symtab) {
    Publish(base, program, ReadElfFunctions(file.bytes, file.size, ElfTable::kStatic));
    SetStatus(program_file);
  } else {
    const std::string debug_name = facts.has_debuglink ? std::string(facts.debuglink)
                                                       : std::string(program_file) + ".debug";
    const std::string folder(program, program_file - program);
    MappedFile debug = MapFile((folder + FileNamePart(debug_name.c_str())).c_str());
    if (debug.bytes == nullptr) {
      FormatStatus("no %s next to %s: only recompiled functions are named", debug_name.c_str(),
                   program_file);
    } else {
      const ElfFacts debug_facts = ReadElfFacts(debug.bytes, debug.size);
      bool same_build = false;
      if (!facts.build_id.empty() && !debug_facts.build_id.empty()) {
        same_build = facts.build_id == debug_facts.build_id;
      } else if (facts.has_debuglink) {
        same_build = Crc32(debug.bytes, debug.size) == facts.debuglink_crc;
      }
      if (same_build && debug_facts.valid) {
        Publish(base, program, ReadElfFunctions(debug.bytes, debug.size, ElfTable::kStatic));
        SetStatus(FileNamePart(debug_name.c_str()));
      } else {
        FormatStatus("%s next to %s is another build's: only recompiled functions are named",
                     debug_name.c_str(), program_file);
      }
      UnmapFile(debug);
    }
  }
  UnmapFile(file);
}

const char* const kLibraries[] = {"libc.so", "libstdc++.so", "libgcc_s.so"};

// Cuts a demangled name to the name only: the clone suffix, then the parameter list (the
// last parenthesised group and what qualifies it) go.
void CutToName(char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ']') {
    const char* clone = nullptr;
    for (const char* p = text; (p = std::strstr(p, " [clone ")) != nullptr; ++p) clone = p;
    if (clone == nullptr) break;
    n = static_cast<std::size_t>(clone - text);
    text[n] = '\0';
  }
  std::size_t close = n;
  while (close > 0 && text[close - 1] != ')') {
    const char c = text[close - 1];
    if (!(c == ' ' || c == '&' || (c >= 'a' && c <= 'z'))) return;
    --close;
  }
  if (close == 0) return;
  int depth = 0;
  for (std::size_t i = close; i > 0; --i) {
    if (text[i - 1] == ')') ++depth;
    if (text[i - 1] == '(' && --depth == 0) {
      if (i - 1 > 0) text[i - 1] = '\0';
      return;
    }
  }
}

// Sets the owner from 0 to the caller, trying every millisecond until the wait has passed.
bool Acquire(uint32_t self, uint32_t wait_ms, bool one_try) {
  uint64_t began = 0;
  for (bool first = true;; first = false) {
    uint32_t expected = 0;
    if (g_owner.compare_exchange_strong(expected, self, std::memory_order_acquire)) {
      g_depth = 1;
      return true;
    }
    if (one_try) return false;
    if (first) began = NowMs();
    else if (NowMs() - began >= wait_ms) return false;
    timespec one_ms{0, 1000000};
    nanosleep(&one_ms, nullptr);
  }
}

// The symbol of one module's table that contains the address.
bool SearchTable(const SymbolTable* t, uint64_t address, uint64_t* displacement,
                 SymbolRecord* record) {
  if (t == nullptr || t->count == 0) return false;
  // The last symbol starting at or below the address.
  std::size_t lo = 0, hi = t->count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (t->entries[mid].start <= address) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return false;
  const SymbolEntry& e = t->entries[lo - 1];
  // A symbol without a size reaches no further than its segment (a sizeless _fini doesn't
  // name the data after the code).
  if (e.size != 0 ? address - e.start >= e.size : !SameSegment(e.start, address)) return false;
  *displacement = address - e.start;
  *record = {e.start, e.size, t->pool + e.name, t->pool + e.plain};
  return true;
}

}  // namespace

bool DemangleNameOnly(const char* mangled, char* out, std::size_t capacity) {
  if (capacity == 0 || std::strncmp(mangled, "_Z", 2) != 0) return false;
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) {
    std::free(demangled);
    return false;
  }
  CutToName(demangled);
  std::snprintf(out, capacity, "%s", demangled);
  std::free(demangled);
  return true;
}

bool TakeNamesLock(uint32_t wait_ms) {
  const uint32_t self = Self();
  if (g_owner.load(std::memory_order_relaxed) == self) {
    ++g_depth;
    return true;
  }
  return Acquire(self, wait_ms, g_crash_mode.load());
}

void ReleaseNamesLock() {
  if (--g_depth == 0) g_owner.store(0, std::memory_order_release);
}

void SetNamesLoadHook(void (*hook)()) { g_load_hook.store(hook); }

void LoadModuleSymbols(uint64_t module_base) {
  char path[kPathCapacity];
  if (!FindModuleAt(module_base, path, sizeof path)) return;
  if (TableAt(module_base, path) != nullptr) return;
  LoadFileSymbols(module_base, path);
}

void LoadSymbols(const uint64_t* addresses, std::size_t count) {
  TakeNamesLock(kNoLimit);
  if (void (*hook)() = g_load_hook.load()) hook();
  LoadModuleList();
  char program[kPathCapacity];
  const ssize_t n = readlink("/proc/self/exe", program, sizeof program);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof program) {
    FormatStatus("couldn't read the program's symbols (%s): only recompiled functions are named",
                 std::strerror(n < 0 ? errno : ENAMETOOLONG));
    g_unusable.store(true);
    g_ready.store(true, std::memory_order_release);
    ReleaseNamesLock();
    return;
  }
  program[n] = '\0';
  LoadProgramSymbols(program);
  for (const char* library : kLibraries) {
    char path[kPathCapacity];
    uint64_t base = 0;
    if (FindModuleByFile(library, path, sizeof path, &base) && TableAt(base, path) == nullptr)
      LoadFileSymbols(base, path);
  }
  g_ready.store(true, std::memory_order_release);
  for (std::size_t i = 0; i < count; ++i) {
    char name[64];
    uint64_t start, size;
    if (addresses[i] != 0) LookupSymbol(addresses[i], name, sizeof name, &start, &size);
  }
  ReleaseNamesLock();
}

void NamesThread(uint64_t probe_test_crash, uint64_t probe_region_low) {
  const uint64_t probes[2] = {probe_test_crash, probe_region_low};
  timespec began{}, ended{};
  clock_gettime(CLOCK_MONOTONIC, &began);
  LoadSymbols(probes, 2);
  clock_gettime(CLOCK_MONOTONIC, &ended);
  const double seconds = static_cast<double>(ended.tv_sec - began.tv_sec) +
                         static_cast<double>(ended.tv_nsec - began.tv_nsec) / 1e9;
  std::fprintf(stderr, "[crash] names for crash and hang reports: %s (%.2f s)\n", SymbolStatus(),
               seconds);
}

bool SymbolFromAddress(uint64_t address, uint64_t* displacement, SymbolRecord* record) {
  uint64_t base = 0;
  const char* path = ModuleAt(address, &base);
  return path != nullptr && SearchTable(TableAt(base, path), address, displacement, record);
}

int UndecorateSymbol() {
  const char* from = g_last.plain != nullptr ? g_last.plain : "";
  std::size_t n = std::strlen(from);
  if (n > kNameCapacity - 1) n = kNameCapacity - 1;
  std::memcpy(g_undecorated, from, n);
  g_undecorated[n] = '\0';
  return static_cast<int>(n);
}

const char* UndecoratedName() { return g_undecorated; }

bool LookupSymbol(uint64_t address, char* name, std::size_t capacity, uint64_t* start,
                  uint64_t* size) {
  return LookupSymbolWaiting(address, name, capacity, start, size, kLookupWaitMs);
}

bool LookupSymbolWaiting(uint64_t address, char* name, std::size_t capacity, uint64_t* start,
                         uint64_t* size, uint32_t wait_ms) {
  if (capacity == 0 || !g_ready.load(std::memory_order_acquire) || g_unusable.load()) return false;
  if (!TakeNamesLock(wait_ms)) return false;
  uint64_t base = 0;
  const char* path = ModuleAt(address, &base);
  const SymbolTable* table = path != nullptr ? TableAt(base, path) : nullptr;
  if (table == nullptr && !g_crash_mode.load()) {
    // A module loaded after the names (a plug-in, say) gets its names on first use.
    if (path == nullptr) {
      LoadModuleList();
      path = ModuleAt(address, &base);
    }
    if (path != nullptr) {
      LoadModuleSymbols(base);
      table = TableAt(base, path);
    }
  }
  uint64_t displacement = 0;
  const bool found = SearchTable(table, address, &displacement, &g_last) && g_last.name[0] != '\0';
  if (found) {
    // The demangled name was made when the names were loaded: nothing to undecorate here.
    const char* text = g_last.plain;
    const std::size_t n = strnlen(text, std::min<std::size_t>(kNameCapacity - 1, capacity - 1));
    std::memcpy(name, text, n);
    name[n] = '\0';
    *start = g_last.start;
    *size = g_last.size;
  }
  ReleaseNamesLock();
  return found;
}

const char* SymbolStatus() {
  return g_ready.load(std::memory_order_acquire) ? g_status : kNotLoaded;
}

bool ClaimSymbolsForCrash(uint32_t milliseconds) {
  g_crash_mode.store(true);
  if (g_unusable.load()) return false;
  const uint32_t self = Self();
  if (g_owner.load() == self) {
    // The crash happened inside a look-up or the load: nothing there is trusted again.
    g_unusable.store(true);
    SetStatus(kUnavailableInCrash);
    return false;
  }
  // Waits for a holder even in crash mode; the lock is then kept to the end.
  if (!Acquire(self, milliseconds, false)) {
    g_unusable.store(true);
    SetStatus(kUnavailableInCrash);
    return false;
  }
  return g_ready.load(std::memory_order_acquire) && !g_unusable.load();
}

int FramesToSkip(const uint64_t*, std::size_t) { return 0; }

}  // namespace diag
