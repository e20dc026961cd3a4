// The recompiled-function table and the names of generated guest functions in symbol files.

#include "diagnostics/frame_names.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "diagnostics/startup_services.h"
#include "diagnostics/symbols.h"

namespace diag {
namespace {

// Published by two plain stores, array first; an earlier array stays valid for any reader.
std::atomic<const FunctionRange*> g_entries{nullptr};
// Stored after the array, so a reader that sees a count above 0 also finds an array behind it.
std::atomic<std::size_t> g_count{0};
// Bounds of the jumped-to bodies, low included and high excluded. Both are 0 until a build finds a
// jumped entry, so no address falls inside before then.
uint64_t g_region_low = 0;
uint64_t g_region_high = 0;
bool g_probe_set = false;
// Static storage, since the detached names thread reads it after StartNamesThread has returned.
uint64_t g_probe[2] = {0, 0};

// Every array built, so none counts as leaked; written on the building thread only.
std::vector<FunctionRange*>* g_all_tables = new std::vector<FunctionRange*>();

// The table holds starts but no sizes. This is how far past its start a function outside the
// region may claim an address, and the least room given to the region's last body.
constexpr uint64_t kMinimumBodySpan = 2048;

// Where the function's body begins: a jump at its entry (after an end-branch marker) is
// followed once, as identical-code folding and thunks leave one there.
FunctionRange ReadEntry(uint32_t guest, const uint8_t* p) {
  const uint8_t* at = p;
  static constexpr uint8_t kEndBranch[4] = {0xF3, 0x0F, 0x1E, 0xFA};
  if (std::memcmp(p, kEndBranch, 4) == 0) at = p + 4;
  const uint8_t* target = nullptr;
  // Displacements count from the end of the jump: EB 10 at 0x1000 leads to 0x1000 + 2 + 0x10 =
  // 0x1012. The long form E9 is 5 bytes with a signed 32-bit displacement, copied out because it
  // may be unaligned.
  if (at[0] == 0xEB) {
    target = at + 2 + static_cast<int8_t>(at[1]);
  } else if (at[0] == 0xE9) {
    int32_t displacement;
    std::memcpy(&displacement, at + 1, 4);
    target = at + 5 + displacement;
  }
  FunctionRange entry{reinterpret_cast<uint64_t>(p), guest, 0};
  if (target != nullptr) {
    entry.host_start = reinterpret_cast<uint64_t>(target);
    // A jump back to the entry itself isn't a separate body, so it stays unflagged and doesn't
    // stretch the region.
    entry.reached_through_jump = target != p ? 1 : 0;
  }
  return entry;
}

void* NamesThreadBody(void* probe) {
  const uint64_t* addresses = static_cast<const uint64_t*>(probe);
  NamesThread(addresses[0], addresses[1]);
  return nullptr;
}

void StartNamesThread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  pthread_create(&thread, &attributes, NamesThreadBody, g_probe);
  pthread_attr_destroy(&attributes);
}

}  // namespace

void BuildFunctionTableFrom(const cpu::FunctionMapping* table, bool start_names) {
  std::vector<FunctionRange> entries;
  for (const cpu::FunctionMapping* m = table; m->guest != 0; ++m) {
    if (m->host == nullptr) continue;
    entries.push_back(ReadEntry(static_cast<uint32_t>(m->guest), reinterpret_cast<const uint8_t*>(m->host)));
  }
  std::sort(entries.begin(), entries.end(),
            [](const FunctionRange& a, const FunctionRange& b) { return a.host_start < b.host_start; });
  // Guest functions that share one host body keep a single entry, so a frame there may carry the
  // name of another of them. Which one stays is unspecified, as std::sort isn't stable.
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const FunctionRange& a, const FunctionRange& b) {
                              return a.host_start == b.host_start;
                            }),
                entries.end());

  uint64_t low = 0, high = 0, previous = 0, widest_gap = 0;
  bool any_flagged = false;
  for (const FunctionRange& e : entries) {
    // Only flagged entries shape the region. Bodies at 0x10000, 0x10400 and 0x11400 have a widest
    // gap of 0x1000, which is above 2048, so the region runs from 0x10000 to 0x12400.
    if (!e.reached_through_jump) continue;
    if (!any_flagged) low = e.host_start;
    else widest_gap = std::max(widest_gap, e.host_start - previous);
    any_flagged = true;
    previous = high = e.host_start;
  }
  if (any_flagged) {
    g_region_low = low;
    g_region_high = high + std::max(kMinimumBodySpan, widest_gap);
  }

  // Never freed: a crash on another thread may be reading an earlier array.
  FunctionRange* published = new FunctionRange[entries.size() + 1];
  std::copy(entries.begin(), entries.end(), published);
  g_all_tables->push_back(published);
  g_entries.store(published, std::memory_order_release);
  g_count.store(entries.size(), std::memory_order_release);

  // Set by the first build only; a later rebuild leaves the pair as it was, even if the region has
  // moved.
  if (!g_probe_set) {
    g_probe_set = true;
    g_probe[0] = reinterpret_cast<uint64_t>(&TestCrash);
    g_probe[1] = g_region_low;
  }
  if (start_names) StartNamesThread();
}

