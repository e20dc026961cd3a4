#pragma once
// Game time: on a 60 Hz display each world step becomes a whole number of refreshes (1 to 6)
// with an error term that keeps the game time in step with the vblanks that passed; the
// game's frame-time count is rounded to whole vblanks; two game variables learn the snapped
// step; the time spent in one of the game's waits is measured; and counters feed the command
// processor's "[perf]" line. DFMNW_GAME_TIME=0 leaves steps as measured; DFMNW_GAME_TIME_LOG
// names a CSV of one row per world step (written at the next step, so the last never is).
// The world-step hooks run on the game's update thread; what other threads read is atomic.
// The hooks themselves are declared in patches/hooks.h.

#include <cstdint>
#include <cstdio>

#include "runtime/cpu/ppc_context.h"

namespace patches {

// The game variables that learn the snapped step: s × 60 (32-bit) and s / 60 (float).
inline constexpr uint32_t kFrameStepTicks = 0x82C64F88;
inline constexpr uint32_t kFrameStepSeconds = 0x82C7ABCC;
// The one call of 0x824680C8 whose variables follow the snapped step.
inline constexpr uint32_t kFrameStepCaller = 0x82452DC4;
inline constexpr double kRefreshMs = 16.666666666666668;
inline constexpr const char* kStepLogHeader =
    "measured_ms,vblanks,snapped,steps,after_vblank_us,given,world_dt_ms\n";

// Replacements of 0x824680C8, 0x82529BE0 and 0x826DBBB0.
void StoreFrameStep(PPCContext& ctx, uint8_t* base);
void NoteWorldStep(PPCContext& ctx, uint8_t* base);
void TimeGameWait(PPCContext& ctx, uint8_t* base);

// The game-time counters of the "[perf]" line, in its order: world steps, vblank-count
// clears, frames counted as more than one vblank, snapped steps.
struct GameTimeCounts {
  uint64_t world_frames = 0;
  uint64_t frames_without_step = 0;
  uint64_t frames_with_several_steps = 0;
  uint64_t late_frames = 0;
};
void GameTimeCounters(GameTimeCounts* out);

// The game time given so far (positive steps only): ms, and the raw 16.16 value's low word.
struct GivenTime {
  double ms = 0;
  uint32_t raw = 0;
};
GivenTime GivenGameTime();

// Guest-clock ns spent in the game's wait so far.
uint64_t GameWaitNs();

// What the snapping reads of video output and the host clock. Tests give their own.
struct GameTimeSources {
  uint64_t (*vblank_count)();
  double (*period_ns)();
  int (*refreshes_per_frame)();
  int64_t (*last_vblank_ns)();
  int64_t (*now_ns)();
};
// Null restores video output's and the host clock.
void SetGameTimeSourcesForTesting(const GameTimeSources* sources);

// Applies the two switches' values as start-up does (printing its line, opening the CSV and
// writing its header), after closing any CSV and clearing every count, total and term.
void ApplyGameTimeSwitches(const char* game_time, const char* log_path);

// The error term (refreshes) and the average frame interval (ms), for tests.
struct SnapTerms {
  double error = 0;
  double average_ms = kRefreshMs;
};
SnapTerms SnapTermsForTesting();

}  // namespace patches
