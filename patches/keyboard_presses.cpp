// Presses made through the keyboard or a steering wheel keep the game's own controls under
// any layout: they are taken out of the layout's pass and sent through a private holder built
// from player 1's own map, and each action takes the larger of the two values.

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string>

#include "patches/action_map_state.h"
#include "patches/action_maps.h"
#include "user/input.h"

namespace patches {

using namespace maps;

namespace {

constexpr int kMaxInputs = 32;
constexpr int kMaxNodes = 4096;
constexpr uint32_t kPrivateWord620 = 1;
constexpr uint32_t kPrivateWord632 = 0x82FF3520;
constexpr uint32_t kPrivateNoDevice = 0xFFFFFFFF;

std::atomic<bool> g_told_unbound{false};

struct DeviceInput {
  uint32_t value_address;
  const GameInput* name;
  uint32_t saved;
  uint32_t layout_value;  // what the layout's pass sees
  uint32_t own_value;     // what the game's own controls' pass sees
};

// Whether the keyboard moves this input. A button the pad holds as well counts only with
// `pad_too` (the own controls' pass); the layout's pass keeps the pad's press.
bool KeyboardMoves(const GameInput* name, uint64_t presses, bool pad_too) {
  if (name == nullptr) return false;
  switch (name->kind) {
    case GameInputKind::Axis:
      return (presses >> (32 + name->axis) & 1) != 0;
    case GameInputKind::Button:
      return (presses & name->button) != 0 && (pad_too || (presses >> 48 & name->button) == 0);
    case GameInputKind::LeftTrigger:
      return (presses & (uint64_t{1} << 16)) != 0;
    case GameInputKind::RightTrigger:
      return (presses & (uint64_t{1} << 24)) != 0;
  }
  return false;
}

// Visits a holder's action list from its +624 head: stops at a 0 link, back at the head, or
// after 4096 nodes.
template <typename Visit>
void ForEachAction(uint8_t* base, uint32_t holder, Visit visit) {
  const uint32_t head = Word(base, holder + kHolderActions);
  uint32_t node = head;
  for (int n = 0; node != 0 && n < kMaxNodes; ++n) {
    visit(node);
    node = Word(base, node + kStateNext);
    if (node == head) break;
  }
}

void ReadActions(uint8_t* base, uint32_t holder, std::vector<ActionValue>& out) {
  out.clear();
  ForEachAction(base, holder, [&](uint32_t node) {
    out.push_back({node, Word(base, node + kStateAction), FloatAt(base, node + kStateValue)});
  });
}

// The first node of each action id in a list, through a small open-addressed table; an id
// past its room is looked for along the list.
class FirstNodes {
 public:
  FirstNodes(uint8_t* base, uint32_t holder) : base_(base), holder_(holder) {
    ForEachAction(base, holder, [&](uint32_t node) { Add(Word(base, node + kStateAction), node); });
  }
  uint32_t Find(uint32_t id) const {
    for (uint32_t i = Slot(id); nodes_[i] != 0; i = (i + 1) % kSlots)
      if (ids_[i] == id) return nodes_[i];
    if (!overflow_) return 0;
    uint32_t found = 0;
    ForEachAction(base_, holder_, [&](uint32_t node) {
      if (found == 0 && Word(base_, node + kStateAction) == id) found = node;
    });
    return found;
  }

