// The game patches as video output and the command processor read them: the game-time
// counters (patches/game_time.h), the last movie frame (patches/movie_cadence.cpp), the view
// scale and widened view (patches/wide_screen.h) and the covers log switch.
#pragma once

#include <cstdint>

#include "patches/game_time.h"
#include "patches/wide_screen.h"

namespace patches {

// The host time in ns of the last movie frame the game decoded; 0 when none.
int64_t LastMovieFrameTime();

// Whether DFMNW_LOG_COVERS begins with "1" (read once).
bool IsMatrixOriginLogOn();

}  // namespace patches
