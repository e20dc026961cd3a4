/*
 * Keeps each setting's stored value, the value in force and the sources that decide between them.
 * Writers change g_locked under the store mutex, then Resolution picks the value in force and puts
 * it in an atomic in g_readable. The store starts Empty; FillFromFile moves it to Loaded, and an
 * earlier access through InitBeforeLoad moves it to Defaults. Once loaded, restart options keep
 * their value in force while their stored value may still change. Listeners are called after the
 * store mutex is released, so they may use the store themselves.
 */
#include "settings/store.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "settings/environment.h"
#include "settings/store_internal.h"
#include "settings/value_text.h"
#include "user/key_names.h"

namespace settings {
namespace detail {
ReadableStore g_readable;
}  // namespace detail

namespace {

LockedStore g_locked;
std::mutex g_store_mutex;

struct ListenerEntry {
  int32_t number;
  // Shared so that a copy of the list keeps the function alive while NotifyListeners calls it
  // without the lock.
  std::shared_ptr<Listener> function;
};
struct ListenerList {
  std::mutex mutex;
  std::vector<ListenerEntry> entries;
  int32_t next_number = 1;
};
ListenerList g_listeners;

std::atomic<double>& InForce(Id id) { return detail::g_readable.in_force[id]; }

// False until the first FillFromFile has finished, which is how restart options get their value
// for the run.
bool IsLockedRestart(Id id) { return Get(id).restart && g_locked.restart_lock; }

}  // namespace

LockedStore& Locked() { return g_locked; }
std::mutex& StoreMutex() { return g_store_mutex; }

void SetState(StoreState state) {
  // The release order publishes the values written before it to a reader that loads the new state
  // with acquire.
  detail::g_readable.state.store(static_cast<uint8_t>(state), std::memory_order_release);
}

void BumpChangeCount() { detail::g_readable.change_count.fetch_add(1, std::memory_order_acq_rel); }

// The constant is the largest double below 0.5. Adding 0.5 itself would turn 0.49999999999999994
// into 1; with this it stays 0, while 0.5 still gives 1 and -2.5 gives -3.
double RoundHalfAway(double x) { return std::trunc(x + std::copysign(0.49999999999999994, x)); }

std::string_view PageName(Page page) {
  static constexpr const char* kNames[] = {"Display", "Graphics", "Audio", "Input",
                                           "Wheel",   "Controls", "Game",  "Advanced"};
  const auto index = static_cast<uint8_t>(page);
  return index < 8 ? kNames[index] : "";
}

// The store mutex must be held. A default set for the device goes before the descriptor's.
double EffectiveDefaultLocked(Id id) {
  return g_locked.has_device_default[id] ? g_locked.device_default[id] : Get(id).default_value;
}

double EffectiveDefault(Id id) {
  std::lock_guard lock(g_store_mutex);
  return EffectiveDefaultLocked(id);
}

// The order decides: a setting that isn't offered ignores both the environment and the stored
// value, and a set variable hides the stored value without changing it.
double Resolution(Id id) {
  if (Get(id).not_offered) return EffectiveDefaultLocked(id);
  if (g_locked.env_set[id].load(std::memory_order_relaxed)) return g_locked.env_value[id];
  return g_locked.stored[id];
}

bool Refresh(Id id) {
  if (IsLockedRestart(id)) return false;
  const double new_value = Resolution(id);
  // The exchange stores the new value and returns the one it replaced, so the comparison is with
  // what readers saw until now.
  const double old_value = InForce(id).exchange(new_value);
  return Differs(old_value, new_value);
}

// Does nothing unless the store is Empty, so callers can call it every time. It takes no lock: the
// caller holds the store mutex. The restart lock stays open, so a later Load can still change
// restart options.
void InitBeforeLoad(std::string_view reason) {
  if (State() != StoreState::Empty) return;
  fmt::print(stderr, "[settings] {} before settings::Load(): the environment and defaults only\n",
             reason);
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    const Id id = static_cast<Id>(i);
    g_locked.stored[id] = EffectiveDefaultLocked(id);
    g_locked.saved[id] = g_locked.stored[id];
    ApplyEnvironment(id, false);
    if (!IsLockedRestart(id)) InForce(id).exchange(Resolution(id));
  }
  BumpChangeCount();
  SetState(StoreState::Defaults);
}

