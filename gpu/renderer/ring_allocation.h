#pragma once
// Bytes of the upload ring for the open command buffer, and the dense packing of the float
// constants a shader reads. The open buffer's slot owns ring bytes [slot << 24, (slot + 1) << 24);
// its fill restarts with every command buffer begun. "dfmnw-cp" only.

#include <cstdint>

namespace gpu::renderer {

struct Shader;

inline constexpr uint64_t kRingAlignment = 256;

// The ring offset ((slot << 24) + a 256-byte aligned offset) of `bytes`, or -1 above 16 MB. A
// request that doesn't fit the rest of the slot's region submits ("ring") and takes the start
// of the next slot's region: callers learn it from the submission number.
int64_t AllocateRing(uint64_t bytes);

// Host address of a ring offset.
uint8_t* RingBytes(uint64_t ringOffset);

// The float constants of one bank (first 0: the vertex shader's, 256: the pixel shader's) to
// destination + first * 16: all 256 without a shader, else the shader's used constants in
// increasing order, one slot after the other.
void CopyConstants(uint8_t* destination, const Shader* shader, uint32_t first);

}  // namespace gpu::renderer
