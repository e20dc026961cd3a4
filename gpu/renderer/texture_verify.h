#pragma once
// DFMNW_TEXTURE_VERIFY: a texture's guest pages hashed at its load and again at its first use
// each frame, so that a change the write guard never recorded is reported ("[texverify]").
// Diagnosis only: nothing here changes what is drawn. "dfmnw-cp" only.

#include <cstddef>
#include <cstdint>

#include "gpu/renderer/texture.h"

namespace gpu::renderer {

// The hash of n bytes of one page.
uint64_t HashPageBytes(const uint8_t* bytes, size_t n);

// After an upload: the once-only line, the check frame and the page hashes (none while the
// guard is off, for a scaled texture, or while the GPU still uses a range).
void HashTexturePagesAtLoad(Texture& texture);

// Whether the write guard is watching guest memory for the CPU's writes.
bool TextureGuardActive();

struct TextureVerifyCounters {
  uint64_t changed = 0;  // verifications that found pages changed with no write recorded
};
TextureVerifyCounters& TextureVerifyCounts();

}  // namespace gpu::renderer
