// The sample's action-map engine (see action_map_engine.h).

#include "sample/title/action_map_engine.h"

#include <bit>
#include <cstring>

#include "patches/action_maps.h"

namespace {

using namespace sample;

constexpr uint32_t kMaps = kEngine + 0x3000;  // map k at + 0x400 × k
constexpr uint32_t kMapSpacing = 0x400;
// A byte offset, not a number of entries: entry 2 lies at map + 16 + 64.
constexpr uint32_t kMapEntries = 16;
constexpr uint32_t kEntrySize = 32;
constexpr uint32_t kEntryAction = 16;
// This offset limits a map to 15 entries: they end at 16 + 32 × 15 = 496, below 512, while a
// sixteenth would run into the first array. The arrays of 15 entries end at 992, inside the map's
// spacing of 1,024.
constexpr uint32_t kMapArrays = 0x200;  // an array of one element per entry, 32 bytes apart
// A name must fit 15 characters and its terminator, or it runs into the next one's place.
constexpr uint32_t kNames = kEngine + 0x2000;  // 16 bytes a name
constexpr uint32_t kInputArrays = kEngine + 0x400;  // device d's inputs at + 0x200 × d
// Stored in one byte of an action state, so real input indices have to stay below 255.
constexpr uint32_t kNoInput = 0xFF;

constexpr const char* kSteerName = "ALX_L";

struct Binding {
  const char* action;
  uint32_t id;
  uint32_t input;  // a device input
  uint32_t mode;
  float threshold;
};

const char* InputName(uint32_t input) {
  // The steering input is number 19, just past the layout's nineteen inputs, so it must be caught
  // before the layout's table is indexed.
  return input == kEngineSteerInput ? kSteerName : patches::kLayoutInputs[input].game_name;
}

uint32_t Hash(const char* name) { return patches::HashActionName(name); }

// The game's own bindings: the layout's rows on their defaults, and the actions beside them.
void WriteMap(uint8_t* base, uint32_t map, uint32_t id, const Binding* bindings, uint32_t count) {
  std::memset(base + map, 0, kMapSpacing);
  PPC_STORE_U32(map, count);
  PPC_STORE_U32(map + 8, id);
  for (uint32_t j = 0; j < count; ++j) {
    const Binding& b = bindings[j];
    const uint32_t entry = map + kMapEntries + kEntrySize * j;
    const uint32_t array = map + kMapArrays + 32 * j;
    PPC_STORE_U32(entry, Hash(b.action));
    // An absolute address: the clear above leaves the map's array base at +4 zero.
    PPC_STORE_U32(entry + 4, array);
    PPC_STORE_U8(entry + patches::kNodeFlags, patches::kNodeArray);
    PPC_STORE_U32(entry + kEntryAction, b.id);
    // The array's header is 8 bytes, with the element count at +0 and the element size at +4. Its
    // one element follows at +8 and holds the input's hash, the name's address, the mode at its +8
    // and the threshold at its +12; the value pass reads these same offsets.
    PPC_STORE_U16(array, 1);
    PPC_STORE_U16(array + 2, 1);
    PPC_STORE_U16(array + 4, patches::kElementSize);
    PPC_STORE_U32(array + 8, Hash(InputName(b.input)));
    PPC_STORE_U32(array + 12, kNames + 16 * b.input);
    PPC_STORE_U32(array + 16, b.mode);
    PPC_STORE_U32(array + 20, std::bit_cast<uint32_t>(b.threshold));
  }
}

// The row number becomes the action id and the row's default choice the input index, so the
// layout's choices and the device's inputs must keep the same order.
Binding RowBinding(int row) {
  const patches::LayoutAction& a = patches::kLayoutActions[row];
  return {a.game_action, static_cast<uint32_t>(row), a.default_choice, a.mode, a.threshold};
}

// The device input bound to a binding element's hash; kNoInput when none.
uint32_t InputOf(uint8_t* base, uint32_t device, uint32_t hash) {
  const uint32_t inputs = PPC_LOAD_U32(device + patches::kDeviceInputs);
  const uint32_t count = PPC_LOAD_U32(device + patches::kDeviceInputCount);
  for (uint32_t i = 0; i < count; ++i)
    if (PPC_LOAD_U32(inputs + patches::kInputSize * i + patches::kInputHash) == hash) return i;
  return kNoInput;
}

// The binding elements of an action state: its single binding, else its node's array.
struct Elements {
  uint32_t first = 0;
  uint32_t count = 0;
  uint32_t size = patches::kElementSize;
};
// The single binding wins over the node. A node's array counts only when, of the two flag bits
// tested, exactly the array bit is set; otherwise the result has no elements, and the action ends
// with value 0 and no input.
Elements ElementsOf(uint8_t* base, uint32_t state) {
  const uint32_t single = PPC_LOAD_U32(state + 8);
  if (single != 0) return {single, 1};
  const uint32_t node = PPC_LOAD_U32(state + 4);
  if (node == 0 || (PPC_LOAD_U8(node + patches::kNodeFlags) & 0x22) != patches::kNodeArray) return {};
  const uint32_t array = PPC_LOAD_U32(node + 4);
  return {array + 8, PPC_LOAD_U16(array), PPC_LOAD_U16(array + 4)};
}

}  // namespace

