#pragma once
// What the action-map patches' files share: the three lists, each under its own mutex, and
// the per-thread bytes. Only patches/action_maps.cpp, binding_dump.cpp and
// keyboard_presses.cpp include it.

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "patches/controller_layout.h"
#include "runtime/cpu/guest_code.h"

PPC_FUNC(__imp__sub_82190A08);
PPC_FUNC(__imp__sub_821D3568);
PPC_FUNC(__imp__sub_824463E8);
PPC_FUNC(__imp__sub_82446690);
PPC_FUNC(sub_8218BFD0);  // releases a map object
PPC_FUNC(sub_82447D58);  // gives the device table

namespace patches::maps {

struct MapList {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // id, map address
};
MapList& Maps();
// Read without a lock on the lookup's road.
extern std::atomic<uint32_t> g_hud_map;
extern std::atomic<uint32_t> g_driving_map;

struct BindingEntry {
  uint32_t hash = 0;
  bool hud = false;
  uint32_t node = 0;   // 16 bytes
  uint32_t array = 0;  // 48 bytes: the header and two elements
  uint32_t count = 0;
};
struct Bindings {
  std::mutex mutex;
  std::array<uint32_t, kLayoutInputCount> names{};  // guest texts, made once
  std::vector<BindingEntry> entries;
  std::atomic<uint64_t> applied{0};  // written under the mutex
};
Bindings& LayoutBindings();

struct HolderEntry {
  uint32_t holder = 0;
  uint64_t fingerprint = 0;  // 0: the game's own map
  uint32_t asked = 0;
  uint32_t private_holder = 0;
  uint32_t private_slot = 0;
};
struct Holders {
  std::mutex mutex;
  std::vector<HolderEntry> entries;
};
Holders& HolderList();
// A copy of the holder's entry, if there is one.
bool FindHolder(uint32_t holder, HolderEntry* out);

struct ActionValue {
  uint32_t node;
  uint32_t action;
  float value;
};
// Per thread: the last selection, the log and bypass bytes, the split log's lists of the two
// holders' actions and its last values.
struct ThreadState {
  uint32_t last_slot = 0;
  uint32_t last_asked = 0;
  bool log_build = false;
  bool bypass = false;
  std::vector<ActionValue> real, own;
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, float> split;
};
ThreadState& ThisThread();

bool IsDrivingId(uint32_t id);
bool IsHudId(uint32_t id);

inline float FloatAt(uint8_t* base, uint32_t address) {
  return std::bit_cast<float>(ppc::LoadBig<uint32_t>(base, address));
}
inline void StoreFloat(uint8_t* base, uint32_t address, float value) {
  ppc::StoreBig<uint32_t>(base, address, std::bit_cast<uint32_t>(value));
}
inline uint32_t Word(uint8_t* base, uint32_t address) { return ppc::LoadBig<uint32_t>(base, address); }
inline void SetWord(uint8_t* base, uint32_t address, uint32_t value) {
  ppc::StoreBig<uint32_t>(base, address, value);
}

// Runs a guest function with r3-r5 given, on a copy of the caller's record.
void CallGuest(PPCFunc* function, PPCContext& ctx, uint8_t* base, uint32_t r3, uint32_t r4,
               uint32_t r5);

// Forgets the keyboard pass's one-time lines (tests).
void ResetKeyboardPassForTesting();

}  // namespace patches::maps
