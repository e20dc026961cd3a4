// Switchable call tracing of the imports (DFMNW_TRACE): "1" traces every import, a value
// whose first character is "0" (or an empty one) none, anything else is a comma-separated
// list of name prefixes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/import.h"

namespace kernel {

namespace trace_detail {
// Stays -1 until ReadSettings stores 0 or 1, so -1 marks a switch that hasn't been read yet.
int8_t g_trace_switch = -1;
}  // namespace trace_detail

namespace {

struct TraceSettings {
  bool enabled = false;
  bool all = false;
  std::vector<std::string> prefixes;
};

// Two flags, so asking whether tracing is on never builds the prefix list; only a name that has to
// be matched does.
std::once_flag g_settings_once;
std::once_flag g_filter_once;
TraceSettings g_settings;

void ReadSettings() {
  const char* value = std::getenv("DFMNW_TRACE");
  // "10" gives enabled without all, so it is later matched as the prefix "10"; "0Nt" is off by its
  // first character.
  g_settings.enabled = value != nullptr && value[0] != '\0' && value[0] != '0';
  g_settings.all = value != nullptr && std::strcmp(value, "1") == 0;
  // Stored last with release order, so a thread that acquires the new switch value also sees both
  // fields above.
  __atomic_store_n(&trace_detail::g_trace_switch, static_cast<int8_t>(g_settings.enabled),
                   __ATOMIC_RELEASE);
}

const TraceSettings& Settings() {
  std::call_once(g_settings_once, ReadSettings);
  return g_settings;
}

void BuildFilter() {
  const char* value = std::getenv("DFMNW_TRACE");
  if (value == nullptr) return;
  std::string text = value;
  size_t start = 0;
  // "Nt,,Xam" yields "Nt" at 0, skips the empty piece at 3, yields "Xam" at 4, and ends when start
  // becomes 8.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    // An empty prefix would match every name, because strncmp over zero characters returns 0.
    if (comma > start) g_settings.prefixes.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

bool trace_detail::ReadTraceSwitch() { return Settings().enabled; }

bool TraceEnabled() { return Settings().enabled; }

bool TraceAll() { return Settings().all; }

void ParseTraceFilter() {
  Settings();
  std::call_once(g_filter_once, BuildFilter);
}

bool ShouldTrace(const char* name) {
  if (!TraceEnabled()) return false;
  if (TraceAll()) return true;
  ParseTraceFilter();
  // Read without a lock: once BuildFilter has run under its flag, the list no longer changes.
  for (const std::string& prefix : g_settings.prefixes) {
    if (std::strncmp(name, prefix.c_str(), prefix.size()) == 0) return true;
  }
  return false;
}

void TraceCall(const char* name, const PPCContext& ctx) {
  std::fprintf(stderr, "[trace t%u] %s(%08X, %08X, %08X, %08X) lr=%08X\n",
               GuestThread::GetCurrentThreadId(), name, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32,
               ctx.r6.u32, static_cast<uint32_t>(ctx.lr));
}

void TraceReturn(const char* name, const PPCContext& ctx) {
  std::fprintf(stderr, "[trace t%u]   %s -> %08X\n", GuestThread::GetCurrentThreadId(), name,
               ctx.r3.u32);
}

}  // namespace kernel
