// What the command processor reaches of video output at each swap: the picture hand-over, the
// vertical-blank grid and the present thread's counters.
#pragma once

#include <cstdint>

#include "video/hand_over.h"
#include "video/present_thread.h"
#include "video/refresh_grid.h"
