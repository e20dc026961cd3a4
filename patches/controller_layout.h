#pragma once
// Controller layouts: the player's choice of console controller input for fifteen of the
// game's actions (settings 108-122), repaired when choices collide, cached per game thread
// and re-read only when the settings change count moves. Also the hash by which the game names
// actions and inputs, the game's input names, the controller log switch and the guest
// allocations of the action-map patches (patches/action_maps.h applies the layout).
//
// To add an input or an action the layout can move: a row in kLayoutInputs or kLayoutActions
// (controller_layout.cpp) and the matching choice setting in the settings catalogue.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/descriptor.h"
#include "settings/store.h"

namespace patches {

inline constexpr int kLayoutInputCount = 19;
inline constexpr int kLayoutActionCount = 15;
inline constexpr uint32_t kActionHashSeed = 0xABCDEF00;

enum class LayoutInputKind : uint8_t { Button, Trigger, StickDirection };

struct LayoutInput {
  const char* key;        // the setting's choice word
  const char* label;      // what the menu shows
  const char* game_name;  // what the game calls it
  LayoutInputKind kind;
  uint16_t button;  // the XInput bit of a button, else 0
};
extern const std::array<LayoutInput, kLayoutInputCount> kLayoutInputs;

struct LayoutAction {
  settings::Id setting;
  const char* game_action;
  uint8_t default_choice;
  bool hud;            // in the game's HUD map, not its driving map
  uint32_t mode;       // 0 while held, 1 for the others
  float threshold;
};
extern const std::array<LayoutAction, kLayoutActionCount> kLayoutActions;

// The choice of each action row.
using Layout = std::array<uint8_t, kLayoutActionCount>;
inline constexpr Layout kDefaultLayout = {7, 6, 0, 1, 2, 10, 11, 5, 4, 3, 18, 14, 16, 17, 15};

// One per game thread.
struct LayoutCache {
  uint64_t change_count = 0;  // the settings change count last seen
  Layout layout = kDefaultLayout;
  bool in_use = false;
};

namespace detail {
// Read inline on the replacements' fast roads; relaxed atomics, since any game thread writes
// them.
extern std::atomic<bool> g_layout_in_use;
extern std::atomic<bool> g_patches_active;
extern std::atomic<bool> g_layout_seen;
extern constinit thread_local LayoutCache t_layout_cache;
void RefreshLayout(LayoutCache& cache, uint64_t count);
}  // namespace detail

// The values in force of settings 108-122, each truncated to a byte, repaired.
Layout ReadLayout();
// Unchanged when valid; otherwise the first row naming an input keeps it and each other row
// takes its default when free, else the lowest free input.
Layout ResolveLayout(const Layout& layout);
// Every choice 18 or less, none twice.
bool IsValidLayout(const Layout& layout);

// The calling thread's cache, re-read when the settings change count moved; sets the
// process-wide flags below and writes the in-use line the first time a layout is in use.
inline const LayoutCache& CurrentLayout() {
  LayoutCache& cache = detail::t_layout_cache;
  const uint64_t count = settings::GetChangeCount();
  if (count != cache.change_count) [[unlikely]]
    detail::RefreshLayout(cache, count);
  return cache;
}
// The in-use flag of the last re-read on any thread.
inline bool IsLayoutInUse() { return detail::g_layout_in_use.load(std::memory_order_relaxed); }
// A layout in use, or the controller log on.
inline bool ArePatchesActive() { return detail::g_patches_active.load(std::memory_order_relaxed); }
// Set the first time a layout is found in use; never cleared.
inline bool WasLayoutSeen() { return detail::g_layout_seen.load(std::memory_order_relaxed); }

// Bob Jenkins' lookup2 over the bytes (no terminator).
uint32_t HashActionName(const char* bytes, size_t length, uint32_t initial);
inline uint32_t HashActionName(std::string_view name) {
  return HashActionName(name.data(), name.size(), kActionHashSeed);
}

enum class GameInputKind : uint8_t { Axis, Button, LeftTrigger, RightTrigger };
struct GameInput {
  const char* name;
  GameInputKind kind;
  uint16_t button;  // a button's XInput bit
  uint8_t axis;     // an axis: 0 LX, 1 LY, 2 RX, 3 RY
};
// The game's input whose name hashes to `hash`, or null.
const GameInput* GameInputName(uint32_t hash);
// The 24 names in search order.
extern const std::array<GameInput, 24> kGameInputs;

// DFMNW_CONTROLLER_LOG: mode 0 off, 1 builds and lookups, 2 also a one-time dump; and the
// split log. Read once per process.
struct ControllerLog {
  int mode = 0;
  bool split = false;
};
ControllerLog ParseControllerLog(const char* value);
int ControllerLogMode();
bool SplitLogOn();

// A zeroed block of the runtime heap in guest memory, by guest address; an exhausted heap
// stops the program.
uint32_t GuestAlloc(size_t size);

// Tests: the log switch as given, and every process-wide flag, the latch and this thread's
// cache as a new process has them.
void SetControllerLogForTesting(ControllerLog log);
void ResetLayoutForTesting();

}  // namespace patches
