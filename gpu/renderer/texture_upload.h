#pragma once
// The two halves of loading a new or written texture, apart from the decode: making its image
// (direct, scaled store or plain) and copying its slices and mips. "dfmnw-cp" only.

#include <cstdint>

#include "gpu/renderer/texture.h"
#include "gpu/renderer/texture_layout.h"

namespace gpu::renderer {

// Whether the device can make the image at all; when it can't, the once-only line and false.
bool TextureFitsDevice(const FetchFields& fetch, const TextureLayout& layout, uint32_t fetchDimension);

// The image choice, the storage views and the direct and scaled-store maps.
void MakeTextureImage(Texture& texture, const FetchFields& fetch, const TextureLayout& layout,
                      uint32_t fetchDimension, bool scaledCopy);

// Steps the slices and mips through the untile shader; false when a slice was too large for a
// staging slot (the texture stays not loaded).
bool CopyTextureSlices(Texture& texture, const FetchFields& fetch, const TextureLayout& layout);

}  // namespace gpu::renderer