PPC_FUNC_IMPL(sub_821B4200) {
  // Cleared before anything is written here. The value words lie in this range and are not written
  // below, so they start at zero.
  std::memset(base + kEngine, 0, 0x8000);
  for (uint32_t i = 0; i < kEngineInputCount; ++i) std::strcpy(reinterpret_cast<char*>(base + kNames + 16 * i), InputName(i));
  PPC_STORE_U32(kEngineDeviceTable + 4, kEngineDeviceCount);
  for (uint32_t d = 0; d < kEngineDeviceCount; ++d) {
    const uint32_t device = EngineDevice(d);
    const uint32_t inputs = kInputArrays + 0x200 * d;
    PPC_STORE_U32(kEngineDeviceTable + 8 + 4 * d, device);
    PPC_STORE_U32(device + patches::kDeviceInputs, inputs);
    PPC_STORE_U32(device + patches::kDevicePort, d);
    PPC_STORE_U32(device + patches::kDeviceInputCount, kEngineInputCount);
    for (uint32_t i = 0; i < kEngineInputCount; ++i) {
      PPC_STORE_U32(inputs + patches::kInputSize * i, i);
      PPC_STORE_U32(inputs + patches::kInputSize * i + patches::kInputHash, Hash(InputName(i)));
      // The input holds the address of its value word, not the value, so a value changed later is
      // seen without touching the device. For device 1 and input 3 that is kEngine + 0x200 + 0x100
      // + 12.
      PPC_STORE_U32(inputs + patches::kInputSize * i + patches::kInputValue, EngineValue(d, i));
    }
  }
  // Rows 0 to 10 and two extra actions make the 13 driving bindings; rows 11 to 14 make the four
  // of the other maps.
  Binding driving[13], hud[4];
  for (int row = 0; row < 11; ++row) driving[row] = RowBinding(row);
  driving[11] = {"GAMEACTION_STEERLEFT", kEngineSteerAction, kEngineSteerInput, 0, 0.0f};
  driving[12] = {"GAMEACTION_HORN", kEngineHornAction, kEngineHornInput, 1, 0.0f};
  for (int row = 11; row < 15; ++row) hud[row - 11] = RowBinding(row);
  const Binding menu[] = {{"FRONTENDACTION_ACCEPT", kEngineAcceptAction, 0, 1, 0.0f}};
  uint32_t k = 0;
  // Appends a map object and its table pair, id first and address second. The last store raises k
  // and writes it as the table's count, so the pair must be stored before it, while k is still its
  // index.
  auto add = [&](uint32_t id, const Binding* bindings, uint32_t count) {
    const uint32_t map = kMaps + kMapSpacing * k;
    WriteMap(base, map, id, bindings, count);
    PPC_STORE_U32(kEngineMapTable + 4 + 8 * k, id);
    PPC_STORE_U32(kEngineMapTable + 8 + 8 * k, map);
    PPC_STORE_U32(kEngineMapTable, ++k);
  };
  // The horn is the last binding, so a count of 12 leaves it out of that one map.
  for (uint32_t id : patches::kDrivingMapIds) add(id, driving, id == patches::kDrivingMapId ? 12 : 13);
  add(patches::kMenuMapId, menu, 1);
  add(patches::kHudMapId, hud, 4);
  add(patches::kOtherHudMapId, hud, 4);
}

PPC_FUNC_IMPL(sub_821D3568) {
  uint32_t map = 0;
  const uint32_t count = PPC_LOAD_U32(kEngineMapTable);
  for (uint32_t k = 0; k < count && map == 0; ++k)
    if (PPC_LOAD_U32(kEngineMapTable + 4 + 8 * k) == ctx.r4.u32) map = PPC_LOAD_U32(kEngineMapTable + 8 + 8 * k);
  PPC_STORE_U32(ctx.r3.u32, map);
}

PPC_FUNC_IMPL(sub_82190A08) {
  const uint32_t result = ctx.r3.u32;
  const uint32_t map = ctx.r4.u32 != 0 ? PPC_LOAD_U32(ctx.r4.u32) : 0;
  // The map is stored and the other two results are zeroed before the search, so a null map or an
  // unknown hash leaves no result of an earlier lookup behind.
  PPC_STORE_U32(result + patches::kResultBase, map);
  PPC_STORE_U32(result + patches::kResultNode, 0);
  PPC_STORE_U32(result + patches::kResultSingle, 0);
  if (map == 0) return;
  const uint32_t count = PPC_LOAD_U32(map);
  for (uint32_t j = 0; j < count; ++j) {
    const uint32_t node = map + kMapEntries + kEntrySize * j;
    if (PPC_LOAD_U32(node) != ctx.r5.u32) continue;
    PPC_STORE_U32(result + patches::kResultNode, node);
    if ((PPC_LOAD_U8(node + patches::kNodeFlags) & patches::kNodeInline) != 0)
      PPC_STORE_U32(result + patches::kResultSingle, node + 4);
    return;
  }
}

