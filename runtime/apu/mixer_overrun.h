#pragma once
// The game's sound mixer calls 0x826CDBD0 when a mix took longer than its budget by the
// console's time base, and that handler drops sounds until the next gear change. On a PC the
// mixer's clock says nothing about late audio, so the replacement keeps the sounds and logs
// the event at most once a minute; DFMNW_QORVEX_CPU_BUDGET=1 runs the game's handler instead.

#include <cstdint>

#include "runtime/cpu/guest_code.h"

namespace apu {

// Guest values the budget is computed from (big-endian).
inline constexpr uint32_t kMixerClockScale = 0x8204EC64;   // float d, time-base scale
inline constexpr uint32_t kMixerRecordPointer = 0x82FF2B78;  // the mixer's record m
inline constexpr uint32_t kMixerBudgetScale = 0x820C8488;  // float
inline constexpr double kTimeBaseTicksPerMs = 49'875.0;

// The replacement bound to 0x826CDBD0: f1 is the overrun in time-base ticks.
void HandleMixerOverrun(PPCContext& ctx, uint8_t* base);

// The mixer's budget for one block in ms, from the guest values above (0 when they give none).
double MixerBudgetMs(uint8_t* base);

struct MixerOverrunCounts {
  uint64_t in_run = 0;
  uint64_t since_line = 0;
  double worst_ms = 0.0;
};
MixerOverrunCounts GetMixerOverrunCounts();

// Tests: the session clock (null: the session's own), the switch, and a fresh state.
void SetMixerOverrunForTesting(double (*session_seconds)(), bool run_game_handler);

}  // namespace apu
