#pragma once
// A draw's index and vertex data on the host: the element size of a direct index copy, the
// layout of the draw's ring request, and the guest ranges its shaders read, made current and
// registered with the write guard. "dfmnw-cp" only.

#include <cstdint>

#include "gpu/renderer/primitives.h"

namespace gpu::renderer {

struct Shader;

// A direct copy of 16-bit indices stays 16-bit when restart is on with restart index 0xFFFF,
// or off with no index equal to 0xFFFF.
bool KeepsNarrow(const IndexSource& source, uint32_t count, bool restart, uint32_t restartIndex);

// The draw's ring request from its allocated offset: the constants copy, then the indices
// and 256 bytes of slack, each part on a 256-byte boundary.
struct DrawRingLayout {
  uint64_t constantsBytes = 0;  // 9,184 with a copy, else 0
  uint64_t indexBytes = 0;      // 0 when not indexed
  uint64_t Request() const { return constantsBytes + (indexBytes != 0 ? indexBytes + 256 : 0); }
  uint64_t IndexOffset(uint64_t allocated) const { return (allocated + constantsBytes + 255) & ~uint64_t{255}; }
};

// A vertex fetch constant's guest range: base & 0x1FFFFFFC, size & 0x03FFFFFC, cut at 0x20000000.
struct GuestRange {
  uint32_t base = 0;
  uint32_t size = 0;
};
GuestRange VertexFetchRange(const uint32_t* registers, uint32_t constant);

// The vertex ranges of both shaders (and a rectangle list's guest indices) brought up to date
// and registered as read by the open submission: only with eager writes on or a copy of guest
// memory.
void RegisterDrawRanges(const Shader& vertex, const Shader& pixel, const IndexSource& source, uint32_t count,
                        bool rectangleList);

}  // namespace gpu::renderer
