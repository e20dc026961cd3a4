#pragma once
// The frame end's release of cached textures: every texture when the mipmaps setting changes,
// the scaled ones when the render scale does. Texture::Release undoes what points at a
// texture (its lent depth, the direct and scaled-store maps, scaled-slot owners) before its
// views and image go; the key map entry goes last. "dfmnw-cp" only.

#include <cstddef>

namespace gpu::renderer {

// Every cached texture; how many.
size_t ReleaseCachedTextures();
// Those filled from scaled-resolve memory; how many.
size_t ReleaseScaledTextures();

}  // namespace gpu::renderer
