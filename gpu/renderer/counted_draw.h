#pragma once
// An occlusion-counted draw's scissor cut to its own viewport, so that samples outside the
// viewport (which the console never counts) don't reach the query. "dfmnw-cp" only.

#include <cstdint>

#include "gpu/register_file.h"
#include "gpu/renderer/draw_area.h"

namespace gpu::renderer {

// False when nothing of the viewport lies inside the scissor: the draw isn't drawn. Without
// the whole viewport transform, or with clipping off, the scissor stays (said once).
bool ClampCountedDraw(const RegisterFile& registers, const DrawViewport& viewport, const RenderScale& scale,
                      HostBox& scissor, uint64_t vertexKey, uint64_t pixelKey);

}  // namespace gpu::renderer
