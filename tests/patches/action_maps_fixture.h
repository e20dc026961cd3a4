#pragma once
// The action-map patches over the sample's engine in guest memory: the engine's data written
// afresh, the settings, the layout and the patches' lists as a new process has them, and the
// game's calls (select, build, look up, pass) made as its code makes them.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "patches/action_maps.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "sample/title/action_map_engine.h"
#include "settings/store.h"
#include "settings/testing.h"
#include "user/controller_imports.h"
#include "user/input.h"

namespace action_maps_test {

inline constexpr uint32_t kAskedDriving = 0x73928352;
inline constexpr uint32_t kReturnTo = 0x82110010;
// Device inputs of the engine (the layout's choice numbers, then the stick).
inline constexpr uint32_t kA = 0, kX = 2, kRT = 7, kLT = 6;
// Action ids of the engine (the layout's rows).
inline constexpr uint32_t kGas = 0, kBrake = 1, kHandbrake = 2;

class ActionMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = kernel::g_guest_memory.base;
    ASSERT_NE(base, nullptr);
    kernel::InitRuntimeHeaps();
    settings::ResetForTesting();
    settings::GetValue(108);  // the store filled, as start-up does
    patches::ResetLayoutForTesting();
    patches::ResetActionMapsForTesting();
    patches::SetControllerLogForTesting({});
    PPCContext setup{};
    sub_821B4200(setup, base);
    std::memset(base + sample::kEngineHolders, 0, 0x1100);
    record = kernel::ArenaAllocate(16, 16);
    {
      std::lock_guard lock(input::StateMutex);
      input::Player1().ready = true;
    }
    Publish(0);
  }
  void TearDown() override {
    Publish(0);
    patches::SetControllerLogForTesting({});
    patches::ResetActionMapsForTesting();
    patches::ResetLayoutForTesting();
    settings::ResetForTesting();
  }

  static uint32_t Holder(int k) { return sample::kEngineHolders + 0x400 * k; }
  static uint32_t Slot(int k) { return sample::kEngineSlots + 16 * k; }
  uint32_t Word(uint32_t address) const { return ppc::LoadBig<uint32_t>(base, address); }

  // A call as the game's code makes it: to the plain name, or with `bodies` to the body alone.
  void Call(PPCFunc* plain, PPCFunc* body, bool bodies, uint32_t r3, uint32_t r4, uint32_t r5 = 0) {
    ctx.r3.u64 = r3;
    ctx.r4.u64 = r4;
    ctx.r5.u64 = r5;
    ctx.lr = kReturnTo;
    (bodies ? body : plain)(ctx, base);
  }
  void Select(uint32_t slot, uint32_t id, bool bodies = false) {
    Call(sub_821D3568, __imp__sub_821D3568, bodies, slot, id);
  }
  void Build(uint32_t holder, uint32_t device, uint32_t slot, bool bodies = false) {
    Call(sub_824463E8, __imp__sub_824463E8, bodies, holder, device, slot);
  }
  void Pass(uint32_t holder, uint32_t device, bool bodies = false) {
    Call(sub_82446690, __imp__sub_82446690, bodies, holder, sample::EngineDevice(device));
  }
  void Lookup(uint32_t result, uint32_t slot, uint32_t hash, bool bodies = false) {
    Call(sub_82190A08, __imp__sub_82190A08, bodies, result, slot, hash);
  }
  // Player k's holder built for a driving mode's map on `device`.
  void Drive(int k, uint32_t device = 0) {
    Select(Slot(k), kAskedDriving);
    Build(Holder(k), device, Slot(k));
  }
  void SetInput(uint32_t device, uint32_t input, float value) {
    ppc::StoreBig<uint32_t>(base, sample::EngineValue(device, input), std::bit_cast<uint32_t>(value));
  }
  float Input(uint32_t device, uint32_t input) const {
    return std::bit_cast<float>(Word(sample::EngineValue(device, input)));
  }
  void ClearInputs() { std::memset(base + sample::EngineValue(0, 0), 0, 0x200); }
  // The action's value in the holder's list; -1 when the list lacks it.
  float Value(uint32_t holder, uint32_t action) const {
    const uint32_t head = Word(holder + patches::kHolderActions);
    uint32_t state = head;
    for (int n = 0; state != 0 && n < 64; ++n) {
      if (Word(state + patches::kStateAction) == action)
        return std::bit_cast<float>(Word(state + patches::kStateValue));
      state = Word(state);
      if (state == head) break;
    }
    return -1;
  }
  // The press word left on this thread as the game's state read leaves it.
  void Publish(uint64_t presses) {
    input::PublishPlayer1(input::PadState{}, presses, false);
    ASSERT_EQ(input::GetState(0, kernel::HostAddress(record)), 0u);
    ASSERT_EQ(input::TakeGamePresses(), presses);
  }

  uint8_t* base = nullptr;
  PPCContext ctx{};
  uint32_t record = 0;
};

}  // namespace action_maps_test