// Writes g_locked without locking, so the caller must hold the store mutex. It also leaves
// notifying to the caller, who gets the ids whose value in force changed and can pass them on once
// the mutex is free.
std::vector<Id> FillFromFile(const FileSlot (&slots)[kSettingCount]) {
  std::vector<Id> changed;
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    const Id id = static_cast<Id>(i);
    // A key missing from the file takes the default, so on a second load it loses the value it
    // had.
    const double v = slots[i].present ? slots[i].value : EffectiveDefaultLocked(id);
    g_locked.stored[id] = v;
    g_locked.saved[id] = v;
    g_locked.in_file[id] = slots[i].present;
    ApplyEnvironment(id, true);
    if (!IsLockedRestart(id)) {
      const double new_value = Resolution(id);
      if (Differs(InForce(id).exchange(new_value), new_value)) changed.push_back(id);
    }
  }
  // Set after the loop: any earlier and the first load couldn't put restart options in force.
  g_locked.restart_lock = true;
  BumpChangeCount();
  SetState(StoreState::Loaded);
  return changed;
}

void FillIfEmpty(std::string_view reason) {
  // A quick way out without the mutex. Two threads may both get past it, but InitBeforeLoad checks
  // again under the lock and only the first fills the store.
  if (State() != StoreState::Empty) return;
  std::lock_guard lock(g_store_mutex);
  InitBeforeLoad(reason);
}

void NoteReadBeforeLoad(Id id) {
  std::lock_guard lock(g_store_mutex);
  if (State() == StoreState::Empty) {
    InitBeforeLoad(fmt::format("{}.{} was read", Get(id).section, Get(id).key));
  }
}

double StoredValue(Id id) {
  FillIfEmpty("a stored value was read");
  std::lock_guard lock(g_store_mutex);
  return g_locked.stored[id];
}

bool IsAtDefault(Id id) {
  const double stored = StoredValue(id);
  return stored == EffectiveDefault(id);
}

// Turns a value into the form the store keeps, or refuses it. Numbers out of range are clamped,
// infinities included, while an unlisted choice, an unknown key or NaN is refused.
Normalized Normalize(const Descriptor& d, double x) {
  if (std::isnan(x) || static_cast<uint8_t>(d.kind) > 4) return {0, false};
  switch (d.kind) {
    case Kind::Bool:
      return {x != 0 ? 1.0 : 0.0, true};
    case Kind::Int: {
      const double r = RoundHalfAway(x);
      const double v = r > d.max ? d.max : std::max(d.min, r);
      // Adding 0.0 turns a negative zero, as from rounding -0.3, into plain zero.
      return {v + 0.0, true};
    }
    case Kind::Float: {
      const double c = x > d.max ? d.max : std::max(d.min, x);
      const double q = RoundHalfAway(c * 10000) / 10000;
      // Clamped a second time because rounding to four decimals can leave the range: with a
      // maximum of 0.12346, the maximum itself rounds to 0.1235 and is brought back.
      const double v = q > d.max ? d.max : std::max(d.min, q);
      return {v + 0.0, true};
    }
    case Kind::Choice:
      for (uint64_t i = 0; i < d.choice_count; ++i) {
        if (static_cast<double>(d.choices[i].value) == x) return {x, true};
      }
      return {0, false};
    case Kind::Key:
      // The range is checked before the cast to uint16_t below, which would be undefined for
      // values that don't fit.
      if (!(x >= 0 && x < 65535 && x == std::trunc(x))) return {0, false};
      // Zero is accepted without a name lookup.
      if (x == 0) return {x, true};
      if (input::KeyNameForScancode(static_cast<uint16_t>(x)) != nullptr) return {x, true};
      return {0, false};
  }
  return {0, false};
}

SetResult Set(Id id, double x) {
  const Descriptor& d = Get(id);
  const Normalized n = Normalize(d, x);
  if (!n.ok) return SetResult::Invalid;
  bool changed = false;
  SetResult result;
  {
    std::lock_guard lock(g_store_mutex);
    InitBeforeLoad("a setting was set");
    // Compared with the stored value, so setting the same value again neither counts as a change
    // nor calls listeners, even while the environment overrides it.
    if (g_locked.stored[id] == n.value) return SetResult::Unchanged;
    g_locked.stored[id] = n.value;
    if (!IsLockedRestart(id)) changed = Refresh(id);
    const double in_force = InForce(id).load(std::memory_order_relaxed);
    // Checked first, because an overridden value would also differ from the one in force and look
    // like a change for the next launch.
    if (g_locked.env_set[id].load(std::memory_order_relaxed) || d.not_offered) {
      result = SetResult::Overridden;
    } else if (Differs(n.value, in_force)) {
      // A restart option after loading: going from 1 to 2 stores 2 while 1 stays in force.
      result = SetResult::NextLaunch;
    } else {
      result = SetResult::Applied;
    }
    BumpChangeCount();
  }
  if (changed) NotifyListeners(std::span<const Id>(&id, 1));
  return result;
}

// EffectiveDefault releases the mutex before Set takes it; nesting them would deadlock.
SetResult ResetToDefault(Id id) { return Set(id, EffectiveDefault(id)); }

