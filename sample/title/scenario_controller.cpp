// Scenarios "controller" and "controller_a": the action-map engine as the game drives it. A
// driving map is selected, player 1's holder builds its map for device 0, and the device's
// inputs are passed with A held and then with RT held. The guest can't see the host's settings,
// so each expects one layout: "controller" the default (GAS follows RT only), "controller_a"
// Accelerate on A (run with DFMNW_PAD_ACCELERATE=a: GAS follows A only).

#include <bit>

#include "sample/title/action_map_engine.h"

namespace {

using namespace sample;

constexpr uint32_t kDrivingId = 0x73928352;  // one of the game's driving modes
constexpr uint32_t kHolder = kEngineHolders;
constexpr uint32_t kSlot = kEngineSlots;
constexpr uint32_t kButtonA = 0;
constexpr uint32_t kTriggerRT = 7;
constexpr uint32_t kGasAction = 0;
constexpr uint32_t kNotFound = 0xFFFFFFFF;

void Press(uint8_t* base, uint32_t input, float value) {
  PPC_STORE_U32(EngineValue(0, input), std::bit_cast<uint32_t>(value));
}

// The GAS action's value in the holder's list, kNotFound's float when the list lacks it.
float Gas(uint8_t* base) {
  const uint32_t head = PPC_LOAD_U32(kHolder + 624);
  uint32_t state = head;
  for (int n = 0; state != 0 && n < 64; ++n) {
    if (PPC_LOAD_U32(state + 20) == kGasAction) return std::bit_cast<float>(PPC_LOAD_U32(state + 32));
    state = PPC_LOAD_U32(state);
    if (state == head) break;
  }
  return std::bit_cast<float>(kNotFound);
}

void Pass(PPCContext& ctx, uint8_t* base) {
  ctx.r3.u64 = kHolder;
  ctx.r4.u64 = EngineDevice(0);
  ctx.lr = 0x821B4010;
  sub_82446690(ctx, base);
}

// The four steps; r3 = 0 when every check passed, else the first failed check's number.
void Steps(PPCContext& ctx, uint8_t* base, bool accelerate_on_a, uint32_t expected_map) {
  sub_821B4200(ctx, base);
  {  // the checks leave through `done`, out of this block
  // 1. The driving map for one driving mode.
  ctx.r3.u64 = kSlot;
  ctx.r4.u64 = kDrivingId;
  ctx.lr = 0x821B4004;
  sub_821D3568(ctx, base);
  const uint32_t map = PPC_LOAD_U32(kSlot);
  SAMPLE_CHECK(1, map != 0 && PPC_LOAD_U32(map + 8) == expected_map);
  // 2. Player 1's holder built for device 0.
  ctx.r3.u64 = kHolder;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = kSlot;
  ctx.lr = 0x821B4008;
  sub_824463E8(ctx, base);
  SAMPLE_CHECK(2, PPC_LOAD_U32(kHolder + 624) != 0 && PPC_LOAD_U32(kHolder + 616) == 0);
  // 3. A held.
  Press(base, kButtonA, 1.0f);
  Pass(ctx, base);
  SAMPLE_CHECK(3, Gas(base) == (accelerate_on_a ? 1.0f : 0.0f));
  // 4. A released, RT held.
  Press(base, kButtonA, 0.0f);
  Press(base, kTriggerRT, 1.0f);
  Pass(ctx, base);
  SAMPLE_CHECK(4, Gas(base) == (accelerate_on_a ? 0.0f : 1.0f));
  ctx.r3.u64 = 0;
  }
done:;
}

}  // namespace

PPC_FUNC_IMPL(sub_821B4000) { Steps(ctx, base, false, kDrivingId); }
PPC_FUNC_IMPL(sub_821B4100) { Steps(ctx, base, true, 0xAD37E45A); }
