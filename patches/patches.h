// The game patches as video output and the command processor read them: the game-time
// counters, the last movie frame, the widened view, the view scale and the covers log switch.
//
// Least forms until the patches are built: no patch runs, so every counter and time is 0 and
// every flag false; the view scale is only kept.
#pragma once

#include <cstdint>

namespace patches {

// The game-time counters of the "[perf]" line.
struct GameTimeCounts {
  uint64_t world_frames = 0;
  uint64_t frames_without_step = 0;
  uint64_t frames_with_several_steps = 0;
  uint64_t late_frames = 0;
};
void GameTimeCounters(GameTimeCounts* out);

// The host time in ns of the last movie frame the game decoded; 0 when none.
int64_t LastMovieFrameTime();

// Whether the game's view was widened to the window's aspect.
bool IsViewWidened();

// The picture's view scale for the game: x clamped to 0.1..1, y to 0.5..1.
void SetViewScale(float x, float y);
struct ViewScale {
  float x = 1;
  float y = 1;
};
// The scale last given.
ViewScale CurrentViewScale();

// Whether DFMNW_LOG_COVERS is "1" (read once).
bool IsMatrixOriginLogOn();

}  // namespace patches