PPC_FUNC_IMPL(sub_824463E8) {
  const uint32_t holder = ctx.r3.u32;
  const uint32_t number = ctx.r4.u32;
  const uint32_t slot = ctx.r5.u32;
  const uint32_t map = slot != 0 ? PPC_LOAD_U32(slot) : 0;
  // The same device number and map address leave the list as it is, with its inputs and values. A
  // change inside the map object alone therefore doesn't cause a rebuild.
  if (PPC_LOAD_U32(holder + patches::kHolderDevice) == number && PPC_LOAD_U32(holder + patches::kHolderMap) == map)
    return;
  PPC_STORE_U32(holder + patches::kHolderDevice, number);
  PPC_STORE_U32(holder + patches::kHolderMap, map);
  const uint32_t count = map != 0 ? PPC_LOAD_U32(map) : 0;
  const uint32_t result = holder + kEngineLookupResult;
  for (uint32_t j = 0; j < count; ++j) {
    const uint32_t state = holder + kEngineStateSize * j;
    const uint32_t entry = map + kMapEntries + kEntrySize * j;
    // The lookup takes its arguments from the context's registers, which are overwritten here on
    // each round; the call's own arguments were copied to locals for that reason.
    ctx.r3.u64 = result;
    ctx.r4.u64 = slot;
    ctx.r5.u64 = PPC_LOAD_U32(entry);
    sub_82190A08(ctx, base);
    // State 0 lies at the holder's own address, so linking the last state to the holder closes the
    // circle. Fifteen states take 540 bytes, which stays below the holder's fields from +616.
    PPC_STORE_U32(state + patches::kStateNext, j + 1 < count ? state + kEngineStateSize : holder);
    PPC_STORE_U32(state + 4, PPC_LOAD_U32(result + patches::kResultNode));
    PPC_STORE_U32(state + 8, PPC_LOAD_U32(result + patches::kResultSingle));
    PPC_STORE_U32(state + patches::kStateAction, PPC_LOAD_U32(entry + kEntryAction));
    PPC_STORE_U8(state + patches::kStateInput, kNoInput);
    PPC_STORE_U32(state + patches::kStateValue, 0);
  }
  // An empty or null map gets a zero head, on which the value pass returns at once.
  PPC_STORE_U32(holder + patches::kHolderActions, count != 0 ? holder : 0);
}

PPC_FUNC_IMPL(sub_82446690) {
  const uint32_t holder = ctx.r3.u32;
  const uint32_t device = ctx.r4.u32;
  const uint32_t head = PPC_LOAD_U32(holder + patches::kHolderActions);
  if (head == 0 || device == 0) return;
  const uint32_t inputs = PPC_LOAD_U32(device + patches::kDeviceInputs);
  uint32_t state = head;
  do {
    const Elements elements = ElementsOf(base, state);
    float value = 0;
    uint32_t set_by = kNoInput;  // the input that gave the value, else the first one bound
    for (uint32_t e = 0; e < elements.count; ++e) {
      const uint32_t element = elements.first + elements.size * e;
      const uint32_t input = InputOf(base, device, PPC_LOAD_U32(element));
      if (input == kNoInput) continue;
      // Two loads: the first gets the value word's address from the input, the second the value
      // itself.
      const float v = std::bit_cast<float>(PPC_LOAD_U32(PPC_LOAD_U32(inputs + patches::kInputSize * input + patches::kInputValue)));
      const float threshold = std::bit_cast<float>(PPC_LOAD_U32(element + 12));
      const float taken = PPC_LOAD_U32(element + 8) == 1 ? (v > threshold ? 1.0f : 0.0f) : v;
      // Tested before value is raised, as both lines compare with the old value. With 0, 0.6 and
      // 0.6 taken in turn, the first input is noted, the second replaces it and the third, being
      // equal, changes nothing.
      if (set_by == kNoInput || taken > value) set_by = input;
      if (taken > value) value = taken;
    }
    PPC_STORE_U8(state + patches::kStateInput, static_cast<uint8_t>(set_by));
    PPC_STORE_U32(state + patches::kStateValue, std::bit_cast<uint32_t>(value));
    state = PPC_LOAD_U32(state + patches::kStateNext);
  } while (state != head && state != 0);
}

PPC_FUNC_IMPL(sub_8218BFD0) {
  const uint32_t map = ctx.r3.u32;
  if (map != 0) PPC_STORE_U32(map + 12, PPC_LOAD_U32(map + 12) + 1);
}

PPC_FUNC_IMPL(sub_82447D58) { ctx.r3.u64 = kEngineDeviceTable; }
