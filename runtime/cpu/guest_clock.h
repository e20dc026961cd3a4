#pragma once
// The game's three clocks: the guest clock in ns, the PowerPC time base (49,875,000 ticks a
// second) and the guest system time (100-ns units since 1601). Each is a host clock less an
// offset, or a frozen value while the game is suspended. The suspend gate publishes offsets,
// frozen values and the suspended flag under a sequence counter (odd while a suspend or
// resume is writing); readers take no lock: they retry while the counter is odd or changed.
//
// Generated code reads the time base inline through the four published objects
// g_gate_sequence, g_gate_suspended, g_gate_frozen_ticks and g_gate_tick_offset, so those
// stay separate, globally visible objects with exactly this protocol.

#include <time.h>

#include <atomic>
#include <cstdint>

namespace cpu {

extern std::atomic<uint64_t> g_gate_sequence;
extern std::atomic<uint8_t> g_gate_suspended;
extern std::atomic<int64_t> g_gate_tick_offset;
extern std::atomic<uint64_t> g_gate_frozen_ticks;
extern std::atomic<int64_t> g_gate_ns_offset;
extern std::atomic<int64_t> g_gate_frozen_ns;
extern std::atomic<int64_t> g_gate_system_offset;
extern std::atomic<int64_t> g_gate_frozen_system_time;

inline constexpr uint64_t kTimeBaseHz = 49'875'000;
// 100-ns units from 1601-01-01 to 1970-01-01.
inline constexpr int64_t kSystemTimeEpochOffset = 116'444'736'000'000'000;

// Host monotonic time in ns (the steady clock).
inline int64_t HostMonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Host UTC in 100-ns units since 1970.
inline int64_t HostUtc100ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

// ns × 49,875,000 / 10^9, truncated, exactly as a 128-bit product would give it:
// the ratio is 399 / 8000, and ns = 8000 q + r gives 399 q + (399 r) / 8000.
inline uint64_t NsToTicks(uint64_t ns) {
  uint64_t q = ns / 8000;
  uint64_t r = ns % 8000;
  return q * 399 + (r * 399) / 8000;
}

// Reads one clock under the sequence protocol. `running` gets the host reading (taken inside
// the protected window, so a resume can't slip between it and the offset) and returns the
// guest value; `frozen` returns the value in force while suspended. The published values are
// loaded with acquire (writers store them with release after making the counter odd), so a
// reader that saw a new value sees the odd or newer counter on its second load; on x86 every
// one of these is a plain load.
template <typename Running, typename Frozen>
inline auto ReadUnderGate(Running running, Frozen frozen) {
  for (;;) {
    uint64_t before = g_gate_sequence.load(std::memory_order_acquire);
    if (before & 1) continue;
    bool suspended = g_gate_suspended.load(std::memory_order_acquire) != 0;
    auto value = suspended ? frozen() : running();
    if (g_gate_sequence.load(std::memory_order_acquire) == before) return value;
  }
}

// The guest clock in ns.
inline int64_t ReadGuestNs() {
  return ReadUnderGate(
      [] { return HostMonotonicNs() - g_gate_ns_offset.load(std::memory_order_acquire); },
      [] { return g_gate_frozen_ns.load(std::memory_order_acquire); });
}

// The guest system time, 100-ns units since 1601.
inline int64_t ReadGuestSystemTime() {
  return ReadUnderGate(
      [] {
        return HostUtc100ns() - g_gate_system_offset.load(std::memory_order_acquire) +
               kSystemTimeEpochOffset;
      },
      [] { return g_gate_frozen_system_time.load(std::memory_order_acquire); });
}

}  // namespace cpu

// The guest time base that the move-from-time-base instruction returns.
inline uint64_t ReadGuestTimeBase() {
  return cpu::ReadUnderGate(
      [] {
        return cpu::NsToTicks(static_cast<uint64_t>(cpu::HostMonotonicNs())) -
               static_cast<uint64_t>(cpu::g_gate_tick_offset.load(std::memory_order_acquire));
      },
      [] { return cpu::g_gate_frozen_ticks.load(std::memory_order_acquire); });
}
