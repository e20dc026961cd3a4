#pragma once
// The pacing thread "dfmnw-audio": on the console the render driver calls the game's client
// once every 256 frames at 48 kHz; this thread wakes every 5,333,333 ns and runs the callback
// 0, 1 or 2 times to keep the output queue near its target, notices a device that stops
// taking audio and recovers when it takes audio again. Its decisions are functions over plain
// records (the grid, the pacing state), so tests drive them with made-up queues and clocks.

#include <cstdint>

namespace apu {

inline constexpr int64_t kTickNs = 5'333'333;  // 256 frames at 48 kHz, whole ns
inline constexpr double kLateMs = 5.333333;
inline constexpr int64_t kResyncNs = 100'000'000;
inline constexpr uint32_t kDeviceReportTicks = 187;

// The tick grid: the next deadline and the guest clock offset last seen (host ns).
struct PacingGrid {
  int64_t deadline = 0;
  int64_t offset = 0;
};

// Moves the grid on after a wake-up at `now` with the guest clock offset `offset`: a changed
// offset (the game was suspended meanwhile) moves the deadline later by the change and the
// tick runs no callback (false); else the deadline steps one tick, restarting at `now` when it
// has fallen more than 100 ms behind (true).
bool AdvanceGrid(PacingGrid& grid, int64_t now, int64_t offset);

// Progress and stall state of the pacing rule.
struct PacingState {
  bool have_previous = false;
  bool stalled = false;
  uint32_t expected_depth = 0;
  uint32_t ticks_without_progress = 0;
  uint64_t stalls = 0;
};

struct PacingDecision {
  uint32_t callbacks = 0;
  bool stalled = false;    // the output is stalled after this tick
  bool recovered = false;  // the stall ended on this tick: the queue is to be cleared
};

// Ticks without progress after which the output counts as stalled.
uint32_t StallThreshold(uint32_t target);
// One tick's decision for `queued` whole blocks in the queue and the queue target.
PacingDecision DecidePacing(PacingState& state, int64_t queued, uint32_t target);

// One tick as the thread saw it, for measurements: its deadline, when it woke, the whole
// blocks queued (-1 without a device) and the callbacks it decided on.
struct PacingTick {
  int64_t deadline = 0;
  int64_t woke = 0;
  int64_t queued = -1;
  uint32_t target = 0;
  uint32_t callbacks = 0;
};
// Called on the pacing thread after each tick's decision (null: none; the default).
using PacingObserver = void (*)(const PacingTick& tick);
void SetPacingObserver(PacingObserver observer);

// Starts the thread, detached; ends the program when it can't be started.
void StartAudioPacingThread();
// The thread's body; never returns.
void AudioPacingThread();

}  // namespace apu
