// Least forms for the command processor to call at each swap until the frame road is built:
// the first front buffer's line (the frame road adds the rest).
#pragma once

#include <cstdint>

#include "video/present_thread.h"
#include "video/refresh_grid.h"

namespace video {

// The front buffer of a swap the renderer couldn't capture, with texture fetch constant 0.
// The first call prints the "[video] first front buffer" line.
void NoteFrontBuffer(const uint32_t* fetch, uint32_t width, uint32_t height);

}  // namespace video