 private:
  static constexpr uint32_t kSlots = 64;
  static constexpr uint32_t kRoom = 32;
  static uint32_t Slot(uint32_t id) { return (id * 0x9E3779B1u) >> 26; }
  void Add(uint32_t id, uint32_t node) {
    uint32_t i = Slot(id);
    while (nodes_[i] != 0 && ids_[i] != id) i = (i + 1) % kSlots;
    if (nodes_[i] != 0) return;  // the first node keeps the id
    if (used_ == kRoom) {
      overflow_ = true;
      return;
    }
    ids_[i] = id;
    nodes_[i] = node;
    ++used_;
  }
  uint8_t* base_;
  uint32_t holder_;
  std::array<uint32_t, kSlots> ids_;  // read only where a node is set
  std::array<uint32_t, kSlots> nodes_{};  // 0: a free slot
  uint32_t used_ = 0;
  bool overflow_ = false;
};

// Each private action's value into the first real action with its id when it is larger;
// true when a private action above 0 has no real one.
bool Merge(uint8_t* base, uint32_t real, uint32_t own) {
  const FirstNodes first(base, real);
  bool unbound = false;
  ForEachAction(base, own, [&](uint32_t node) {
    const float value = FloatAt(base, node + kStateValue);
    if (const uint32_t match = first.Find(Word(base, node + kStateAction)); match != 0) {
      if (value > FloatAt(base, match + kStateValue)) StoreFloat(base, match + kStateValue, value);
    } else if (value > 0) {
      unbound = true;
    }
  });
  return unbound;
}

// Makes the holder's private holder and slot once; gives false when the holder has no entry.
bool MakePrivateHolder(uint8_t* base, HolderEntry& entry) {
  if (entry.private_holder != 0) return true;
  const uint32_t holder = GuestAlloc(kHolderSize);
  const uint32_t slot = GuestAlloc(16);
  SetWord(base, holder + kHolderDevice, kPrivateNoDevice);
  SetWord(base, holder + kHolderWord620, kPrivateWord620);
  SetWord(base, holder + kHolderWord632, kPrivateWord632);
  bool made = false;
  {
    Holders& holders = HolderList();
    std::lock_guard lock(holders.mutex);
    for (HolderEntry& e : holders.entries) {
      if (e.holder != entry.holder) continue;
      if (e.private_holder == 0) {  // another thread may have made one first: keep theirs
        e.private_holder = holder;
        e.private_slot = slot;
        made = true;
      }
      entry = e;
      break;
    }
  }
  if (made)
    std::fprintf(stderr,
                 "[controller] the keyboard's and the wheel's presses go by the game's own controls "
                 "(player 1's map, the game's %08X: its own map built beside it)\n",
                 entry.asked);
  return entry.private_holder != 0;
}

// The private holder's map, built from the asked map with the game's own bindings.
void KeepPrivateMapCurrent(PPCContext& ctx, uint8_t* base, uint32_t real, const HolderEntry& entry) {
  ThreadState& thread = ThisThread();
  CallGuest(__imp__sub_821D3568, ctx, base, entry.private_slot, entry.asked, 0);
  thread.bypass = true;
  CallGuest(__imp__sub_824463E8, ctx, base, entry.private_holder, Word(base, real + kHolderDevice),
            entry.private_slot);
  thread.bypass = false;
  if (const uint32_t map = Word(base, entry.private_slot); map != 0) {
    CallGuest(sub_8218BFD0, ctx, base, map, 0, 0);
    SetWord(base, entry.private_slot, 0);
  }
}

const char* InputName(std::span<const DeviceInput> inputs, uint32_t index) {
  if (index >= inputs.size() || inputs[index].name == nullptr) return "?";
  return inputs[index].name->name;
}

void LogSplit(uint8_t* base, uint32_t real, uint32_t own_holder, const HolderEntry& entry,
              std::span<const DeviceInput> inputs) {
  ThreadState& thread = ThisThread();
  ReadActions(base, real, thread.real);
  ReadActions(base, own_holder, thread.own);
  for (const ActionValue& own : thread.own) {
    const uint32_t index = base[own.node + kStateInput];
    const float value = std::max(own.value, 0.0f);
    const auto key = std::make_tuple(real, own.action, index);
    auto it = thread.split.find(key);
    if (it == thread.split.end() && value == 0) continue;
    const float old = it != thread.split.end() ? it->second : 0.0f;
    if (it != thread.split.end() && old == value) continue;
    thread.split[key] = value;
    std::string layout_inputs;
    for (const ActionValue& r : thread.real) {
      if (r.action != own.action) continue;
      if (!layout_inputs.empty()) layout_inputs += "+";
      layout_inputs += InputName(inputs, base[r.node + kStateInput]);
    }
    std::fprintf(stderr,
                 "[controller] split: map %08X action %d, the game's own on %s: %.2f -> %.2f (the layout's "
                 "map has it on %s)\n",
                 entry.asked, static_cast<int32_t>(own.action), InputName(inputs, index), old, value,
                 layout_inputs.empty() ? "nothing" : layout_inputs.c_str());
  }
}

}  // namespace

void maps::ResetKeyboardPassForTesting() { g_told_unbound = false; }

void PassKeyboardAndWheelPresses(PPCContext& ctx, uint8_t* base) {
  if (!WasLayoutSeen()) [[likely]] {
    __imp__sub_82446690(ctx, base);
    return;
  }
  const uint32_t real = ctx.r3.u32;
  const uint32_t device = ctx.r4.u32;
  HolderEntry entry;
  const bool known = FindHolder(real, &entry);
  const uint64_t presses = input::TakeGamePresses();
  if (device == 0 || !known || entry.fingerprint == 0 || Word(base, device + kDevicePort) != 0 ||
      (presses & kPassedPresses) == 0 || entry.asked == 0 || !MakePrivateHolder(base, entry)) {
    __imp__sub_82446690(ctx, base);
    return;
  }
  KeepPrivateMapCurrent(ctx, base, real, entry);
  const uint32_t own_holder = entry.private_holder;
  if (Word(base, own_holder + kHolderActions) == 0) {
    __imp__sub_82446690(ctx, base);
    return;
  }

  std::array<DeviceInput, kMaxInputs> storage;
  const uint32_t array = Word(base, device + kDeviceInputs);
  const uint32_t count = std::min<uint32_t>(Word(base, device + kDeviceInputCount), kMaxInputs);
  const bool wheel = (presses & kWheelDrives) != 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t input = array + kInputSize * i;
    const uint32_t address = Word(base, input + kInputValue);
    const GameInput* name = GameInputName(Word(base, input + kInputHash));
    const uint32_t saved = Word(base, address);
    const bool to_layout = !wheel && !KeyboardMoves(name, presses, false);
    const bool to_own = wheel || KeyboardMoves(name, presses, true);
    storage[i] = {address, name, saved, to_layout ? saved : 0, to_own ? saved : 0};
  }
  const std::span<const DeviceInput> inputs(storage.data(), count);

  for (const DeviceInput& in : inputs) SetWord(base, in.value_address, in.layout_value);
  CallGuest(__imp__sub_82446690, ctx, base, real, device, ctx.r5.u32);
  for (const DeviceInput& in : inputs) SetWord(base, in.value_address, in.own_value);
  CallGuest(__imp__sub_82446690, ctx, base, own_holder, device, ctx.r5.u32);
  for (const DeviceInput& in : inputs) SetWord(base, in.value_address, in.saved);

  const bool unbound = Merge(base, real, own_holder);
  if (unbound && !g_told_unbound.exchange(true))
    std::fprintf(stderr,
                 "[controller] the keyboard's press of an action the layout's map doesn't bind: not passed "
                 "on (the game's %08X)\n",
                 entry.asked);
  if (SplitLogOn()) LogSplit(base, real, own_holder, entry, inputs);
}

}  // namespace patches

PPC_FUNC(sub_82446690) { patches::PassKeyboardAndWheelPresses(ctx, base); }