void BuildFunctionTable() { BuildFunctionTableFrom(cpu::StaticFunctionTable(), true); }

void PrepareNames() { BuildFunctionTable(); }

FunctionTableView PublishedFunctionTable() {
  return {g_entries.load(std::memory_order_acquire), g_count.load(std::memory_order_acquire),
          g_region_low, g_region_high, g_probe[0], g_probe[1]};
}

const FunctionRange* FindRecompiledFunction(uint64_t address) {
  const std::size_t count = g_count.load(std::memory_order_acquire);
  const FunctionRange* entries = g_entries.load(std::memory_order_acquire);
  if (entries == nullptr || count == 0) return nullptr;
  // The last entry whose start is at or below the address.
  std::size_t lo = 0, hi = count;
  // Ends with lo as the number of starts at or below the address. With starts 0x1000, 0x2000 and
  // 0x3000, address 0x2500 gives lo = 2, so entry 1 is the candidate.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (entries[mid].host_start <= address) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return nullptr;
  const FunctionRange& e = entries[lo - 1];
  const bool in_region = e.reached_through_jump && e.host_start >= g_region_low &&
                         e.host_start < g_region_high;
  // Inside the region a body reaches up to the next start whatever its length, so no span limit
  // applies. Elsewhere the next start may be far off, and an address 2048 bytes or more past the
  // entry is refused.
  if (in_region) return address < g_region_high ? &e : nullptr;
  return address - e.host_start < kMinimumBodySpan ? &e : nullptr;
}

bool IsGuestFunctionName(const char* text) {
  if (text == nullptr || std::strncmp(text, "sub_", 4) != 0) return false;
  // A terminator fails the digit test, so a short text ends the loop before anything past its end
  // is read. Text after the eighth digit is allowed.
  for (int i = 4; i < 12; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

const char* ParseRecompiledSymbol(const char* symbol, char* out) {
  // Every form below begins with one of these; most names are turned away here.
  if (symbol == nullptr || std::strchr("_s?w.", symbol[0]) == nullptr || symbol[0] == '\0')
    return nullptr;
  auto copy = [out](const char* from) {
    std::memcpy(out, from, 12);
    out[12] = '\0';
    return out;
  };
  // Skips "__imp__" and returns a pointer into symbol, leaving out untouched; such a result lives
  // only as long as symbol does.
  if (std::strncmp(symbol, "__imp__sub_", 11) == 0) return symbol + 7;
  // The C++ mangled form: "_Z12sub_82001234R10PPCContextPh" has the 12-character name at offset 4
  // and its parameter types at 16. The length test keeps the second comparison inside the string.
  // The name is copied because more text follows it.
  if (std::strncmp(symbol, "_Z12sub_", 8) == 0 && std::strlen(symbol) >= 16 &&
      std::strncmp(symbol + 16, "R10PPCContextPh", 15) == 0)
    return copy(symbol + 4);
  if (std::strncmp(symbol, "_imp__sub_", 10) == 0 && IsGuestFunctionName(symbol + 6))
    return symbol + 6;
  if (IsGuestFunctionName(symbol) && std::strlen(symbol) == 12) return symbol;
  static constexpr const char* kPrefixes[] = {"?", "weak.?", ".weak.?"};
  for (const char* prefix : kPrefixes) {
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(symbol, prefix, n) == 0 && IsGuestFunctionName(symbol + n))
      return copy(symbol + n);
  }
  return nullptr;
}

}  // namespace diag
