/*
 * Wraps three guest functions, for selecting an action map, building a controller map and looking
 * up a binding, and joins them through shared state. Selection brings the layout's arrays up to
 * date, swaps the requested id, notes the map address it got and leaves the slot and requested id
 * in the thread's state. The build reads those to tell whose map it has, and overwrites the
 * holder's device word when the layout's fingerprint has changed. Lookups then compare the map's
 * address with two atomics and put the layout's node in the result. A fingerprint of 0 stands for
 * the game's own map, and an applied value of 0 for arrays not yet written.
 */
#include "patches/action_maps.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "patches/action_map_state.h"
#include "runtime/kernel/guest_memory.h"

namespace patches {
namespace maps {

// Zero until the selection has given such a map, so readers must rule out a zero map address
// before comparing.
std::atomic<uint32_t> g_hud_map{0};
std::atomic<uint32_t> g_driving_map{0};

// Made at start and destroyed at exit; the program itself ends through _exit, with game
// threads still running, so only tests ever run these destroyers.
MapList g_maps;
Bindings g_bindings;
Holders g_holders;
MapList& Maps() { return g_maps; }
Bindings& LayoutBindings() { return g_bindings; }
Holders& HolderList() { return g_holders; }
ThreadState& ThisThread() {
  thread_local ThreadState state;
  return state;
}

// Copies the entry under the lock, because a pointer into the vector could dangle once another
// thread adds a holder. When nothing matches, the output is left untouched.
bool FindHolder(uint32_t holder, HolderEntry* out) {
  Holders& holders = HolderList();
  std::lock_guard lock(holders.mutex);
  for (const HolderEntry& entry : holders.entries) {
    if (entry.holder == holder) {
      *out = entry;
      return true;
    }
  }
  return false;
}

bool IsDrivingId(uint32_t id) {
  return std::find(kDrivingMapIds.begin(), kDrivingMapIds.end(), id) != kDrivingMapIds.end();
}
bool IsHudId(uint32_t id) { return id == kHudMapId || id == kOtherHudMapId; }

// Putting r3 to r5 back lets a caller go on with its own arguments, but it also drops the
// function's r3 result. Callers here read what was made from a guest slot instead.
void CallGuest(PPCFunc* function, PPCContext& ctx, uint8_t* base, uint32_t r3, uint32_t r4,
               uint32_t r5) {
  const PPCRegister saved[3] = {ctx.r3, ctx.r4, ctx.r5};
  ctx.r3.u64 = r3;
  ctx.r4.u64 = r4;
  ctx.r5.u64 = r5;
  function(ctx, base);
  ctx.r3 = saved[0];
  ctx.r4 = saved[1];
  ctx.r5 = saved[2];
}

}  // namespace maps

using namespace maps;

namespace {

// The map id noted for a map address; 0 when none.
uint32_t FoundId(uint32_t map) {
  if (map == 0) return 0;
  MapList& list = Maps();
  std::lock_guard lock(list.mutex);
  // If two ids were noted with the same address, the one noted first wins.
  for (const auto& [id, address] : list.pairs)
    if (address == map) return id;
  return 0;
}

uint32_t GuestText(uint8_t* base, const char* text) {
  const size_t length = std::strlen(text);
  const uint32_t address = GuestAlloc(length + 1);
  std::memcpy(base + address, text, length);
  return address;
}

// The first time: the nineteen input names and a node and an array per action hash.
void MakeBindingsLocked(Bindings& b, uint8_t* base) {
  // The first name's address doubles as the "already made" flag. The caller holds the bindings
  // mutex, and the guest blocks keep their addresses across layout changes, so only their contents
  // are rewritten.
  if (b.names[0] != 0) return;
  for (int i = 0; i < kLayoutInputCount; ++i) b.names[i] = GuestText(base, kLayoutInputs[i].game_name);
  for (const LayoutAction& action : kLayoutActions) {
    const uint32_t hash = HashActionName(action.game_action);
    // Rows that name the same action share one entry. Its array is 48 bytes: an 8-byte header and
    // two elements of 20.
    const bool known = std::any_of(b.entries.begin(), b.entries.end(),
                                   [&](const BindingEntry& e) { return e.hash == hash; });
    if (!known) b.entries.push_back({hash, action.hud, GuestAlloc(16), GuestAlloc(48), 0});
  }
}

// The dump of DFMNW_CONTROLLER_LOG=all: every map the game knows built once for the holder
// and logged lookup by lookup, then the device's inputs.
void DumpMaps(PPCContext& ctx, uint8_t* base) {
  static uint32_t slot = GuestAlloc(16);
  const uint32_t holder = ctx.r3.u32;
  const int32_t device = ctx.r4.s32;
  std::vector<uint32_t> ids(kDrivingMapIds.begin(), kDrivingMapIds.end());
  ids.insert(ids.end(), {kMenuMapId, kHudMapId, kOtherHudMapId});
  ThreadState& thread = ThisThread();
  for (uint32_t id : ids) {
    CallGuest(__imp__sub_821D3568, ctx, base, slot, id, 0);
    const uint32_t map = Word(base, slot);
    NoteActionMap(id, map);
    std::fprintf(stderr, "[controller] dump: %08X (collection %08X) for holder %08X (device %d)\n", id,
                 map, holder, device);
    // The holder may already carry this device and map, in which case the body would have nothing
    // to build and no lookups to log.
    SetWord(base, holder + kHolderDevice, kForceRebuild);
    thread.log_build = true;
    CallGuest(__imp__sub_824463E8, ctx, base, holder, ctx.r4.u32, slot);
    thread.log_build = false;
    // The slot is emptied after the release so that the next round doesn't start with a released
    // map's address.
    if (const uint32_t made = Word(base, slot); made != 0) {
      CallGuest(sub_8218BFD0, ctx, base, made, 0, 0);
      SetWord(base, slot, 0);
    }
  }
  // Runs on a copy of the record because the table's address comes back in r3, while the caller's
  // r3 must survive for the game's own build.
  PPCContext call = ctx;
  sub_82447D58(call, base);
  const uint32_t table = call.r3.u32;
  const uint32_t count = Word(base, table + 4);
  // Only a device the table lists, and at most the 32 inputs a pass uses.
  if (device >= 0 && static_cast<uint32_t>(device) < count) {
    // Device addresses start 8 bytes into the table, 4 bytes each: device 1's is at table + 12.
    const uint32_t address = Word(base, table + 8 + 4 * device);
    const uint32_t inputs = Word(base, address + kDeviceInputs);
    const uint32_t input_count = Word(base, address + kDeviceInputCount);
    std::string line = "[controller] dump: device " + std::to_string(device) + " at ";
    char text[96];
    std::snprintf(text, sizeof text, "%08X, port %u, %u inputs:", address, Word(base, address + kDevicePort),
                  input_count);
    line += text;
    for (uint32_t i = 0; i < std::min<uint32_t>(input_count, 32); ++i) {
      const uint32_t input = inputs + kInputSize * i;
      const uint32_t hash = Word(base, input + kInputHash);
      const GameInput* name = GameInputName(hash);
      std::snprintf(text, sizeof text, " %u:%u:%08X:%s", i, Word(base, input), hash,
                    name != nullptr ? name->name : "?");
      line += text;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fprintf(stderr, "[controller] (the dump's builds end; the game's own follows)\n");
  // The holder now carries the last dumped map, so the game's build that follows is forced to
  // replace it.
  SetWord(base, holder + kHolderDevice, kForceRebuild);
}

std::atomic<bool> g_dumped{false};

// Predicts whether the game's body will build: the device or the map differs from what the holder
// was built for. Ask after any forced device word is written and before the body runs.
bool WillRebuild(uint8_t* base, uint32_t holder, uint32_t device, uint32_t map) {
  return Word(base, holder + kHolderDevice) != device || Word(base, holder + kHolderMap) != map;
}

}  // namespace

uint64_t LayoutFingerprint(const Layout& layout) {
  uint64_t value = 0;
  // The order of choices counts: a layout ending in 1, 2 adds 1 * 31 + 2 = 33, one ending in 2, 1
  // adds 63. The constant keeps a layout of all zeros from giving 0.
  for (uint8_t choice : layout) value = value * 31 + choice;
  return value + 0x74CA7F34CF7D2100ull;
}

void NoteActionMap(uint32_t id, uint32_t address) {
  if (address == 0) return;
  // These two are set apart from the list because the lookup reads them without taking the mutex.
  if (id == kDrivingMapId) g_driving_map.store(address, std::memory_order_relaxed);
  if (id == kHudMapId) g_hud_map.store(address, std::memory_order_relaxed);
  MapList& list = Maps();
  std::lock_guard lock(list.mutex);
  // A known id has its address replaced in place, so the list holds one pair per id.
  for (auto& pair : list.pairs) {
    if (pair.first == id) {
      pair.second = address;
      return;
    }
  }
  list.pairs.emplace_back(id, address);
}

void RebuildActionMap(const LayoutCache& layout) {
  Bindings& b = LayoutBindings();
  const uint64_t fingerprint = LayoutFingerprint(layout.layout);
  // Pairs with the release store at the end: a thread that sees this fingerprint also sees the
  // arrays written for it, and needs no lock.
  if (b.applied.load(std::memory_order_acquire) == fingerprint) return;
  uint8_t* base = kernel::g_guest_memory.base;
  std::lock_guard lock(b.mutex);
  // Another thread may have written the same layout while this one waited for the mutex.
  if (b.applied.load(std::memory_order_relaxed) == fingerprint) return;
  MakeBindingsLocked(b, base);
  for (BindingEntry& entry : b.entries) {
    entry.count = 0;
    // Stops at two elements because the guest array has no room for a third.
    for (int row = 0; row < kLayoutActionCount && entry.count < 2; ++row) {
      const LayoutAction& action = kLayoutActions[row];
      if (HashActionName(action.game_action) != entry.hash) continue;
      const uint8_t choice = layout.layout[row];
      const bool stick = kLayoutInputs[choice].kind == LayoutInputKind::StickDirection;
      // On rows 0 to 3 and 8 a stick direction takes 0.46 in place of the row's threshold. Row 2
      // on a stick gets 0.46; row 5 on the same stick, or row 2 on a button, keeps its own.
      const bool held = row <= 3 || row == 8;
      const uint32_t threshold = stick && held ? kStickThreshold : std::bit_cast<uint32_t>(action.threshold);
      // The second element starts at array + 28 and ends at array + 48, the end of the block.
      const uint32_t element = entry.array + 8 + kElementSize * entry.count;
      SetWord(base, element, HashActionName(kLayoutInputs[choice].game_name));
      SetWord(base, element + 4, b.names[choice]);
      SetWord(base, element + 8, action.mode);
      SetWord(base, element + 12, threshold);
      SetWord(base, element + 16, 0);
      ++entry.count;
    }
    // Four big-endian halfwords: the count twice, the element size and zero. An action with two
    // inputs gets 2, 2, 20, 0.
    const uint16_t header[4] = {static_cast<uint16_t>(entry.count), static_cast<uint16_t>(entry.count),
                                static_cast<uint16_t>(kElementSize), 0};
    for (int i = 0; i < 4; ++i) ppc::StoreBig<uint16_t>(base, entry.array + 2 * i, header[i]);
  }
  // Published last, since lookups take a non-zero value to mean that the entries and arrays exist.
  b.applied.store(fingerprint, std::memory_order_release);
}

void SelectActionMap(PPCContext& ctx, uint8_t* base) {
  if (ControllerLogMode() == 0 && !WasLayoutSeen() && !CurrentLayout().in_use) {
    __imp__sub_821D3568(ctx, base);
    return;
  }
  const LayoutCache& layout = CurrentLayout();
  const uint32_t slot = ctx.r3.u32;
  const uint32_t asked = ctx.r4.u32;
  if (layout.in_use && IsHudId(asked)) {
    // The arrays are filled before the game's body hands out the map they belong to.
    RebuildActionMap(layout);
    ctx.r4.u64 = kHudMapId;
  } else if (layout.in_use && IsDrivingId(asked)) {
    RebuildActionMap(layout);
    ctx.r4.u64 = kDrivingMapId;
  }
  // Taken after the swap, so the address is noted under the id the game's body really looked up.
  const uint32_t id = ctx.r4.u32;
  __imp__sub_821D3568(ctx, base);
  NoteActionMap(id, Word(base, slot));
  ThreadState& thread = ThisThread();
  // After the swap the map's address no longer tells which id the game wanted; the build on this
  // thread recovers it from here.
  thread.last_slot = slot;
  thread.last_asked = asked;
}

void BuildControllerMap(PPCContext& ctx, uint8_t* base) {
  // Comes before the arguments are read and the holder is checked, since the dump leaves the
  // device word forced. The exchange lets one thread alone run it.
  if (ControllerLogMode() == 2 && !g_dumped.exchange(true)) DumpMaps(ctx, base);
  if (ControllerLogMode() == 0 && !WasLayoutSeen() && !CurrentLayout().in_use) {
    __imp__sub_824463E8(ctx, base);
    return;
  }
  const LayoutCache& layout = CurrentLayout();
  ThreadState& thread = ThisThread();
  const uint32_t holder = ctx.r3.u32;
  const uint32_t device = ctx.r4.u32;
  const uint32_t slot = ctx.r5.u32;
  const uint32_t map = slot != 0 ? Word(base, slot) : 0;
  // The remembered id counts only if this build uses the slot the thread's last selection filled;
  // otherwise the map's noted address decides.
  const uint32_t asked = slot == thread.last_slot ? thread.last_asked : 0;
  const uint32_t found = FoundId(map);
  // With a layout in use, a request for 73928352 is built from the map of AD37E45A: asked holds
  // the first, found the second, and both are driving ids.
  const uint32_t by = asked != 0 ? asked : found;
  const bool hud = IsHudId(by);
  if (!hud && !IsDrivingId(by)) {
    // The holder is about to lose a layout map to one the layout leaves alone. Marking its entry
    // as the game's own makes the next driving or HUD build under a layout see a difference and
    // force itself.
    if (WasLayoutSeen() && WillRebuild(base, holder, device, map)) {
      Holders& holders = HolderList();
      std::lock_guard lock(holders.mutex);
      for (HolderEntry& entry : holders.entries) {
        if (entry.holder != holder) continue;
        entry.fingerprint = 0;
        entry.asked = 0;
      }
    }
    __imp__sub_824463E8(ctx, base);
    return;
  }
  uint64_t fingerprint = 0;
  if (layout.in_use) {
    RebuildActionMap(layout);
    fingerprint = LayoutFingerprint(layout.layout);
  }
  {
    Holders& holders = HolderList();
    std::lock_guard lock(holders.mutex);
    auto it = std::find_if(holders.entries.begin(), holders.entries.end(),
                           [&](const HolderEntry& e) { return e.holder == holder; });
    if (it != holders.entries.end()) {
      if (asked != 0) it->asked = asked;
      // Covers switching the layout off too: the stored fingerprint differs from 0, so the holder
      // is rebuilt with the game's bindings although device and map are the same.
      if (it->fingerprint != fingerprint) {
        it->fingerprint = fingerprint;
        SetWord(base, holder + kHolderDevice, kForceRebuild);
      }
    } else {
      holders.entries.push_back({holder, fingerprint, asked, 0, 0});
      // A holder seen for the first time without a layout needs no forcing.
      if (fingerprint != 0) SetWord(base, holder + kHolderDevice, kForceRebuild);
    }
  }
  // Read after the device word may have been forced, so a layout change counts as a rebuild here.
  const bool rebuild = WillRebuild(base, holder, device, map);
  if (rebuild) {
    if (ControllerLogMode() != 0) {
      std::fprintf(stderr, "[controller] build %08X (asked %08X) for holder %08X (device %d, lr %08X)%s\n",
                   found, asked, holder, ctx.r4.s32, static_cast<uint32_t>(ctx.lr),
                   layout.in_use ? ": the layout's" : "");
    } else if (layout.in_use) {
      std::fprintf(stderr, "[controller] player %d's %s map: the layout (from %08X; the game asked for %08X)\n",
                   ctx.r4.s32, hud ? "HUD" : "driving", found, asked);
    }
  }
  // Set around the body alone and kept per thread, so lookups made outside this build aren't
  // logged as part of it.
  thread.log_build = rebuild && ControllerLogMode() != 0;
  __imp__sub_824463E8(ctx, base);
  thread.log_build = false;
}

namespace {

// Runs after the game's lookup has filled the result, and swaps in the layout's node. Each early
// return leaves the game's result as it was.
[[gnu::noinline]] void GiveLayoutBinding(uint8_t* base, uint32_t result, uint32_t slot, uint32_t hash) {
  ThreadState& thread = ThisThread();
  if (thread.bypass) return;
  const uint32_t map = slot != 0 ? Word(base, slot) : 0;
  const uint32_t hud_map = g_hud_map.load(std::memory_order_relaxed);
  const bool ours = map != 0 && (map == hud_map || map == g_driving_map.load(std::memory_order_relaxed));
  Bindings& b = LayoutBindings();
  if (!ours || !IsLayoutInUse() || b.applied.load(std::memory_order_acquire) == 0) {
    if (thread.log_build) DumpBinding(base, result, hash, "");
    return;
  }
  std::lock_guard lock(b.mutex);
  const bool hud = map == hud_map;
  // The action must also belong to the kind of map being read, HUD or driving.
  auto it = std::find_if(b.entries.begin(), b.entries.end(),
                         [&](const BindingEntry& e) { return e.hash == hash && e.hud == hud; });
  if (it == b.entries.end()) {
    if (thread.log_build) DumpBinding(base, result, hash, "");
    return;
  }
  if (thread.log_build) DumpBinding(base, result, hash, " (the game's)");
  const uint32_t node = it->node;
  const uint32_t game = Word(base, result + kResultNode);
  // Without a node from the game, the first word is the action's hash and the last starts at 0.
  uint32_t words[3] = {hash, it->array, 0};
  if (game != 0) {
    words[0] = Word(base, game);
    words[2] = Word(base, game + 8);
  }
  // The low byte holds the flags. 0x8D keeps the game's other bits and drops the relative, nothing
  // and inline ones, then the array bit is set: 0x55 becomes 0x05, then 0x07.
  words[2] = (words[2] & ~0xFFu) | ((game != 0 ? words[2] & 0x8D : 0) | kNodeArray);
  // The node is shared by every holder's map and read by the game's threads without a lock:
  // it is written only when it changes, which after the first lookup of an action is never.
  for (uint32_t i = 0; i < 3; ++i)
    if (Word(base, node + 4 * i) != words[i]) SetWord(base, node + 4 * i, words[i]);
  SetWord(base, result + kResultNode, node);
  // Clears the single binding the game's lookup may have left, so that the result carries just the
  // node.
  SetWord(base, result + kResultSingle, 0);
  if (thread.log_build) DumpBinding(base, result, hash, " (the layout's)");
}

[[gnu::noinline]] void LookUpWithPatches(PPCContext& ctx, uint8_t* base) {
  // The arguments are saved first because the game's body may overwrite these registers.
  const uint32_t result = ctx.r3.u32;
  const uint32_t slot = ctx.r4.u32;
  const uint32_t hash = ctx.r5.u32;
  __imp__sub_82190A08(ctx, base);
  GiveLayoutBinding(base, result, slot, hash);
}

}  // namespace

void LookUpBinding(PPCContext& ctx, uint8_t* base) {
  // The flag is tested first so that the fast road is the game's body as a tail call; the body
  // never changes it.
  if (ArePatchesActive()) [[unlikely]] {
    LookUpWithPatches(ctx, base);
    return;
  }
  __imp__sub_82190A08(ctx, base);
}

uint64_t AppliedFingerprintForTesting() { return LayoutBindings().applied.load(); }

uint32_t LayoutArrayForTesting(uint32_t action_hash) {
  Bindings& b = LayoutBindings();
  std::lock_guard lock(b.mutex);
  for (const BindingEntry& entry : b.entries)
    if (entry.hash == action_hash) return entry.array;
  return 0;
}

// Locks one list at a time, each in its own block, so the mutexes are never nested. Of the
// per-thread states, only the calling thread's is reset.
void ResetActionMapsForTesting() {
  {
    std::lock_guard lock(Maps().mutex);
    Maps().pairs.clear();
  }
  g_hud_map = 0;
  g_driving_map = 0;
  {
    Bindings& b = LayoutBindings();
    std::lock_guard lock(b.mutex);
    // Clearing the names makes the next rebuild allocate new guest texts, nodes and arrays;
    // addresses fetched before the reset are no longer updated.
    b.names = {};
    b.entries.clear();
    b.applied = 0;
  }
  {
    std::lock_guard lock(HolderList().mutex);
    HolderList().entries.clear();
  }
  ThisThread() = ThreadState{};
  g_dumped = false;
  ResetKeyboardPassForTesting();
}

}  // namespace patches

// These definitions take the guest functions' names, while the game's own bodies stay callable
// under the __imp__ names.
PPC_FUNC(sub_821D3568) { patches::SelectActionMap(ctx, base); }
PPC_FUNC(sub_824463E8) { patches::BuildControllerMap(ctx, base); }
PPC_FUNC(sub_82190A08) { patches::LookUpBinding(ctx, base); }
