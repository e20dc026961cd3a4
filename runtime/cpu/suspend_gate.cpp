/*
 * Publishes the guest clocks' offsets and frozen values, and blocks threads while those clocks
 * stand still. Suspend and Resume take turns on the gate's mutex and store a whole set of values
 * inside one sequence-counter window, so clock readers need no lock. Resume then wakes the threads
 * held in WaitWhileSuspended and the callback thread, which the first suspension starts. The
 * sleeps run on the host clock, so SleepUntilGuestNs checks the guest clock again after each one.
 */
#include "runtime/cpu/suspend_gate.h"

#include <time.h>

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/clock.h"
#include "runtime/cpu/host_thread.h"

namespace cpu {

// Even at rest and odd during a write; each suspend or resume adds 2.
std::atomic<uint64_t> g_gate_sequence{0};
std::atomic<uint8_t> g_gate_suspended{0};
std::atomic<int64_t> g_gate_tick_offset{0};
std::atomic<uint64_t> g_gate_frozen_ticks{0};
std::atomic<int64_t> g_gate_ns_offset{0};
std::atomic<int64_t> g_gate_frozen_ns{0};
// In 100-ns units. kSystemTimeEpochOffset is added separately when a guest time is formed, so it
// isn't part of this offset.
std::atomic<int64_t> g_gate_system_offset{0};
std::atomic<int64_t> g_gate_frozen_system_time{0};

namespace {

// Each clock freezes 1 µs after the moment of suspension and goes on 1 µs after its frozen
// value at the resume, in its own units.
constexpr uint64_t kFreezeTicks = 50;
constexpr int64_t kFreezeNs = 1'000;
constexpr int64_t kFreezeSystem = 10;

struct Gate {
  std::mutex mutex;
  std::condition_variable resumed;        // threads waiting for a resume
  std::condition_variable callback_wake;  // the resume-callback thread
  // Atomic because SuspendCount and LastResumeNs read these two without the mutex; the plain
  // fields below need it.
  std::atomic<uint64_t> suspend_count{0};
  std::atomic<int64_t> last_resume_ns{0};
  uint64_t resume_count = 0;
  uint64_t resume_count_seen = 0;
  ResumeCallback callback = nullptr;
  bool callback_thread_started = false;
};

// Never destroyed: the resume-callback thread waits on it until the process ends.
Gate& TheGate() {
  static Gate* gate = new Gate;
  return *gate;
}

// Writers bracket their stores by an odd counter; each value is stored with release, so a
// reader that sees it also sees the odd counter; the closing store publishes the set.
uint64_t BeginWrite() {
  // Both callers hold the gate's mutex, so a separate load and store can't lose a step.
  uint64_t before = g_gate_sequence.load(std::memory_order_relaxed);
  g_gate_sequence.store(before + 1, std::memory_order_seq_cst);
  return before;
}

void EndWrite(uint64_t before) { g_gate_sequence.store(before + 2, std::memory_order_release); }

void ResumeCallbackThread(void*) {
  Gate& gate = TheGate();
  for (;;) {
    ResumeCallback callback;
    {
      std::unique_lock lock(gate.mutex);
      // The counts carry the event, not the notification: a resume that comes while the callback
      // runs leaves them different, so the next wait returns at once.
      gate.callback_wake.wait(lock, [&] { return gate.resume_count != gate.resume_count_seen; });
      gate.resume_count_seen = gate.resume_count;
      callback = gate.callback;
    }
    // Called without the mutex, so the callback may itself use the gate. A callback replaced after
    // the copy above can still run once more.
    if (callback) callback();
  }
}

void SleepMs(uint64_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  platform::NanoSleep(&ts, nullptr);
}

}  // namespace

bool IsSuspended() {
  return ReadUnderGate([] { return false; }, [] { return true; });
}

int64_t GuestClockOffsetNs() {
  // Suspend leaves the offset alone and only Resume changes it, so both states read the same
  // variable.
  auto offset = [] { return g_gate_ns_offset.load(std::memory_order_relaxed); };
  return ReadUnderGate(offset, offset);
}

uint64_t SuspendCount() { return TheGate().suspend_count.load(std::memory_order_acquire); }

int64_t LastResumeNs() { return TheGate().last_resume_ns.load(std::memory_order_acquire); }

namespace {

struct HostReadings {
  int64_t monotonic_ns;
  int64_t utc_100ns;
};

HostReadings ReadHostClocks() { return {HostMonotonicNs(), HostUtc100ns()}; }

// `read` gives the host clocks; it is called inside the write window, so that no reader can
// pair the new offsets with a host reading taken before them.
template <typename Read>
bool Suspend(Read read) {
  Gate& gate = TheGate();
  std::lock_guard lock(gate.mutex);
  // A second suspend must not move the frozen values, and it isn't counted.
  if (g_gate_suspended.load(std::memory_order_relaxed)) return false;
  gate.suspend_count.fetch_add(1, std::memory_order_acq_rel);
  uint64_t before = BeginWrite();
  const auto [t, u] = read();
  const auto tick_offset = static_cast<uint64_t>(g_gate_tick_offset.load(std::memory_order_relaxed));
  const int64_t ns_offset = g_gate_ns_offset.load(std::memory_order_relaxed);
  const int64_t system_offset = g_gate_system_offset.load(std::memory_order_relaxed);
  // Unsigned arithmetic wraps, so a negative offset cast to uint64_t still subtracts correctly.
  g_gate_frozen_ticks.store(NsToTicks(static_cast<uint64_t>(t)) - tick_offset + kFreezeTicks,
                            std::memory_order_release);
  // With offset 0 and t = 5,000, the guest clock freezes at 6,000.
  g_gate_frozen_ns.store(t - ns_offset + kFreezeNs, std::memory_order_release);
  g_gate_frozen_system_time.store(u - system_offset + kSystemTimeEpochOffset + kFreezeSystem,
                                  std::memory_order_release);
  g_gate_suspended.store(1, std::memory_order_release);
  EndWrite(before);
  // Tested under the mutex, so one thread at most is started; it can't pass its own lock until
  // this function returns.
  if (!gate.callback_thread_started) {
    gate.callback_thread_started = true;
    StartDetachedThread("dfmnw-resume", ResumeCallbackThread, nullptr);
  }
  return true;
}

template <typename Read>
bool Resume(Read read) {
  Gate& gate = TheGate();
  {
    std::lock_guard lock(gate.mutex);
    if (!g_gate_suspended.load(std::memory_order_relaxed)) return false;
    uint64_t before = BeginWrite();
    const auto [t, u] = read();
    const uint64_t frozen_ticks = g_gate_frozen_ticks.load(std::memory_order_relaxed);
    const int64_t frozen_ns = g_gate_frozen_ns.load(std::memory_order_relaxed);
    const int64_t frozen_system = g_gate_frozen_system_time.load(std::memory_order_relaxed);
    g_gate_tick_offset.store(
        static_cast<int64_t>(NsToTicks(static_cast<uint64_t>(t)) - frozen_ticks - kFreezeTicks),
        std::memory_order_release);
    // Continuing the example in Suspend: frozen at 6,000 and resumed at t = 10,000, the offset
    // becomes 3,000, so guest time goes on from 7,000.
    g_gate_ns_offset.store(t - frozen_ns - kFreezeNs, std::memory_order_release);
    g_gate_system_offset.store(u - frozen_system + kSystemTimeEpochOffset - kFreezeSystem,
                               std::memory_order_release);
    g_gate_suspended.store(0, std::memory_order_release);
    EndWrite(before);
    gate.last_resume_ns.store(t, std::memory_order_release);
    gate.resume_count += 1;
  }
  // The flag changed under the mutex, so a waiter either saw it cleared or is already waiting;
  // notifying after the unlock lets woken threads take the mutex straight away.
  gate.resumed.notify_all();
  gate.callback_wake.notify_all();
  return true;
}

}  // namespace

bool SuspendClocks() { return Suspend(ReadHostClocks); }
bool ResumeClocks() { return Resume(ReadHostClocks); }

bool SuspendClocksAt(int64_t monotonic_ns, int64_t utc_100ns) {
  return Suspend([=] { return HostReadings{monotonic_ns, utc_100ns}; });
}
bool ResumeClocksAt(int64_t monotonic_ns, int64_t utc_100ns) {
  return Resume([=] { return HostReadings{monotonic_ns, utc_100ns}; });
}

void WaitWhileSuspended() {
  Gate& gate = TheGate();
  std::unique_lock lock(gate.mutex);
  // The mutex orders this relaxed load. If the game is suspended again before a woken thread gets
  // the mutex, that thread goes on waiting.
  gate.resumed.wait(lock, [] { return g_gate_suspended.load(std::memory_order_relaxed) == 0; });
}

void SleepUntilGuestNs(int64_t deadline) {
  for (;;) {
    if (IsSuspended()) WaitWhileSuspended();
    int64_t now = ReadGuestNs();
    if (deadline - now < 1) return;
    // Host time runs on through a suspension. If 4 ms of a 10 ms sleep were spent suspended, about
    // 4 ms of guest time are left and the loop sleeps again.
    SleepForNs(static_cast<uint64_t>(deadline - now));
  }
}

void SleepForNs(uint64_t ns) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr uint64_t kLongestStepMs = 86'400'000;
  int64_t now = HostMonotonicNs();
  // Saturates instead of overflowing, so a huge duration becomes the latest deadline the clock can
  // express.
  int64_t deadline = ns > static_cast<uint64_t>(kMax - now) ? kMax : now + static_cast<int64_t>(ns);
  while (now < deadline) {
    uint64_t remaining = static_cast<uint64_t>(deadline - now);
    // Rounding up turns 1 ns into 1 ms and 1,500,000 ns into 2 ms, so a step is never zero while
    // time remains.
    uint64_t ms = (remaining + 999'999) / 1'000'000;
    // Steps are capped at one day; the loop measures again after each, which also covers a sleep
    // that ends early.
    SleepMs(ms < kLongestStepMs ? ms : kLongestStepMs);
    now = HostMonotonicNs();
  }
}

void SleepForUs(uint64_t us) {
  // The largest count whose product with 1000 still fits; anything above it sleeps for the
  // maximum.
  constexpr uint64_t kMaxUs = std::numeric_limits<uint64_t>::max() / 1000;
  SleepForNs(us > kMaxUs ? std::numeric_limits<uint64_t>::max() : us * 1000);
}

void SetResumeCallback(ResumeCallback callback) {
  Gate& gate = TheGate();
  std::lock_guard lock(gate.mutex);
  gate.callback = callback;
}

}  // namespace cpu