// Before the store is Loaded this only records the default, which FillFromFile then uses for keys
// the file lacks. Afterwards the stored value follows only if the file didn't name it, it still
// equals the old default both as stored and as saved, and it needs no restart.
void SetDeviceDefault(Id id, double x, std::string_view reason) {
  const Descriptor& d = Get(id);
  const Normalized n = Normalize(d, x);
  if (!n.ok) return;
  // The tail's texts are formed after the mutex is released: ValueToml may read the store.
  enum class Tail { None, InFile, TooLate, SetSinceStart } tail = Tail::None;
  double stored = 0;
  bool overridden = false;
  bool changed = false;
  {
    std::lock_guard lock(g_store_mutex);
    // Read before the new default is put in place; the test below needs the old one to tell an
    // untouched value from a chosen one.
    const double old_default = EffectiveDefaultLocked(id);
    g_locked.device_default[id] = n.value;
    g_locked.has_device_default[id] = true;
    if (State() == StoreState::Loaded) {
      stored = g_locked.stored[id];
      if (g_locked.in_file[id]) {
        tail = Tail::InFile;
      } else if (stored == old_default && g_locked.saved[id] == old_default) {
        if (d.restart) {
          tail = Tail::TooLate;
        } else if (Differs(n.value, stored)) {
          g_locked.stored[id] = n.value;
          // Saved moves along with stored, so a device default doesn't show up as an unsaved
          // change.
          g_locked.saved[id] = n.value;
          changed = Refresh(id);
          BumpChangeCount();
        }
      } else {
        tail = Tail::SetSinceStart;
      }
    }
    overridden = g_locked.env_set[id].load(std::memory_order_relaxed);
  }
  std::string text;
  switch (tail) {
    case Tail::InFile:
      text = fmt::format("; settings.toml's {} stays", ValueToml(d, stored));
      break;
    case Tail::TooLate:
      text = "; too late for this run's stored value";
      break;
    case Tail::SetSinceStart:
      text = fmt::format("; {} (set since the start) stays", ValueToml(d, stored));
      break;
    case Tail::None:
      break;
  }
  if (overridden) text += fmt::format("; {} overrides it for this run", d.env_var);
  fmt::print(stderr, "[settings] {}.{} defaults to {} on this device ({}){}\n", d.section, d.key,
             ValueToml(d, n.value), reason, text);
  if (changed) NotifyListeners(std::span<const Id>(&id, 1));
}

bool NeedsRestart(Id id) {
  FillIfEmpty("a restart was checked");
  std::lock_guard lock(g_store_mutex);
  // An overridden option never asks for a restart, as its stored value wouldn't be in force after
  // one while the variable is set.
  return Get(id).restart && !g_locked.env_set[id].load(std::memory_order_relaxed) &&
         Differs(g_locked.stored[id], InForce(id).load(std::memory_order_relaxed));
}

bool HasUnsavedChanges() {
  std::lock_guard lock(g_store_mutex);
  InitBeforeLoad("settings were checked for changes");
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    if (Differs(g_locked.stored[i], g_locked.saved[i])) return true;
  }
  return false;
}

int32_t AddListener(Listener listener) {
  std::lock_guard lock(g_listeners.mutex);
  const int32_t number = g_listeners.next_number++;
  g_listeners.entries.push_back({number, std::make_shared<Listener>(std::move(listener))});
  return number;
}

void NotifyListeners(std::span<const Id> ids) {
  if (ids.empty()) return;
  std::vector<ListenerEntry> copy;
  {
    std::lock_guard lock(g_listeners.mutex);
    // Calls go to a copy, so a listener can add another without deadlocking on the list's mutex;
    // the new one isn't called in this round.
    copy = g_listeners.entries;
  }
  for (const Id id : ids) {
    for (const ListenerEntry& entry : copy) (*entry.function)(id);
  }
}

void ResetStoreForTesting() {
  {
    std::lock_guard lock(g_store_mutex);
    for (std::size_t i = 0; i < kSettingCount; ++i) {
      InForce(static_cast<Id>(i)).store(0);
      g_locked.stored[i] = 0;
      g_locked.device_default[i] = 0;
      g_locked.has_device_default[i] = false;
      g_locked.in_file[i] = false;
      g_locked.saved[i] = 0;
      g_locked.env_value[i] = 0;
      g_locked.env_set[i].store(false);
    }
    g_locked.restart_lock = false;
    detail::g_readable.change_count.store(0);
    SetState(StoreState::Empty);
  }
  // The store mutex is already released here, so the two mutexes are never held together.
  std::lock_guard lock(g_listeners.mutex);
  g_listeners.entries.clear();
  g_listeners.next_number = 1;
}

}  // namespace settings
