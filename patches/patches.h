// The game patches as video output and the command processor read them: the game-time
// counters (patches/game_time.h), the last movie frame, the widened view, the view scale and
// the covers log switch.
//
// Least forms until the view patches are built: the view is never widened; the view scale is
// only kept. The movie time is kept by patches/movie_cadence.cpp.
#pragma once

#include <cstdint>

#include "patches/game_time.h"

namespace patches {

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
