#pragma once
// The images draws bind where a texture slot has nothing usable (white 2D, 3D and cube, 1x1,
// R8G8B8A8), and the R32_UINT storage image whose view stands in the resolve shader's
// storage-image bindings a resolve doesn't write. Made and cleared once at set-up.

#include "gpu/renderer/image_memory.h"

namespace gpu::renderer {

struct Placeholders {
  Image white2d;
  Image white3d;
  Image whiteCube;
  Image storage;
};

Placeholders& ThePlaceholders();

}  // namespace gpu::renderer
