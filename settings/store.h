// The process-wide settings store: values in force, stored values, defaults and listeners.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "settings/descriptor.h"

namespace settings {

enum class StoreState : uint8_t { Empty = 0, Defaults = 1, Loaded = 2 };

enum class SetResult : uint8_t {
  Applied = 0,     // in force now
  NextLaunch = 1,  // stored; a restart setting keeps this run's value
  Overridden = 2,  // stored; the environment or "not offered" keeps another value in force
  Unchanged = 3,   // the stored value already was that value
  Invalid = 4,     // not acceptable for the setting; nothing changed
};

struct Normalized {
  double value;
  bool ok;
};

using Listener = std::function<void(Id)>;

namespace detail {
// The part of the store that readers on any thread touch without a lock.
struct ReadableStore {
  std::atomic<uint8_t> state{0};  // StoreState
  std::atomic<double> in_force[kSettingCount]{};
  std::atomic<uint64_t> change_count{0};
};
extern ReadableStore g_readable;
}  // namespace detail

// Out-of-line part of GetValue: fills the store when nothing has filled it yet.
void NoteReadBeforeLoad(Id id);

// The value in force: one atomic load (after a check that the store was filled).
inline double GetValue(Id id) {
  if (detail::g_readable.state.load(std::memory_order_acquire) ==
      static_cast<uint8_t>(StoreState::Empty)) {
    NoteReadBeforeLoad(id);
  }
  return detail::g_readable.in_force[id].load(std::memory_order_relaxed);
}

inline uint64_t GetChangeCount() {
  return detail::g_readable.change_count.load(std::memory_order_acquire);
}

// The effective default: the device default when one was set, else the table default.
double EffectiveDefault(Id id);

double StoredValue(Id id);
bool IsAtDefault(Id id);
Normalized Normalize(const Descriptor& descriptor, double value);
SetResult Set(Id id, double value);
SetResult ResetToDefault(Id id);
void SetDeviceDefault(Id id, double value, std::string_view reason);
bool NeedsRestart(Id id);
bool HasUnsavedChanges();

int32_t AddListener(Listener listener);
// Never call with the store mutex held.
void NotifyListeners(std::span<const Id> ids);

// Whole-number rounding with halves away from zero, as every setting rounds.
double RoundHalfAway(double x);

}  // namespace settings
