#include "runtime/apu/audio_pacing.h"

#include <algorithm>

namespace apu {

bool AdvanceGrid(PacingGrid& grid, int64_t now, int64_t offset) {
  if (offset != grid.offset) {
    grid.deadline += offset - grid.offset;
    grid.offset = offset;
    return false;
  }
  grid.deadline += kTickNs;
  // Past 100 ms behind the thread gives up on catching up.
  if (grid.deadline < now - kResyncNs) grid.deadline = now;
  return true;
}

uint32_t StallThreshold(uint32_t target) { return std::max<uint32_t>(94, 4 * target); }

namespace {

uint32_t NormalCallbacks(int64_t queued, uint32_t target) {
  if (queued > int64_t{target} + 2) return 0;
  if (queued < int64_t{target} - 2) return 2;
  return 1;
}

}  // namespace

PacingDecision DecidePacing(PacingState& state, int64_t queued, uint32_t target) {
  const bool no_progress = state.have_previous && queued >= int64_t{state.expected_depth};
  state.ticks_without_progress = no_progress ? state.ticks_without_progress + 1 : 0;
  state.have_previous = true;
  PacingDecision decision;
  if (!state.stalled && state.ticks_without_progress < StallThreshold(target)) {
    decision.callbacks = NormalCallbacks(queued, target);
    state.expected_depth = static_cast<uint32_t>(queued + decision.callbacks);
    return decision;
  }
  if (!state.stalled) {
    state.stalled = true;
    ++state.stalls;
  }
  if (no_progress) {
    // The game's sound carries on; its blocks are dropped until the device takes audio.
    decision.callbacks = 1;
    decision.stalled = true;
    state.expected_depth = static_cast<uint32_t>(queued);
    return decision;
  }
  // The queue shrank: the stale audio is cleared, so pace as for an empty queue.
  state.stalled = false;
  decision.recovered = true;
  decision.callbacks = NormalCallbacks(0, target);
  state.expected_depth = decision.callbacks;
  return decision;
}

}  // namespace apu
