#pragma once
// The sample's small action-map engine at the game's addresses: map objects for the game's
// map ids whose binding nodes name actions by their hash and bind inputs by their names'
// hashes, a device table with two devices, and the functions that select a map, look up a
// binding, build a holder's action list and pass a device's inputs through it. The game's
// structures keep the offsets the action-map patches use (patches/action_maps.h); the rest is
// the sample's own. Its data lies beyond the image, at kEngine.
//
// A map object: +0 action count, +4 the base of relative arrays (0), +8 its id, +12 how often
// it was released; at +16 one 32-byte entry per action: the 16-byte binding node (+0 the
// action hash, +4 its array, flags 0x02 at +11) and the action id at +16. An action state in
// a holder lies at holder + 36 × k: +4 the node found, +8 the single binding found.

#include "sample/title/scenarios.h"

namespace sample {

inline constexpr uint32_t kEngine = 0x82E00000;
inline constexpr uint32_t kEngineMapTable = kEngine;          // +0 count, then (id, map) pairs
inline constexpr uint32_t kEngineDeviceTable = kEngine + 0x100;  // +4 count, +8 device addresses
inline constexpr uint32_t kEngineDevices = kEngine + 0x1000;  // device d at + 0x800 × d
inline constexpr uint32_t kEngineDeviceSpacing = 0x800;
inline constexpr uint32_t kEngineValues = kEngine + 0x200;    // device d's value words at + 0x100 × d
inline constexpr uint32_t kEngineHolders = kEngine + 0x8000;  // 768-byte holders 0x400 apart
inline constexpr uint32_t kEngineSlots = kEngine + 0x9000;    // map slots 16 bytes apart
inline constexpr uint32_t kEngineStateSize = 36;
inline constexpr uint32_t kEngineLookupResult = 640;          // in the holder: the build's lookups
inline constexpr uint32_t kEngineDeviceCount = 2;             // device 1 is on port 1
// The devices' inputs: the layout's nineteen in choice order, then the left stick's X.
inline constexpr uint32_t kEngineInputCount = 20;
inline constexpr uint32_t kEngineSteerInput = 19;
// Action ids: the layout's rows 0-14, then the ones the layout leaves alone.
inline constexpr uint32_t kEngineSteerAction = 15;
inline constexpr uint32_t kEngineAcceptAction = 16;
// Every driving map but the one the layout's driving map replaces them with has a horn.
inline constexpr uint32_t kEngineHornAction = 17;
inline constexpr uint32_t kEngineHornInput = 8;  // the left stick's click

// The address of a device's value word for input i.
inline constexpr uint32_t EngineValue(uint32_t device, uint32_t input) {
  return kEngineValues + 0x100 * device + 4 * input;
}
inline constexpr uint32_t EngineDevice(uint32_t device) { return kEngineDevices + kEngineDeviceSpacing * device; }

}  // namespace sample

// 0x821D3568: r3 the map slot, r4 the map id; stores the id's map object (0 when unknown).
PPC_FUNC(sub_821D3568);
// 0x82190A08: r3 the result, r4 the map slot's address, r5 the action hash; +0 the map, +8
// the node (0 when none), +12 the node's inline binding when its flags say so.
PPC_FUNC(sub_82190A08);
// 0x824463E8: r3 the holder, r4 the device number, r5 the map slot's address; rebuilds the
// holder's circular action list when +616 or +628 differ from the call's, looking each action
// up through sub_82190A08.
PPC_FUNC(sub_824463E8);
// 0x82446690: r3 the holder, r4 the device; each action's value from its binding's inputs:
// the largest, 1 above the threshold for mode 1, the value itself for mode 0; and the index
// of the input that gave it (the first bound one while none does).
PPC_FUNC(sub_82446690);
// 0x8218BFD0: releases the map object at r3 (counts at +12).
PPC_FUNC(sub_8218BFD0);
// 0x82447D58: r3 the device table.
PPC_FUNC(sub_82447D58);
// Writes the engine's maps, devices and names (value words and holders zero).
PPC_FUNC(sub_821B4200);

PPC_FUNC(__imp__sub_821D3568);
PPC_FUNC(__imp__sub_82190A08);
PPC_FUNC(__imp__sub_824463E8);
PPC_FUNC(__imp__sub_82446690);
