// The settings store's locked state, shared by the settings component's own files.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "settings/store.h"

namespace settings {

struct LockedStore {
  double stored[kSettingCount]{};
  double device_default[kSettingCount]{};
  bool has_device_default[kSettingCount]{};
  bool in_file[kSettingCount]{};
  double saved[kSettingCount]{};
  double env_value[kSettingCount]{};
  // Read without the lock by OverrideVariable, so atomic.
  std::atomic<bool> env_set[kSettingCount]{};
  bool restart_lock = false;
};

LockedStore& Locked();
std::mutex& StoreMutex();

inline StoreState State() {
  return static_cast<StoreState>(detail::g_readable.state.load(std::memory_order_acquire));
}
void SetState(StoreState state);
void BumpChangeCount();

// Both need the store mutex held.
// Fills an Empty store from effective defaults and the environment, logging the reason once.
void InitBeforeLoad(std::string_view reason);
// Puts the resolution of the value in force in place; true when the value in force changed.
bool Refresh(Id id);
// The resolution: effective default (not offered), environment override, or stored value.
double Resolution(Id id);
// Effective default with the store mutex held.
double EffectiveDefaultLocked(Id id);

// Under the store mutex, fills an Empty store with the reason.
void FillIfEmpty(std::string_view reason);

// One accepted value of the settings file.
struct FileSlot {
  double value = 0;
  bool present = false;
};

// The fill of a Load (store mutex held): stored and saved values from the slots or the effective
// defaults, the environment with its log lines, the values in force; sets the restart lock,
// counts a change and moves the store to Loaded. Returns the ids whose value in force changed.
std::vector<Id> FillFromFile(const FileSlot (&slots)[kSettingCount]);

// Clears the store and the listener list (ResetForTesting).
void ResetStoreForTesting();

// "Different" as the store compares values: ordered inequality; NaN always differs.
inline bool Differs(double a, double b) { return !(a == b); }

}  // namespace settings
