#pragma once
// The game-time counters that the game's frame-step patch keeps, for the command processor's
// "[perf]" line. Until that patch exists they stay zero.

#include <cstdint>

namespace patches {

struct GameTime {
  uint64_t worldFrames = 0;
  uint64_t framesWithoutStep = 0;
  uint64_t framesWithTwoOrMoreSteps = 0;
  uint64_t lateFrames = 0;
};

void GameTimeCounters(GameTime& counters);

}  // namespace patches
